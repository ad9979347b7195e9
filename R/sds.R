# Archives in the SDS layout, ROOT/YEAR/NET/STA/CHAN.TYPE/NET.STA.LOC.CHAN.TYPE.YEAR.DAY:
# one miniSEED file per id and UTC day.

check_sds_root <- function(root, must_exist = TRUE) {
  if (!is.character(root) || length(root) != 1L || is.na(root) || !nzchar(root))
    stop("'root' must be the name of one folder", call. = FALSE)
  if (must_exist && !dir.exists(root))
    stop(sprintf("'root' must be a folder: '%s' %s", root,
                 if (file.exists(root)) "is a file" else "does not exist"), call. = FALSE)
  if (!must_exist && file.exists(root) && !dir.exists(root))
    stop(sprintf("'root' must be a folder: '%s' is a file", root), call. = FALSE)
}

check_sds_type <- function(type) {
  if (!is.character(type) || length(type) != 1L || is.na(type) ||
      !grepl("^[A-Za-z]$", type))
    stop("'type' must be one letter (\"D\" for data)", call. = FALSE)
}

# Year and day of the year of day numbers (days since 1970-01-01), by the
# readers' calendar (POSIXlt costs a tenth of a millisecond, as much as
# reading a short window).
day_parts <- function(day) .Call(tremora_year_and_day, as.numeric(day))

day_label <- function(day) {
  p <- day_parts(day)
  sprintf("%s (day %03d)", format(as.Date(day, origin = "1970-01-01")), p$doy)
}

# Days as "2026-03-02 (day 061)", consecutive ones as "A to B".
day_ranges <- function(days) {
  runs <- split(days, cumsum(c(1, diff(days) != 1)))
  paste(vapply(runs, function(r) if (length(r) == 1L) day_label(r)
                                 else paste(day_label(r[1L]), "to", day_label(r[length(r)])), ""),
        collapse = ", ")
}

sds_path <- function(root, net, sta, loc, cha, type, day) {
  p <- day_parts(day)
  file.path(root, p$year, net, sta, paste(cha, type, sep = "."),
            sprintf("%s.%s.%s.%s.%s.%04d.%03d", net, sta, loc, cha, type, p$year, p$doy))
}

# The patterns of one level of the tree (net, station or channel): a
# pattern of four parts names its level, others match anything there (their
# full id is matched once the file is found).
level_patterns <- function(id, level) {
  parts <- strsplit(id, ".", fixed = TRUE)
  unique(vapply(parts, function(p) if (length(p) == 4L) p[level] else "*", ""))
}

# The names a level of the tree must have when every pattern gives it
# without wildcards (NULL otherwise).
level_literal <- function(id, level) {
  parts <- strsplit(id, ".", fixed = TRUE)
  lit <- vapply(parts, function(p) if (length(p) == 4L && !grepl("[*?]", p[level])) p[level]
                                   else NA_character_, "")
  if (anyNA(lit)) NULL else unique(lit)
}

# The day files below root of the ids matching `id` and the days [from, to]
# (day numbers): a data frame of path, id and day.
sds_files <- function(root, id, type, from, to) {
  days <- seq(from, to)
  years <- unique(day_parts(days)$year)
  net_pat <- level_patterns(id, 1L)
  sta_pat <- level_patterns(id, 2L)
  cha_pat <- level_patterns(id, 4L)
  net_lit <- level_literal(id, 1L)
  sta_lit <- level_literal(id, 2L)
  cha_lit <- level_literal(id, 4L)
  subdirs <- function(dir, patterns, literal = NULL) {
    # A name without wildcards is looked up as given and in upper case
    # before the folder is listed (listing costs more than the read of a
    # short window).
    if (!is.null(literal)) {
      d <- file.path(dir, unique(c(literal, toupper(literal))))
      d <- d[dir.exists(d)]
      if (length(d)) return(if (length(d) > 1L) unique(normalizePath(d)) else d)
    }
    d <- list.files(dir, full.names = FALSE)
    d <- d[id_matches(d, patterns)]
    d <- file.path(dir, d)
    d[dir.exists(d)]
  }
  out <- list()
  for (y in years) {
    ydir <- file.path(root, y)
    if (!dir.exists(ydir)) next
    for (nd in subdirs(ydir, net_pat, net_lit)) for (sd in subdirs(nd, sta_pat, sta_lit)) {
      chan_dirs <- NULL
      if (!is.null(cha_lit)) {
        chan_dirs <- file.path(sd, unique(paste0(c(cha_lit, toupper(cha_lit)), ".", type)))
        chan_dirs <- chan_dirs[dir.exists(chan_dirs)]
      }
      if (!length(chan_dirs)) {
        chans <- list.files(sd)
        chans <- chans[toupper(sub("^.*\\.", "", chans)) == toupper(type) &
                       id_matches(sub("\\.[^.]*$", "", chans), cha_pat)]
        chan_dirs <- file.path(sd, chans)
      }
      for (cd in chan_dirs) {
        f <- list.files(cd, pattern = sprintf("^[^.]*\\.[^.]*\\.[^.]*\\.[^.]*\\.%s\\.%04d\\.[0-9]{3}$",
                                              type, y), ignore.case = TRUE)
        if (!length(f)) next
        parts <- strsplit(f, ".", fixed = TRUE)
        fid <- vapply(parts, function(p) paste(p[1:4], collapse = "."), "")
        doy <- as.integer(vapply(parts, `[`, "", 7L))
        day <- days_to_new_year(y) + doy - 1
        keep <- day >= from & day <= to
        if (any(keep)) keep[keep] <- id_matches(fid[keep], id)
        if (any(keep))
          out[[length(out) + 1L]] <- list(path = file.path(cd, f[keep]), id = fid[keep],
                                          day = day[keep])
      }
    }
  }
  list(path = unlist(lapply(out, `[[`, "path")), id = unlist(lapply(out, `[[`, "id")),
       day = unlist(lapply(out, `[[`, "day")))
}

#' Read and write archives in the SDS layout
#'
#' Data centres and acquisition systems keep continuous data as one
#' miniSEED file per channel and UTC day, in the SDS layout
#' `ROOT/YEAR/NET/STA/CHAN.TYPE/NET.STA.LOC.CHAN.TYPE.YEAR.DAY` (`DAY` the
#' day of the year in three digits).
#'
#' `read_sds()` reads the ids matching `id` from `starttime` to `endtime`
#' (both included): from the day files of those days, and from the file of
#' the day before the start, whose last records may reach past midnight.
#' Records outside the window are passed over before their samples are
#' decoded.  The pieces of each id are joined where one follows the other
#' within half a sample (an overlap whose samples agree joins too; one that
#' disagrees is kept as a trace of its own, as [seis_merge()] with
#' `overlap = "keep"` does); a gap leaves two traces.  A day of the window
#' without a file, for an id that has files on other days, is no error: a
#' warning names the id and the days missing.
#'
#' `write_sds()` writes traces into such a tree, each trace split at UTC
#' midnight into the files of its days.  A day file that exists is read and
#' joined with the new samples, so that writing a trace again, or one that
#' overlaps what the file holds, adds no sample twice; samples that
#' disagree with those the file holds for the same time are an error naming
#' the file and the time.  Each file is written under a temporary name in
#' its folder and then renamed (see [write_mseed()]): a failure leaves the
#' day file as it was.
#'
#' @param root The archive's top folder.  For `write_sds()` it is created
#'   when missing.
#' @param id Character vector of `"NET.STA.LOC.CHA"` patterns with `*` and
#'   `?`, case ignored, as in [seis_select()].
#' @param starttime,endtime The window, in any form of [seis_time].
#' @param type The SDS data type letter of the files, `"D"` for data.
#' @param x A `seis_trace` or a `seis_stream`.
#' @param encoding `NULL` (STEIM2 for whole numbers it keeps, else FLOAT32
#'   where every sample is a single-precision number, else FLOAT64), or an
#'   encoding of [write_mseed()].
#' @param record_length Bytes per record, as for [write_mseed()].
#' @return `read_sds()`: a [seis_stream], ordered by id and time (empty,
#'   with a warning, when no file holds the ids).  `write_sds()`: the files
#'   written, invisibly.
#' @seealso [seis_index()] for an index of an archive, [seis_map()], which
#'   maps over station-days of an archive.
#' @examples
#' x <- read_seis(system.file("extdata", "local_event.mseed", package = "tremora"))
#' root <- file.path(tempdir(), "sds-example")
#' write_sds(x, root)
#' list.files(root, recursive = TRUE)
#' read_sds(root, "*.*.*.*", x$start + 10, x$start + 20)
#' unlink(root, recursive = TRUE)
#' @export
read_sds <- function(root, id, starttime, endtime, type = "D") {
  check_sds_root(root)
  check_id_pattern(id, "id")
  check_sds_type(type)
  if (missing(starttime) || is.null(starttime)) stop("'starttime' must be given", call. = FALSE)
  if (missing(endtime) || is.null(endtime)) stop("'endtime' must be given", call. = FALSE)
  window <- read_window(starttime, endtime)
  first <- floor(as.numeric(window$start) / 86400)
  last <- floor(as.numeric(window$end) / 86400)
  files <- sds_files(root, id, type, first - 1, last)
  if (!length(files$path)) {
    warning(sprintf("no day file below '%s' holds %s from %s to %s", root,
                    paste(id, collapse = ", "), day_label(first), day_label(last)),
            call. = FALSE)
    return(new_seis_stream())
  }
  # Days of the window without a file, for each id that has one.
  wanted <- seq(first, last)
  gaps <- character()
  for (i in unique(files$id)) {
    miss <- setdiff(wanted, files$day[files$id == i])
    if (length(miss)) gaps <- c(gaps, sprintf("%s: %s", i, day_ranges(miss)))
  }
  if (length(gaps))
    warning(sprintf("no day file below '%s' for %s", root, paste(gaps, collapse = "; ")),
            call. = FALSE)
  o <- order(files$id, files$day)
  files <- lapply(files, `[`, o)
  traces <- list()
  # Only the bytes of the records in the window are read: their range is
  # found from the record headers, without decoding (the whole file when the
  # headers do not account for every byte).  The reader is not given the
  # patterns: a day file holds its one id, and the records of other ids a
  # misfiled file may hold are dropped after.
  r <- .Call(tremora_mseed_window_bytes, files$path, as.numeric(window$start),
             as.numeric(window$end))
  # Read whole; one that cannot be opened gives the reader's error naming it.
  whole <- r$status == -1L
  r$offset[whole] <- 0
  r$length[whole] <- file.size(files$path[whole])
  r$length[is.na(r$length)] <- 0
  keep <- r$status != 0L
  if (any(keep))
    traces <- read_mseed_ranges(files$path[keep], r$offset[keep], r$length[keep], window, NULL)
  if (length(traces)) traces <- traces[id_matches(vapply(traces, trace_id, ""), id)]
  new_seis_stream(join_contiguous(traces))
}

#' @rdname read_sds
#' @export
write_sds <- function(x, root, type = "D", encoding = NULL, record_length = 4096) {
  traces <- if (inherits(x, "seis_trace")) list(x)
            else if (inherits(x, "seis_stream")) unclass(x)
            else stop("'x' must be a seis_trace or a seis_stream", call. = FALSE)
  if (!length(traces)) stop("'x' holds no trace", call. = FALSE)
  check_sds_root(root, must_exist = FALSE)
  check_sds_type(type)
  if (!is.null(encoding) && (!is.character(encoding) || length(encoding) != 1L ||
                             is.na(encoding) || !(encoding %in% names(mseed_encodings))))
    stop(sprintf("'encoding' must be NULL or one of %s",
                 paste0("\"", names(mseed_encodings), "\"", collapse = ", ")), call. = FALSE)
  # The pieces of every trace by day file, checked before anything is written.
  pieces <- list()
  for (k in seq_along(traces)) {
    tr <- traces[[k]]
    what <- if (length(traces) > 1L) sprintf("trace %d of 'x'", k) else "'x'"
    if (!inherits(tr, "seis_trace")) stop(sprintf("%s is not a seis_trace", what), call. = FALSE)
    for (nm in c("network", "station", "channel"))
      if (!is.character(tr[[nm]]) || length(tr[[nm]]) != 1L || is.na(tr[[nm]]) ||
          !nzchar(tr[[nm]]) || grepl("[./\\\\]", tr[[nm]]))
        stop(sprintf("%s: '%s' must be a name without '.' or '/': the SDS path is made of it",
                     what, nm), call. = FALSE)
    if (!is.character(tr$location) || length(tr$location) != 1L || is.na(tr$location) ||
        grepl("[./\\\\]", tr$location))
      stop(sprintf("%s: 'location' must be a name without '.' or '/'", what), call. = FALSE)
    if (!length(tr$data)) next
    if (anyNA(tr$data))
      stop(sprintf(paste("%s holds NA samples, which a day file cannot keep;",
                         "split the trace at its gaps first"), what), call. = FALSE)
    if (is.na(tr$start)) stop(sprintf("%s has no start time", what), call. = FALSE)
    t0 <- as.numeric(tr$start)
    n <- length(tr$data)
    i <- 0
    while (i < n) {
      day <- floor((t0 + i * tr$dt) / 86400 + time_resolution / 86400)
      # The first sample of the next day.
      nxt <- max(i + 1, ceiling(((day + 1) * 86400 - t0) / tr$dt - time_resolution / tr$dt))
      j <- min(n, nxt)
      piece <- tr
      piece$data <- tr$data[(i + 1):j]
      piece$start <- utc_time(t0 + i * tr$dt)
      path <- sds_path(root, tr$network, tr$station, tr$location, tr$channel, type, day)
      pieces[[path]] <- c(pieces[[path]], list(piece))
      i <- j
    }
  }
  written <- character()
  for (path in names(pieces)) {
    dir.create(dirname(path), recursive = TRUE, showWarnings = FALSE)
    if (!dir.exists(dirname(path)))
      stop(sprintf("cannot write '%s': its folder cannot be made", path), call. = FALSE)
    old <- if (file.exists(path)) unclass(read_seis(path, format = "mseed", simplify = FALSE))
    all <- c(old, pieces[[path]])
    joined <- tryCatch(join_contiguous(all, overlap = "error"), error = function(e)
      stop(sprintf("cannot write '%s': %s", path, conditionMessage(e)), call. = FALSE))
    for (j in seq_along(joined)) joined[[j]]$processing <- character()
    s <- new_seis_stream(joined)
    enc <- if (is.null(encoding)) sds_encoding(joined) else encoding
    write_mseed(s, path, encoding = enc, record_length = record_length)
    written <- c(written, path)
  }
  invisible(written)
}

# The encoding that keeps every sample: STEIM2 where it can, else FLOAT32
# or FLOAT64.
sds_encoding <- function(traces) {
  d <- unlist(lapply(traces, `[[`, "data"))
  steim <- all(is.finite(d)) && all(d == trunc(d)) && all(d >= -2^31 & d < 2^31) &&
    all(vapply(traces, function(tr) {
      dd <- diff(tr$data)
      all(dd >= -2^29 & dd < 2^29)
    }, NA))
  if (steim) return("STEIM2")
  back <- readBin(writeBin(d, raw(), size = 4L), "double", n = length(d), size = 4L)
  if (all(back == d | (is.nan(d) & is.nan(back)))) "FLOAT32" else "FLOAT64"
}
