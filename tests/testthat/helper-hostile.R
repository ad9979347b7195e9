# The .C readers and the filter run as R callers run them (the file images
# they read come from helper-fixtures.R).  Also sourced by tests/memcheck and
# tests/stress.

# Runs expr; returns its value (or the error) and the warnings it raised.
hostile_catch <- function(expr) {
  warnings <- character()
  value <- tryCatch(withCallingHandlers(expr, warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = function(e) e)
  list(value = value, warnings = warnings)
}

# Reads a file through CALL_SETSEIS and then CALL_GETSEIS (`out`, with the
# warnings raised in `warnings`), and through the .Call reader (`call`,
# `call_warnings`).  An error stands in place of the outputs.
hostile_read <- function(path, fmt) {
  c_side <- hostile_catch({
    h <- .C("CALL_SETSEIS", path, as.integer(fmt), n = integer(1), dt = double(1),
            tvec = integer(4), tsec = double(1), sta = strrep(" ", 6), cmp = strrep(" ", 6),
            PACKAGE = "tremora")
    g <- .C("CALL_GETSEIS", path, as.integer(fmt), y = double(max(h$n, 0L)), n = integer(1),
            dt = double(1), tvec = integer(4), tsec = double(1), PACKAGE = "tremora")
    list(n = g$n, dt = g$dt, tvec = g$tvec, tsec = g$tsec, y = g$y, sta = h$sta, cmp = h$cmp,
         n_set = h$n, dt_set = h$dt, tvec_set = h$tvec, tsec_set = h$tsec)
  })
  call_side <- hostile_catch(.Call("tremora_read_trace", path, as.integer(fmt), PACKAGE = "tremora"))
  list(out = c_side$value, warnings = c_side$warnings,
       call = call_side$value, call_warnings = call_side$warnings)
}

# jfilt over x; the output, or the error.
hostile_filter <- function(x, order = 4L, band = "BP", proto = "BU", atten = 30, trans = 0.3,
                           low = 0.1, high = 0.4, interval = 1, zero_phase = 0L) {
  tryCatch(.C("jfilt", base::as.single(x), length(x), as.integer(order), as.integer(zero_phase),
              band, proto, as.double(atten), as.double(trans), as.double(low), as.double(high),
              as.double(interval), output = base::single(length(x)), PACKAGE = "tremora")$output,
           error = function(e) e)
}

hostile_rss_kb <- function() {
  line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

# A SAC file whose header declares npts samples, all of them present as a
# hole (a sparse file: no disk space, the samples read as zeros).
hostile_sparse_sac <- function(path, npts) {
  writeBin(fixture_sac(numeric(0), npts = npts), path)
  con <- file(path, "r+b")
  on.exit(close(con))
  invisible(seek(con, 632 + 4 * npts - 4, rw = "write"))
  writeBin(raw(4), con)
  invisible(path)
}

# R code run by a child Rscript with this session's library paths, so that
# a read that blocks or ignores a signal cannot hang the caller.  The child
# writes its pid to `pid` first; `code` ends by calling result(lines).
hostile_spawn <- function(code) {
  dir <- tempfile("child")
  dir.create(dir)
  files <- list(dir = dir, pid = file.path(dir, "pid"), result = file.path(dir, "result"),
                go = file.path(dir, "go"), log = file.path(dir, "log"))
  script <- c(
    sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(files$pid)),
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "suppressPackageStartupMessages(library(tremora))",
    sprintf("go <- function() writeLines('go', %s)", deparse(files$go)),
    sprintf("result <- function(lines) { tmp <- paste0(%s, '.tmp'); writeLines(lines, tmp); file.rename(tmp, %s) }",
            deparse(files$result), deparse(files$result)),
    code)
  writeLines(script, file.path(dir, "child.R"))
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(file.path(dir, "child.R"))),
          wait = FALSE, stdout = files$log, stderr = files$log)
  files
}

# Waits up to `seconds` for a file the child writes; TRUE when it came.
hostile_wait_for <- function(path, seconds) {
  deadline <- Sys.time() + seconds
  while (Sys.time() < deadline) {
    if (file.exists(path) && file.size(path) > 0) return(TRUE)
    Sys.sleep(0.01)
  }
  FALSE
}

# The child's result lines, or NULL (the child killed) when they did not
# come within `seconds`.
hostile_child_result <- function(child, seconds) {
  if (hostile_wait_for(child$result, seconds)) return(readLines(child$result))
  if (file.exists(child$pid)) tools::pskill(as.integer(readLines(child$pid)), tools::SIGKILL)
  NULL
}

# Runs `call` (R code reading the file `path`) in a child and sends the
# child SIGINT 0.2 s after the read began.  `started` tells whether the read
# began; `got` holds the child's result lines (NULL when none came): the
# outcome ("completed" or "interrupted"), the seconds the call took, the
# files left open, and whether R's error option ran on the way.
hostile_interrupt_read <- function(path, call) {
  child <- hostile_spawn(c(
    sprintf("p <- %s", deparse(path)),
    "fds <- function() length(list.files('/proc/self/fd'))",
    "before <- fds()",
    "handler_ran <- FALSE",
    "options(error = function() handler_ran <<- TRUE)",
    "go(); t0 <- proc.time()[['elapsed']]",
    sprintf("r <- tryCatch({ %s; 'completed' }, interrupt = function(e) 'interrupted')", call),
    "took <- proc.time()[['elapsed']] - t0",
    "result(c(r, format(took), if (file.exists('/proc/self/fd')) fds() - before else 0, handler_ran))"))
  on.exit(unlink(child$dir, recursive = TRUE))
  started <- hostile_wait_for(child$go, 60)
  Sys.sleep(0.2)
  tools::pskill(as.integer(readLines(child$pid)), tools::SIGINT)
  got <- hostile_child_result(child, 60)
  list(started = started, got = got, log = paste(readLines(child$log), collapse = "\n"))
}

hostile_can_spawn <- function() {
  .Platform$OS.type == "unix" && nzchar(Sys.which("mkfifo"))
}
