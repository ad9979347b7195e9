# An index of seismogram files in SQLite: what each file holds (id, times,
# rate) and, for miniSEED, the byte ranges of its runs of contiguous
# records, so that a window of an archive is read without opening every file.

index_schema <- c(
  "CREATE TABLE IF NOT EXISTS files (path TEXT PRIMARY KEY, size REAL, mtime REAL,
     format TEXT)",
  "CREATE TABLE IF NOT EXISTS pieces (path TEXT, id TEXT, network TEXT, station TEXT,
     location TEXT, channel TEXT, starttime REAL, endtime REAL, samprate REAL,
     offset REAL, length REAL, samples REAL)",
  "CREATE INDEX IF NOT EXISTS pieces_time ON pieces (starttime, endtime)",
  "CREATE INDEX IF NOT EXISTS pieces_path ON pieces (path)")

need_sqlite <- function() {
  if (!requireNamespace("RSQLite", quietly = TRUE) || !requireNamespace("DBI", quietly = TRUE))
    stop("the index needs the packages DBI and RSQLite (Debian: r-cran-rsqlite)", call. = FALSE)
}

# The connection of `db` (a file name, or an open DBI connection that the
# caller keeps) and whether to close it afterwards.
open_index <- function(db, create) {
  need_sqlite()
  if (inherits(db, "DBIConnection")) {
    if (!DBI::dbIsValid(db)) stop("'db' is a closed connection", call. = FALSE)
    con <- db
    own <- FALSE
  } else {
    if (!is.character(db) || length(db) != 1L || is.na(db) || !nzchar(db))
      stop("'db' must be the name of an SQLite file or a DBI connection", call. = FALSE)
    if (!create && !file.exists(db))
      stop(sprintf("'db': no index file '%s' (seis_index() makes one)", db), call. = FALSE)
    if (dir.exists(db)) stop(sprintf("'db': '%s' is a folder, not an SQLite file", db),
                             call. = FALSE)
    con <- tryCatch(DBI::dbConnect(RSQLite::SQLite(), db, synchronous = NULL),
                    error = function(e) stop(sprintf("'db': cannot open '%s' (%s)", db,
                                                     conditionMessage(e)), call. = FALSE))
    own <- TRUE
  }
  ok <- tryCatch({
    # A crash or power cut while indexing leaves the previous index whole.
    DBI::dbExecute(con, "PRAGMA synchronous = NORMAL")
    # Another session indexing or querying the same file is waited for.
    DBI::dbExecute(con, "PRAGMA busy_timeout = 30000")
    if (create) for (s in index_schema) DBI::dbExecute(con, s)
    all(c("files", "pieces") %in% DBI::dbListTables(con))
  }, error = function(e) {
    if (own) DBI::dbDisconnect(con)
    stop(sprintf("'db' is not an index: %s", conditionMessage(e)), call. = FALSE)
  })
  if (!ok) {
    if (own) DBI::dbDisconnect(con)
    stop("'db' is not an index made by seis_index() (no tables 'files' and 'pieces')",
         call. = FALSE)
  }
  list(con = con, own = own)
}

#' An index of seismogram files in SQLite
#'
#' `seis_index()` records, in an SQLite database, what every miniSEED, SAC
#' and single-trace SEG-Y file below `paths` holds: for each run of
#' contiguous records of one id in a miniSEED file its id, the times of its
#' first and last sample, its rate and the byte range of its records; for
#' a SAC or SEG-Y file the same of its one trace (the whole file as the
#' byte range).  Run again on the same database, it scans only the files
#' that are new or whose size or modification time changed, and drops the
#' files that no longer exist.  The miniSEED record headers are read in
#' compiled code on [tremora_threads()] threads, without decoding samples;
#' SAC and SEG-Y files are read in R.  Files of none of these formats, and
#' compressed files, are recorded as such (format `NA`) and hold no pieces.
#'
#' `seis_query()` returns the pieces of the ids matching `id` (patterns as
#' in [seis_select()], case ignored) that hold a sample from `starttime` to
#' `endtime`, and [read_seis()] given that data frame reads only those byte
#' ranges, cut to the query's window.
#'
#' @param paths Folders (searched recursively) and files.
#' @param db The SQLite file (created when missing), or an open DBI
#'   connection to one.
#' @param id Character vector of `"NET.STA.LOC.CHA"` patterns.
#' @param starttime,endtime `NULL` (no limit) or a time each, in any form
#'   of [seis_time].
#' @return `seis_index()`: invisibly, a named vector of counts: files
#'   `scanned`, `unchanged`, `removed` and `unreadable` (these are warned
#'   about and tried again next time).  `seis_query()`: a data frame of
#'   class `seis_query`, one row per piece: `file`, `format`, `offset` and
#'   `length` (bytes), `id`, `start` and `end` (`POSIXct`, first and last
#'   sample of the piece), `samprate`, and the file's `size` and `mtime`
#'   when indexed, by which [read_seis()] notices a file changed since.
#' @seealso [read_sds()], [seis_map()], which maps over a query.
#' @examples
#' root <- file.path(tempdir(), "index-example")
#' x <- read_seis(system.file("extdata", "local_event.mseed", package = "tremora"))
#' write_sds(x, root)
#' db <- tempfile(fileext = ".sqlite")
#' seis_index(root, db)
#' q <- seis_query(db, "*", x$start + 5, x$start + 10)
#' q
#' read_seis(q)
#' unlink(c(root, db), recursive = TRUE)
#' @export
seis_index <- function(paths, db) {
  if (!is.character(paths) || !length(paths) || anyNA(paths) || any(!nzchar(paths)))
    stop("'paths' must be a character vector of folders and files", call. = FALSE)
  missing <- !file.exists(paths)
  if (any(missing))
    stop(sprintf("'paths': no file or folder '%s'", paths[missing][1L]), call. = FALSE)
  ix <- open_index(db, create = TRUE)
  if (ix$own) on.exit(DBI::dbDisconnect(ix$con), add = TRUE)
  con <- ix$con

  dirs <- dir.exists(paths)
  roots <- normalizePath(paths, mustWork = TRUE)
  found <- c(roots[!dirs], unlist(lapply(roots[dirs], list.files, recursive = TRUE,
                                         full.names = TRUE, all.files = FALSE)))
  found <- unique(found)
  # The database itself (and its journal) when it lies below the paths.
  if (ix$own) found <- setdiff(found, paste0(normalizePath(db), c("", "-journal", "-wal", "-shm")))
  info <- file.info(found, extra_cols = FALSE)
  found <- found[!info$isdir]
  info <- info[!info$isdir, , drop = FALSE]
  size <- as.numeric(info$size)
  mtime <- as.numeric(info$mtime)

  known <- DBI::dbGetQuery(con, "SELECT path, size, mtime FROM files")
  at <- match(found, known$path)
  same <- !is.na(at) & known$size[at] == size & known$mtime[at] == mtime
  same[is.na(same)] <- FALSE
  # What was indexed below these paths (or anywhere) and is gone.
  under <- function(p) Reduce(`|`, lapply(roots, function(r) p == r | startsWith(p, paste0(r, "/"))),
                              logical(length(p)))
  gone <- known$path[!(known$path %in% found) & (under(known$path) | !file.exists(known$path))]
  todo <- found[!same]

  scanned <- scan_files(todo)
  bad <- scanned$unreadable
  if (length(bad))
    warning(sprintf("%d file%s could not be read and %s not indexed: %s", length(bad),
                    if (length(bad) == 1L) "" else "s", if (length(bad) == 1L) "is" else "are",
                    paste(utils::head(sprintf("'%s' (%s)", bad, scanned$reason), 5L),
                          collapse = ", ")), call. = FALSE)
  done <- setdiff(todo, c(bad, scanned$special))
  k <- match(done, found)
  DBI::dbWithTransaction(con, {
    drop <- c(gone, todo)
    if (length(drop)) {
      DBI::dbExecute(con, "DELETE FROM files WHERE path = ?", params = list(drop))
      DBI::dbExecute(con, "DELETE FROM pieces WHERE path = ?", params = list(drop))
    }
    if (length(done))
      DBI::dbAppendTable(con, "files", data.frame(path = done, size = size[k], mtime = mtime[k],
                                                  format = scanned$format[match(done, todo)],
                                                  stringsAsFactors = FALSE))
    if (nrow(scanned$pieces)) DBI::dbAppendTable(con, "pieces", scanned$pieces)
  })
  invisible(c(scanned = length(done), unchanged = sum(same), removed = length(gone),
              unreadable = length(bad)))
}

# The pieces of files: miniSEED by the compiled scanner on the package's
# threads, the others through read_seis().
scan_files <- function(paths) {
  empty <- data.frame(path = character(), id = character(), network = character(),
                      station = character(), location = character(), channel = character(),
                      starttime = numeric(), endtime = numeric(), samprate = numeric(),
                      offset = numeric(), length = numeric(), samples = numeric(),
                      stringsAsFactors = FALSE)
  format <- rep(NA_character_, length(paths))
  unreadable <- reason <- character()
  if (!length(paths)) return(list(pieces = empty, format = format, unreadable = unreadable,
                                  reason = reason, special = character()))
  s <- .Call(tremora_mseed_scan, paths, as.integer(tremora_threads()))
  f <- s$files
  format[f$kind == "mseed"] <- "mseed"
  open_failed <- f$kind == "unreadable"
  # FIFOs, sockets and devices are not indexed (nor opened: a FIFO would block).
  special <- paths[f$kind == "special"]
  unreadable <- paths[open_failed]
  reason <- ifelse(is.na(f$reason[open_failed]), "cannot be read", f$reason[open_failed])
  r <- s$runs
  pieces <- data.frame(path = paths[r$file],
                       id = paste(r$network, r$station, r$location, r$channel, sep = "."),
                       network = r$network, station = r$station, location = r$location,
                       channel = r$channel, starttime = r$start, endtime = r$end,
                       samprate = r$samprate, offset = r$offset, length = r$length,
                       samples = r$samples, stringsAsFactors = FALSE)
  others <- which(f$kind == "other")
  extra <- list()
  for (i in others) {
    p <- paths[i]
    h <- tryCatch(file_head(p), error = function(e) NULL)
    fmt <- if (is.null(h)) NA_character_ else detect_format(h$head, h$size)
    if (is.na(fmt) || fmt == "mseed") next
    tr <- tryCatch(suppressWarnings(read_seis(p, format = fmt)), error = function(e) NULL)
    if (!inherits(tr, "seis_trace") || is.na(tr$start)) next
    format[i] <- fmt
    n <- length(tr$data)
    t0 <- as.numeric(tr$start)
    extra[[length(extra) + 1L]] <- data.frame(
      path = p, id = trace_id(tr), network = tr$network, station = tr$station,
      location = tr$location, channel = tr$channel, starttime = t0,
      endtime = t0 + max(n - 1, 0) * tr$dt, samprate = 1 / tr$dt, offset = 0,
      length = f$size[i], samples = n, stringsAsFactors = FALSE)
  }
  if (length(extra)) pieces <- rbind(pieces, do.call(rbind, extra))
  format[open_failed] <- NA_character_
  list(pieces = pieces, format = format, unreadable = unreadable, reason = reason,
       special = special)
}

# A glob of "*" and "?" as an SQL LIKE pattern (escaped with "\"); LIKE
# ignores the case of ASCII letters as id_matches() does.
like_pattern <- function(glob) {
  x <- gsub("([\\\\%_])", "\\\\\\1", glob)
  x <- gsub("*", "%", x, fixed = TRUE)
  gsub("?", "_", x, fixed = TRUE)
}

#' @rdname seis_index
#' @export
seis_query <- function(db, id = "*", starttime = NULL, endtime = NULL) {
  check_id_pattern(id, "id")
  window <- read_window(starttime, endtime)
  ix <- open_index(db, create = FALSE)
  if (ix$own) on.exit(DBI::dbDisconnect(ix$con), add = TRUE)
  where <- paste0("(", paste(rep("p.id LIKE ? ESCAPE '\\'", length(id)), collapse = " OR "), ")")
  params <- as.list(like_pattern(id))
  if (!is.null(window$start)) {
    where <- paste(where, "AND p.endtime >= ?")
    params <- c(params, as.numeric(window$start) - time_resolution)
  }
  if (!is.null(window$end)) {
    where <- paste(where, "AND p.starttime <= ?")
    params <- c(params, as.numeric(window$end) + time_resolution)
  }
  sql <- paste("SELECT p.path AS file, f.format AS format, p.offset AS offset,",
               "p.length AS length, p.id AS id, p.starttime AS start, p.endtime AS end,",
               "p.samprate AS samprate, f.size AS size, f.mtime AS mtime",
               "FROM pieces p JOIN files f ON f.path = p.path WHERE", where,
               "ORDER BY p.id, p.starttime, p.path, p.offset")
  q <- DBI::dbGetQuery(ix$con, sql, params = unname(params))
  q$start <- utc_time(q$start)
  q$end <- utc_time(q$end)
  structure(q, class = c("seis_query", "data.frame"), id = id, starttime = window$start,
            endtime = window$end)
}

# Rows of a query keep its window and ids (read_seis() reads by them); a
# selection of columns is a plain data frame.
#' @export
`[.seis_query` <- function(x, ...) {
  keep <- attributes(x)
  keep <- keep[intersect(names(keep), c("id", "starttime", "endtime"))]
  r <- NextMethod()
  if (is.data.frame(r) && all(c("file", "offset", "length") %in% names(r))) {
    for (a in names(keep)) attr(r, a) <- keep[[a]]
    class(r) <- class(x)
  } else if (is.data.frame(r)) {
    class(r) <- "data.frame"
  }
  r
}

#' @export
print.seis_query <- function(x, ...) {
  w <- function(t) if (is.null(t)) "open" else format_time(t)
  cat(sprintf("seis_query: %d piece%s of %d file%s, id %s, from %s to %s\n", nrow(x),
              if (nrow(x) == 1L) "" else "s", length(unique(x$file)),
              if (length(unique(x$file)) == 1L) "" else "s",
              paste(attr(x, "id"), collapse = ", "), w(attr(x, "starttime")),
              w(attr(x, "endtime"))))
  if (nrow(x)) {
    shown <- as.data.frame(unclass(x), stringsAsFactors = FALSE)[c("id", "start", "end", "file",
                                                                    "offset", "length")]
    shown$start <- vapply(seq_len(nrow(x)), function(i) format_time(x$start[i]), "")
    shown$end <- vapply(seq_len(nrow(x)), function(i) format_time(x$end[i]), "")
    shown$file <- basename(shown$file)
    print(utils::head(shown, 20L), ...)
    if (nrow(x) > 20L) cat(sprintf("... and %d more\n", nrow(x) - 20L))
  }
  invisible(x)
}

# read_seis() of a query: each piece's byte range read by the miniSEED
# reader from its offset (the reader's checks apply to those bytes as to a
# whole file), cut to the window, then the pieces of each id joined where
# they are contiguous.
read_pieces <- function(q, starttime, endtime, select) {
  need <- c("file", "offset", "length")
  if (!all(need %in% names(q)))
    stop("'file' as a data frame must be a seis_query (columns file, offset, length)",
         call. = FALSE)
  if (is.null(starttime)) starttime <- attr(q, "starttime")
  if (is.null(endtime)) endtime <- attr(q, "endtime")
  if (is.null(select)) select <- attr(q, "id")
  window <- read_window(starttime, endtime)
  if (!is.null(select)) check_id_pattern(select, "select")
  traces <- list()
  for (f in unique(q$file)) {
    rows <- q[q$file == f, , drop = FALSE]
    if (!is.null(rows$size) && !is.null(rows$mtime)) {
      now <- file.info(f, extra_cols = FALSE)
      if (is.na(now$size))
        stop(sprintf("cannot read '%s': it no longer exists; run seis_index() again", f),
             call. = FALSE)
      if (now$size != rows$size[1L] || as.numeric(now$mtime) != rows$mtime[1L])
        stop(sprintf("cannot read '%s': it changed since it was indexed; run seis_index() again",
                     f), call. = FALSE)
    }
    fmt <- if (is.null(rows$format)) "auto" else rows$format[1L]
    if (!identical(fmt, "mseed"))
      traces <- c(traces, read_file(f, if (is.na(fmt)) "auto" else fmt, window, select))
  }
  ms <- if (is.null(q$format)) rep(FALSE, nrow(q)) else q$format %in% "mseed"
  if (any(ms)) {
    o <- which(ms)[order(q$file[ms], q$offset[ms])]
    traces <- c(traces, read_mseed_ranges(q$file[o], q$offset[o], q$length[o], window, select))
  }
  new_seis_stream(join_contiguous(traces))
}

# The traces of byte ranges of miniSEED files (4096 ranges per call), cut to
# the window and the ids of `select`, the segments of an id that follow
# each other across the ranges joined in compiled code; no warning when no
# sample lies in the window.
read_mseed_ranges <- function(files, offsets, lengths, window, select) {
  start <- if (!is.null(window$start)) as.numeric(window$start)
  end <- if (!is.null(window$end)) as.numeric(window$end)
  traces <- list()
  for (chunk in split(seq_along(files), (seq_along(files) - 1L) %/% 4096L)) {
    r <- tryCatch(.Call(tremora_mseed_read_ranges, files[chunk], as.double(offsets[chunk]),
                        as.double(lengths[chunk]), start, end, select),
                  error = function(e) stop(conditionMessage(e), call. = FALSE))
    for (w in r$warnings) warning(w, call. = FALSE)
    file <- if (length(unique(files[chunk])) == 1L) files[chunk][1L] else NA_character_
    traces <- c(traces, lapply(r$traces, function(t) {
      new_seis_trace(t$data, t$dt, .POSIXct(t$start, tz = "UTC"),
                     network = t$network, station = t$station, location = t$location,
                     channel = t$channel, file = file, format = "mseed", header = t$header)
    }))
  }
  traces
}

# Traces of one id and interval joined where one starts at most one sample
# after the other ends (overlaps as seis_merge() treats them, a disagreeing
# one kept apart, or an error with overlap = "error"); gaps leave separate traces.  Order: by id, then time.
join_contiguous <- function(traces, overlap = "keep") {
  if (length(traces) < 2L) return(traces)
  ids <- vapply(traces, trace_id, "")
  dts <- vapply(traces, function(tr) tr$dt, 0)
  starts <- vapply(traces, function(tr) as.numeric(tr$start), 0)
  o <- order(ids, dts, starts)
  out <- list()
  cur <- NULL
  tail <- list()  # pieces that follow cur's samples directly, joined once at the end
  n <- 0          # cur's samples with those of tail
  close_run <- function() {
    if (length(tail)) cur$data <<- unlist(c(list(cur$data), tail), use.names = FALSE)
    tail <<- list()
  }
  for (i in o) {
    tr <- traces[[i]]
    if (!is.null(cur) && ids[i] == trace_id(cur) && dts[i] == cur$dt) {
      offset <- (starts[i] - as.numeric(cur$start)) / cur$dt
      k <- round(offset)
      if (abs(offset - k) <= 0.5 && k >= 0 && k <= n) {
        if (k == n) {
          tail[[length(tail) + 1L]] <- tr$data
          n <- n + length(tr$data)
          next
        }
        close_run()
        m <- seis_merge(new_seis_stream(list(cur, tr)), overlap = overlap)
        if (length(m) == 1L) {
          m[[1L]]$processing <- cur$processing
          cur <- m[[1L]]
          n <- length(cur$data)
          next
        }
      }
    }
    if (!is.null(cur)) {
      close_run()
      out[[length(out) + 1L]] <- cur
    }
    cur <- tr
    n <- length(tr$data)
  }
  close_run()
  c(out, list(cur))
}
