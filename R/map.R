#' Run one step over many seismogram files, on any parallel plan
#'
#' Reads each file with [read_seis()], passes the result to `fun` and
#' returns what `fun` returns, file by file.  The work goes wherever the
#' session's [future::plan()] says: in this R session (`sequential`, the
#' default), in background R sessions or forked processes on this machine
#' (`multisession`, `multicore`), on a cluster of machines
#' (`cluster`), or as jobs of a Slurm cluster (`future.batchtools`).  The
#' results are the same on every plan.
#'
#' Files travel in chunks of `chunk_size` files; each chunk is one future,
#' that is one round trip to a worker (one Slurm job under
#' `future.batchtools`).  By default the files are cut into two chunks per
#' worker ([future::nbrOfWorkers()]) of about equal bytes (a file larger
#' than a chunk's share alone): the workers end together although files
#' differ, and thousands of small files do not each pay a round trip.  On
#' a `multicore` plan, where each future forks a process, there is one
#' chunk per worker.
#' While the chunks run, the session looks for a free worker every
#' millisecond (`options(future.wait.interval = 0.001)`), not every 10 ms,
#' and a look does not wait on each busy worker in turn
#' (`options(future.resolved.timeout = 0)`), each unless that option is
#' set; on batchtools plans (Slurm) future's own settings stay.
#' What `fun` returns travels back whole, so a step over an archive should
#' return a summary rather than the filtered trace.  On the `multisession`
#' and `cluster` plans, set `options(socketOptions = "no-delay")` before
#' [future::plan()] starts the workers: otherwise the session's socket holds
#' a chunk's message of more than a few kB back until the worker acknowledges
#' the previous piece, some 40 ms, longer than a chunk of small files takes.
#'
#' Arguments in `...` whose names are arguments of [read_seis()] (except
#' `file`) go to [read_seis()]; all others, named or not, go to `fun`.  A
#' `fun` that takes an argument of the same name as one of [read_seis()]'s
#' must have it set through a closure instead.  `on_error` is refused:
#' `seis_map()` catches each file's failure itself.
#'
#' A file that cannot be read, or for which `fun` fails, gives as its
#' element a condition of class `seis_map_error` (an `error`) whose message
#' names the file; its fields `file`, `step` (`"read"`, `"fun"` or
#' `"worker"`) and `parent` (the original condition) say more.  The other
#' files' results are kept, and `seis_map()` warns once with the count of
#' failed files and the first few names.  Warnings raised while reading or
#' in `fun` are relayed from the workers as they are.
#'
#' A worker that dies (killed, out of memory, or crashed by `fun` or a
#' library) loses only its chunk: the plan's workers are started anew (the
#' plan is set again, as [future::plan()] allows) and the chunk's files run
#' again, one by one, with the same random number streams.  A file whose
#' worker dies a second time gets a `seis_map_error` with `step` `"worker"`
#' ("the worker died while reading it or running fun on it") and the
#' `FutureError` as `parent`; every other result comes back, and the plan
#' is left with live workers for the next call.  A cluster made by the user
#' ([parallel::makeCluster()] given to `plan(cluster, workers = cl)`) cannot
#' be started anew: when it has lost a worker, `seis_map()` stops with an
#' error saying so.
#'
#' Inside a worker the package's thread count ([tremora_threads()]) is 1, so
#' that the workers of a plan do not each start as many threads as the
#' machine has cores; a count the user set in the calling session
#' (`tremora_threads(n)`, or `options(tremora.threads = n)`) is used instead.
#' On the `sequential` plan the session's own count is left alone.
#'
#' Random numbers drawn in `fun` are reproducible: each file gets its own
#' L'Ecuyer-CMRG stream (those that `future.seed = TRUE` of
#' `future.apply::future_lapply()` gives), derived from the session's random number generator, which `seis_map()`
#' advances by two draws.  After [set.seed()] the results are the same on
#' every plan and for every `chunk_size`.
#'
#' An archive maps by station and span instead of by file: given the
#' folder of an SDS archive (see [read_sds()]), with `starttime` and
#' `endtime` (and optionally `id` and `type`) in `...`, or a [seis_query()]
#' of an index, `fun` is called once per station (`NET.STA`) and span of
#' `by` (UTC days by default) that holds data, with the [seis_stream] of
#' that station's ids in the span; elements are named `"NET.STA
#' 2026-03-01"` (with the time of day for spans shorter than a day).
#'
#' @param x Character vector of file names, the folder of an SDS archive, a
#'   [seis_query()], or a `seis_stream` (then each of
#'   its traces is passed to `fun` without reading anything).
#' @param fun Function called as `fun(trace, ...)` for each file, with what
#'   [read_seis()] returned for it.
#' @param ... Arguments for [read_seis()] (by name) and for `fun` (see
#'   Details).
#' @param by For an archive or a query: the span of each call, `"day"`,
#'   `"hour"`, or a number of seconds that divides a day or is a whole
#'   number of days; spans start at UTC midnight.
#' @param progress `TRUE` to report progress through \pkg{progressr}: a bar
#'   (the handlers of [progressr::handlers()]) in an interactive session when
#'   the run lasts more than 2 seconds; silent in a non-interactive one
#'   unless `options(progressr.enable = TRUE)` asks for it.  `FALSE` for no
#'   progress at all.
#' @param chunk_size Number of files per chunk, or `NULL` for chunks by
#'   file size (see above).
#' @return A list with one element per file (per trace of a stream), in the
#'   order of `x`, named by file (for a stream: each trace's file, or its
#'   `NET.STA.LOC.CHA` when it has none).
#' @seealso [read_seis()], [seis_filter()]; [future::plan()] for the plans.
#' @examples
#' f <- system.file("extdata", "local_event.sac", package = "tremora")
#' peak <- function(tr, low, high) {
#'   max(abs(seis_filter(tr, "BP", "BU", low = low, high = high)$data))
#' }
#' # the sequential plan (the default); future::plan(future::multisession,
#' # workers = 4) would run the same call in four background sessions
#' seis_map(c(f, f), peak, low = 1, high = 10, progress = FALSE)
#' # a file that cannot be read keeps its place, as a condition
#' r <- suppressWarnings(seis_map(c(f, "no-such-file.sac"), peak, low = 1, high = 10))
#' r[[2]]
#' @export
seis_map <- function(x, fun, ..., by = "day", progress = TRUE, chunk_size = NULL) {
  stream <- inherits(x, "seis_stream")
  query <- inherits(x, "seis_query")
  archive <- !stream && !query && is.character(x) && length(x) == 1L && !is.na(x) &&
    dir.exists(x)
  if (stream) validate_seis_stream(x, "x")
  if (!stream && !query && (!is.character(x) || anyNA(x) || any(!nzchar(x))))
    stop(paste("'x' must be a character vector of file names, the folder of an SDS archive,",
               "a seis_query or a seis_stream"), call. = FALSE)
  if (!is.function(fun))
    stop("'fun' must be a function", call. = FALSE)
  check_flag(progress, "progress")
  if (!is.null(chunk_size) &&
      (!is.numeric(chunk_size) || length(chunk_size) != 1L || !is.finite(chunk_size) ||
       chunk_size < 1 || chunk_size != round(chunk_size)))
    stop("'chunk_size' must be NULL or a single whole number of files, 1 or more",
         call. = FALSE)
  if (archive || query) {
    span <- map_span(by)
    args <- list(read = list(), fun = list())
    if (archive) {
      parts <- split_archive_args(list(...))
      args$fun <- parts$fun
      items <- archive_items(x, parts$archive, span)
    } else {
      parts <- split_map_args(list(...), FALSE)
      if (length(parts$read))
        stop(sprintf("%s: the query's window and ids are what is read; query again to change them",
                     paste0("'", names(parts$read), "'", collapse = ", ")), call. = FALSE)
      args$fun <- parts$fun
      items <- query_items(x, span)
    }
    ids <- names(items)
    names(items) <- NULL
  } else {
    args <- split_map_args(list(...), stream)
    # File names stay a character vector, the smallest message per chunk (see
    # `entry` below).
    items <- if (stream) unclass(x) else as.character(x)
    attributes(items) <- NULL
    ids <- if (stream) vapply(items, map_trace_name, "") else x
  }
  n <- length(items)
  if (n == 0L) return(stats::setNames(list(), character()))

  workers <- future::nbrOfWorkers()
  # The user's thread count goes to the workers; unset, each worker runs one
  # thread, except on the sequential plan, where the session is the worker.
  threads <- getOption("tremora.threads")
  if (is.null(threads) && !inherits(future::plan(), "sequential")) threads <- 1L

  seeds <- map_seeds(n)
  chunks <- if (!is.null(chunk_size)) split(seq_len(n), ceiling(seq_len(n) / chunk_size))
            else if (!is.finite(workers)) as.list(seq_len(n))
            else map_chunks(map_costs(items, stream), workers,
                            # a fork per future, some 8 ms each: one chunk per worker
                            per_worker = if (inherits(future::plan(), "multicore")) 1 else 2)
  run <- function(p) {
    map_run(items, chunks, seeds, list(fun = fun, read_args = args$read, fun_args = args$fun,
                                       read = !stream, threads = threads, p = p), ids)
  }
  # future waits 10 ms between looks for a free worker by default, as long
  # as a chunk of short files takes, and each look waits up to 10 ms on
  # every busy worker in turn before it tries the next (a worker that is
  # done can wait behind seven that are not): 1 ms between looks, and looks
  # that do not wait. Not on batchtools plans: a job costs seconds there,
  # and each look asks the scheduler, whose answer for a job that is just
  # ending can make batchtools take the job for expired.
  if (!inherits(future::plan(), "batchtools")) {
    quick <- list(future.wait.interval = 0.001, future.resolved.timeout = 0)
    quick <- quick[vapply(names(quick), function(o) is.null(getOption(o)), NA)]
    old_wait <- options(quick)
    on.exit(options(old_wait), add = TRUE)
  }
  res <- if (progress) {
    if (is.null(getOption("progressr.enable_after"))) {
      old <- options(progressr.enable_after = 2)
      on.exit(options(old), add = TRUE)
    }
    progressr::with_progress(run(progressr::progressor(steps = n)))
  } else {
    run(NULL)
  }
  names(res) <- ids

  failed <- vapply(res, inherits, NA, what = "seis_map_error")
  if (any(failed)) {
    shown <- ids[failed][seq_len(min(3L, sum(failed)))]
    warning(sprintf("%d of %d %s failed (%s%s); their elements are the conditions",
                    sum(failed), n, if (stream) "traces" else if (archive || query) "spans"
                                    else "files",
                    paste(shown, collapse = ", "), if (sum(failed) > 3L) ", ..." else ""),
            call. = FALSE)
  }
  res
}

# One L'Ecuyer-CMRG stream per element, derived from the session's
# generator, which advances by two draws: the streams (and the state left
# after them) that
# future.apply::future_lapply(future.seed = TRUE) gives, so that a file's
# random numbers do not depend on its chunk, its worker or a retry.
map_seeds <- function(n) {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  if (!had) stats::runif(1L)
  old <- get(".Random.seed", envir = env, inherits = FALSE)
  if (old[1L] %% 100L == 7L) {
    seed <- old
  } else {
    RNGkind("L'Ecuyer-CMRG")
    seed <- get(".Random.seed", envir = env, inherits = FALSE)
    assign(".Random.seed", old, envir = env)
  }
  sample.int(1L, 1L)
  seeds <- vector("list", n)
  for (i in seq_len(n)) {
    seeds[[i]] <- parallel::nextRNGSubStream(seed)
    seed <- parallel::nextRNGStream(seed)
  }
  sample.int(1L, 1L)
  seeds
}

# The estimated cost of each element: a file's size (a file that cannot be
# sized counts as the median of the others), a trace's samples.
map_costs <- function(items, stream) {
  cost <- if (stream) vapply(items, function(tr) as.double(length(tr$data)), 0)
          else if (is.character(items)) suppressWarnings(file.size(items))
          # station-spans of an archive or a query: a query's byte ranges
          # tell their size, an archive's are taken as equal
          else vapply(items, function(it) if (is.null(it$query)) NA_real_
                                          else sum(as.double(it$query$length)), 0)
  known <- is.finite(cost) & cost > 0
  cost[!known] <- if (any(known)) stats::median(cost[known]) else 1
  cost
}

# Consecutive elements in chunks of about equal cost, `per_worker` chunks
# per worker (an element above a chunk's share is a chunk of its own and
# the share of the others is worked out again), so that the workers end
# together although files differ. Few chunks, since each is a round trip:
# measured on 200 one-hour files on 8 workers (5 ms of work each), a chunk
# costs some 2 to 3 ms on top of its files on a multisession plan, and
# some 8 ms on a multicore one (future's own work and a fork for each);
# there one chunk per worker ran in 0.24 s, two in 0.33 s, four in 0.44 s.
map_chunks <- function(cost, workers, per_worker = 2) {
  n <- length(cost)
  # One worker has nothing to even out: four chunks, as many round trips.
  if (workers <= 1) return(unname(split(seq_len(n), ceiling(seq_len(n) / ceiling(n / 4)))))
  wanted <- min(n, per_worker * workers)
  # Elements above the share are chunks of their own; the share of the
  # others is then worked out again, so that the count still holds.
  big <- rep(FALSE, n)
  limit <- sum(cost) / wanted
  while (any(grow <- !big & cost > limit) && sum(!big) > 0) {
    big <- big | grow
    left <- wanted - sum(big)
    if (left < 1 || !any(!big)) break
    limit <- sum(cost[!big]) / left
  }
  chunk <- integer(n)
  k <- 1L
  held <- 0
  for (i in seq_len(n)) {
    if (held > 0 && held + cost[i] > limit) {
      k <- k + 1L
      held <- 0
    }
    chunk[i] <- k
    held <- held + cost[i]
  }
  unname(split(seq_len(n), chunk))
}

# Runs the chunks as futures and gathers their elements in order.  A
# chunk whose worker dies (a FutureError) has its files run again one by
# one, after the plan's workers are started anew; a file whose worker dies
# a second time becomes a seis_map_error.  A chunk that could not be given
# to any worker waits for the next round, without counting against its
# files.  The plan is started anew after every round that lost a worker,
# so that it serves the next call.
map_run <- function(items, chunks, seeds, task, ids) {
  n <- length(items)
  res <- vector("list", n)
  deaths <- integer(n)
  todo <- chunks
  stalled <- 0L
  gp <- map_globals(task, !task$read)
  workers <- NULL
  while (length(todo)) {
    futures <- vector("list", length(todo))
    launched <- 0L
    refused <- NULL
    for (k in seq_along(todo)) {
      idx <- todo[[k]]
      f <- map_lost(map_launch(items[idx], seeds[idx], gp))
      if (!inherits(f, "Future")) {
        refused <- f$error
        workers <- f$workers
        break
      }
      futures[[k]] <- f
      launched <- k
      if (is.null(workers) && inherits(f$workers, "cluster")) workers <- f$workers
    }
    lost <- FALSE
    again <- todo[seq_along(todo) > launched]
    for (k in seq_len(launched)) {
      idx <- todo[[k]]
      v <- map_lost(future::value(futures[[k]]))
      futures[k] <- list(NULL)
      if (!inherits(v$error, "FutureError")) {
        res[idx] <- v
        next
      }
      v <- v$error
      lost <- TRUE
      deaths[idx] <- deaths[idx] + 1L
      for (i in idx) {
        if (deaths[i] >= 2L) {
          res[[i]] <- map_error(ids[[i]], "worker", v, task$read)
          # its step of progress, which the dead worker never gave
          if (!is.null(task$p)) task$p()
        } else {
          again <- c(again, list(i))
        }
      }
    }
    if (lost || !is.null(refused)) {
      # A worker is gone: the plan's workers start anew (what future offers
      # for a dead worker of a multisession or cluster plan).
      rm(futures, f)
      stack <- future::plan("list")
      future::plan(stack)
      # The old workers' connections that their shutdown left open (the
      # dead one's, and those after it) are closed here, which also ends
      # workers still alive on them; left to the garbage collector, each
      # would warn at some later time.  Not for a cluster the user made,
      # which stays the user's.
      if (!inherits(formals(stack[[1L]])$workers, "cluster")) {
        for (node in workers) suppressWarnings(try(close(node$con), silent = TRUE))
      }
      workers <- NULL
    }
    # Chunks that no worker took, twice running, although the workers were
    # started anew in between: the plan cannot run them.
    stalled <- if (launched == 0L && !is.null(refused)) stalled + 1L else 0L
    if (stalled >= 2L)
      stop(sprintf(paste("no worker of the plan takes the files, although its workers were",
                         "started anew (%s); a cluster made with parallel::makeCluster() that",
                         "lost a worker cannot be started anew: make it again and set the plan",
                         "with it"), sub("(\\. Post-mortem|\n).*", "", conditionMessage(refused))), call. = FALSE)
    todo <- again
  }
  res
}

# The value of expr, or list(error, workers) when a worker was lost: the
# FutureError without its future (which holds the old plan's workers and
# their connections), and those workers.  A forked worker's death also warns from parallel; the
# loss is handled by the caller.
map_lost <- function(expr) {
  tryCatch(withCallingHandlers(expr, warning = function(w) {
    if (grepl("did not deliver a result", conditionMessage(w), fixed = TRUE))
      invokeRestart("muffleWarning")
  }), FutureError = function(e) {
    workers <- e$future$workers
    e$future <- NULL
    list(error = e, workers = if (inherits(workers, "cluster")) workers)
  })
}

# What each chunk's future runs: file names (or an archive's spans), the
# seeds and the task's settings travel inside the expression, as one list (a constant: nothing in it is
# evaluated), not as globals.  On a cluster plan each global is one more
# round trip to the worker before the chunk starts (future assigns them one
# by one, and waits for each), some 0.3 ms apiece, which was most of a
# chunk's cost on top of its files.  What the user hands over (the traces
# of a stream, fun's arguments) is one global, `.tremora_map_data`, so that
# future.globals.maxSize bounds it.
map_expr <- function(job, data) {
  if (data) bquote(asNamespace("tremora")$map_chunk(.(job), .tremora_map_data))
  else bquote(asNamespace("tremora")$map_chunk(.(job)))
}

# The globals that `fun` itself needs and the packages it uses (found once,
# as future.apply does: a function travels with the variables it uses, and
# future gives it an environment that holds them); `fun` itself travels in
# the expression.
map_globals <- function(task, stream) {
  env <- list2env(list(fun = task$fun), parent = baseenv())
  gp <- future::getGlobalsAndPackages(quote(fun), envir = env, globals = TRUE)
  gp$globals <- gp$globals[setdiff(names(gp$globals), c("fun", ".tremora_map_data"))]
  gp$task <- task
  gp$stream <- stream
  gp
}

# One chunk as a future.
map_launch <- function(items, seeds, gp) {
  job <- c(list(items = items, seeds = seeds), gp$task)
  globals <- gp$globals
  data <- gp$stream || length(job$fun_args) > 0L
  if (data) {
    # fun's arguments first, then a stream's traces: a flat list, since
    # future weighs globals only three lists deep
    globals$.tremora_map_data <- c(list(job$fun_args), if (gp$stream) items)
    # the size found for fun's globals alone would let the data through unweighed
    attr(globals, "total_size") <- NULL
    if (gp$stream) job["items"] <- list(NULL)
    job["fun_args"] <- list(NULL)
  }
  # Created, then started: when no worker takes it (one died before this
  # call), its FutureError does not hold the plan's workers, the future does,
  # and their connections are closed once the plan is started anew.
  f <- future::future(map_expr(job, data), substitute = FALSE, globals = globals,
                      packages = unique(c(gp$packages, "tremora")), seed = NULL, lazy = TRUE)
  started <- map_lost(future::run(f))
  if (inherits(started, "Future")) return(started)
  if (is.null(started$workers) && inherits(f$workers, "cluster")) started$workers <- f$workers
  started
}

# A chunk in a worker: each element with its own random number stream; the
# worker's generator is left as it was (on the sequential plan it is the
# session's).
map_chunk <- function(job, data = NULL) {
  if (!is.null(data)) {
    job["fun_args"] <- list(data[[1L]])
    if (length(data) > 1L) job$items <- data[-1L]
  }
  items <- job$items
  seeds <- job$seeds
  env <- globalenv()
  old <- if (exists(".Random.seed", envir = env, inherits = FALSE))
    get(".Random.seed", envir = env, inherits = FALSE)
  on.exit(if (is.null(old)) rm(".Random.seed", envir = env) else assign(".Random.seed", old, envir = env),
          add = TRUE)
  out <- vector("list", length(items))
  for (j in seq_along(items)) {
    assign(".Random.seed", seeds[[j]], envir = env)
    out[j] <- list(map_task(items[[j]], job$fun, job$read_args, job$fun_args, job$read,
                            job$threads, job$p))
  }
  out
}

# Splits seis_map()'s `...` into the arguments of read_seis() and those of fun.
split_map_args <- function(dots, stream) {
  nm <- names(dots)
  if (is.null(nm)) nm <- rep("", length(dots))
  if ("on_error" %in% nm)
    stop("'on_error' cannot be given: seis_map() keeps each failed file as a condition",
         call. = FALSE)
  to_read <- nzchar(nm) & nm %in% setdiff(names(formals(read_seis)), "file")
  if (stream && any(to_read))
    stop(sprintf("%s: arguments of read_seis() have no use when 'x' is a seis_stream",
                 paste0("'", nm[to_read], "'", collapse = ", ")), call. = FALSE)
  list(read = dots[to_read], fun = dots[!to_read])
}

# One file (or trace) in a worker: read, call fun, and turn a failure into
# the element that names the file.
map_task <- function(item, fun, read_args, fun_args, read, threads, p) {
  if (!is.null(threads)) {
    # Through tremora_threads(), which a forked worker needs to take a count.
    old <- tremora_threads(threads)
    # NA (the default was in use) goes back as a logical NA.
    on.exit(tremora_threads(if (is.na(old)) NA else old), add = TRUE)
  }
  if (!is.null(p)) on.exit(p(), add = TRUE)
  # (No local named like a function elsewhere: the globals scan of the
  # future would ship that function with every chunk.)
  stage <- "read"
  tryCatch({
    tr <- if (!read) item
          else if (is.character(item)) do.call(read_seis, c(list(item), read_args))
          else read_span(item)
    stage <- "fun"
    # The trace goes in by name, so that a condition's call does not hold it.
    do.call(fun, c(list(quote(tr)), fun_args))
  }, error = function(e) {
    map_error(if (!read) map_trace_name(item) else if (is.character(item)) item
              else item$name, stage, e)
  })
}

map_error <- function(file, stage, parent, read = TRUE) {
  what <- switch(stage, read = "", fun = "fun failed: ",
                 worker = sprintf("the worker died while %s fun on it, on both tries: ",
                                  if (read) "reading it or running" else "running"))
  structure(class = c("seis_map_error", "error", "condition"),
            list(message = sprintf("%s: %s%s", file, what, conditionMessage(parent)),
                 call = NULL, file = file, step = stage, parent = parent))
}

# A trace of a stream is named by its file, or by NET.STA.LOC.CHA without one.
map_trace_name <- function(tr) {
  f <- tr$file
  if (is.character(f) && length(f) == 1L && !is.na(f) && nzchar(f)) f else trace_id(tr)
}

# ---- archives: spans of station-days ------------------------------------------

# The span of `by` in seconds: "day", "hour", or a number of seconds that
# divides a day or is a whole number of days (spans start at UTC midnight).
map_span <- function(by) {
  if (identical(by, "day")) return(86400)
  if (identical(by, "hour")) return(3600)
  if (!is.numeric(by) || is.object(by) || length(by) != 1L || !is.finite(by) || by <= 0 ||
      !(86400 %% by == 0 || by %% 86400 == 0))
    stop(paste("'by' must be \"day\", \"hour\" or a number of seconds that divides a day",
               "or is a whole number of days"), call. = FALSE)
  as.numeric(by)
}

# seis_map()'s `...` for an SDS root: the arguments of read_sds() (id,
# starttime, endtime, type) and those of fun.
split_archive_args <- function(dots) {
  nm <- names(dots)
  if (is.null(nm)) nm <- rep("", length(dots))
  mine <- nzchar(nm) & nm %in% c("id", "starttime", "endtime", "type")
  other_read <- nzchar(nm) & nm %in% setdiff(names(formals(read_seis)),
                                              c("file", "starttime", "endtime"))
  if (any(other_read))
    stop(sprintf("%s: arguments of read_seis() have no use when 'x' is an SDS archive",
                 paste0("'", nm[other_read], "'", collapse = ", ")), call. = FALSE)
  a <- dots[mine]
  for (need in c("starttime", "endtime"))
    if (is.null(a[[need]]))
      stop(sprintf("'%s' must be given when 'x' is an SDS archive", need), call. = FALSE)
  if (is.null(a$id)) a$id <- "*"
  if (is.null(a$type)) a$type <- "D"
  list(archive = a, fun = dots[!mine])
}

# The windows [from, to] (numbers) of the spans of `span` seconds that
# meet [start, end], to the microsecond before the next span.
span_windows <- function(start, end, span) {
  a <- seq(floor(start / span), floor(end / span)) * span
  data.frame(from = pmax(a, start), to = pmin(a + span - 1e-6, end))
}

span_name <- function(station, from, span) {
  f <- if (span %% 86400 == 0) "%Y-%m-%d" else "%Y-%m-%dT%H:%M:%S"
  paste(station, format(utc_time(from), f, tz = "UTC"))
}

# One item per station and span that holds a day file: read_sds() of its ids.
archive_items <- function(root, a, span) {
  check_sds_root(root)
  check_id_pattern(a$id, "id")
  check_sds_type(a$type)
  w <- read_window(a$starttime, a$endtime)
  start <- as.numeric(w$start)
  end <- as.numeric(w$end)
  files <- as.data.frame(sds_files(root, a$id, a$type, floor(start / 86400), floor(end / 86400)),
                         stringsAsFactors = FALSE)
  if (!nrow(files)) {
    warning(sprintf("no day file below '%s' holds %s in the window", root,
                    paste(a$id, collapse = ", ")), call. = FALSE)
    return(list())
  }
  files$station <- sub("^([^.]*\\.[^.]*)\\..*$", "\\1", files$id)
  spans <- span_windows(start, end, span)
  items <- list()
  for (st in sort(unique(files$station))) {
    f <- files[files$station == st, , drop = FALSE]
    ids <- sort(unique(f$id))
    for (k in seq_len(nrow(spans))) {
      d0 <- floor(spans$from[k] / 86400)
      d1 <- floor(spans$to[k] / 86400)
      if (!any(f$day >= d0 & f$day <= d1)) next
      nm <- span_name(st, spans$from[k], span)
      items[[nm]] <- list(name = nm, root = root, id = ids, from = spans$from[k],
                          to = spans$to[k], type = a$type)
    }
  }
  items
}

# One item per station and span of a query's pieces: read_seis() of those rows.
query_items <- function(q, span) {
  if (!nrow(q)) return(list())
  w0 <- attr(q, "starttime")
  w1 <- attr(q, "endtime")
  start <- if (is.null(w0)) min(as.numeric(q$start)) else as.numeric(w0)
  end <- if (is.null(w1)) max(as.numeric(q$end)) else as.numeric(w1)
  station <- sub("^([^.]*\\.[^.]*)\\..*$", "\\1", q$id)
  spans <- span_windows(start, end, span)
  plain <- as.data.frame(unclass(q), stringsAsFactors = FALSE)
  items <- list()
  for (st in sort(unique(station))) {
    for (k in seq_len(nrow(spans))) {
      rows <- station == st & as.numeric(q$end) >= spans$from[k] - 1e-6 &
        as.numeric(q$start) <= spans$to[k] + 1e-6
      if (!any(rows)) next
      nm <- span_name(st, spans$from[k], span)
      sub_q <- plain[rows, , drop = FALSE]
      rownames(sub_q) <- NULL
      items[[nm]] <- list(name = nm, query = sub_q, id = attr(q, "id"), from = spans$from[k],
                          to = spans$to[k])
    }
  }
  items
}

# The stream of one span.
read_span <- function(item) {
  from <- utc_time(item$from)
  to <- utc_time(item$to)
  if (!is.null(item$root)) return(read_sds(item$root, item$id, from, to, item$type))
  s <- read_pieces(item$query, from, to, item$id)
  s
}
