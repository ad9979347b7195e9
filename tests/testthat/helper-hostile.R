# Writers of small SAC and SEG-Y images, and the .C readers run as R
# callers run them.  Also sourced by tests/memcheck and tests/stress.

# A 32-bit integer as 4 little-endian bytes, for any value from -2^31 to
# 2^32 - 1 (R integers cannot hold -2^31: it is NA's bit pattern).
hostile_int32 <- function(v, endian = "little") {
  v <- as.numeric(v)
  if (v == -2^31) return(writeBin(NA_integer_, raw(), size = 4, endian = endian))
  if (v >= 2^31) v <- v - 2^32
  writeBin(as.integer(v), raw(), size = 4, endian = endian)
}

hostile_float <- function(v, endian = "little") writeBin(as.numeric(v), raw(), size = 4, endian = endian)

# Single precision rounding, as the file stores a value.
hostile_f32 <- function(v) readBin(hostile_float(v), "double", n = length(v), size = 4)

hostile_text <- function(s, width) {
  r <- if (is.raw(s)) s else charToRaw(s)
  c(r, rep(charToRaw(" "), width))[seq_len(width)]
}

# A binary SAC image.  `npts` is the header's count, `data` the samples
# actually written.
hostile_sac <- function(data = sin(seq_len(8)), npts = length(data), delta = 0.01,
                        b = 0, e = (npts - 1) * delta, scale = 1,
                        time = c(2021, 45, 10, 20, 30, 500), kstnm = "STA", kcmpnm = "HHZ",
                        endian = "little") {
  f <- rep(-12345, 70)
  f[1] <- delta
  f[4] <- scale
  f[6] <- b
  f[7] <- e
  i <- rep(-12345, 40)
  i[1:6] <- time
  i[7] <- 6    # NVHDR
  i[10] <- npts
  k <- rep(hostile_text("-12345", 8), 24)
  k[1:8] <- hostile_text(kstnm, 8)
  k[161:168] <- hostile_text(kcmpnm, 8)
  c(writeBin(as.numeric(f), raw(), size = 4, endian = endian),
    unlist(lapply(i, hostile_int32, endian = endian)), k,
    writeBin(as.numeric(data), raw(), size = 4, endian = endian))
}

# A single-trace SEG-Y image with the PASSCAL fields.  `format` 0: 16-bit,
# 1: 32-bit samples.
hostile_segy <- function(data = c(3, -1, 7, 1000, -32768, 32767, 0, 5), format = 1,
                         nsamp32 = length(data), nsamp16 = 0, dt16 = 1, dt32 = 10000,
                         gain = 1, amp_scale = 1, time = c(2021, 45, 6, 30, 7), msec = 250,
                         station = hostile_text("STA01", 6), channel = hostile_text("HHZ", 4),
                         after_station = charToRaw(" "), after_channel = charToRaw(" ")) {
  h <- raw(240)
  put16 <- function(off, v) h[off + 1:2] <<- writeBin(as.integer(v), raw(), size = 2, endian = "little")
  put16(114, nsamp16)
  put16(116, dt16)
  put16(120, gain)
  for (j in 1:5) put16(156 + 2 * (j - 1), time[j])
  h[181:186] <- station
  h[187] <- after_station
  h[195:198] <- channel
  h[199] <- after_channel
  h[201:204] <- hostile_int32(dt32)
  put16(204, format)
  put16(206, msec)
  h[221:224] <- hostile_float(amp_scale)
  h[229:232] <- hostile_int32(nsamp32)
  size <- if (format == 0) 2 else 4
  c(h, writeBin(as.integer(data), raw(), size = size, endian = "little"))
}

hostile_write <- function(bytes, path = tempfile(fileext = ".bin")) {
  writeBin(bytes, path)
  path
}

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
  writeBin(hostile_sac(numeric(0), npts = npts), path)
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

hostile_can_spawn <- function() {
  .Platform$OS.type == "unix" && nzchar(Sys.which("mkfifo"))
}
