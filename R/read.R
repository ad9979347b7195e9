#' Read seismogram files
#'
#' Reads binary SAC files, standard SEG-Y files (revisions 0, 1 and 2),
#' single-trace SEG-Y files (the PASSCAL trace header first, then the
#' samples), Seismic Unix traces and miniSEED files (versions 2 and 3)
#' into `seis_trace`
#' objects; several files, several traces in a file, or file name patterns
#' give a [seis_stream].
#'
#' With `format = "auto"` the format is decided by the file's content,
#' never by its name: a standard SEG-Y file has 3200 bytes of text
#' (EBCDIC or ASCII), a binary header whose sample format code (bytes
#' 3225-3226) is 1-16 in one byte order, which decides the file's order,
#' and traces of one length that fill the file in whole; a SAC file has the header version NVHDR 6 (in either
#' byte order; a file of the other byte order is swapped), a sample count
#' NPTS of 0 or more and a finite positive interval DELTA; a SEG-Y file has
#' the sample format 0 (16-bit) or 1 (32-bit integers), a positive interval,
#' a sample count of 0 or more, time fields in range (year 0-9999, day
#' 0-367, hour 0-24, minute and second 0-60, millisecond 0-999), station and
#' channel names without control characters and a finite amplitude scale; a
#' Seismic Unix trace (a trace header, then IEEE single-precision samples,
#' in the byte order of the machine that wrote it) has, in one byte order
#' and not in the other, the 16-bit field at byte 204 0 or 5, the 32-bit
#' count at byte 228 0 or `ns`, exactly `240 + 4 * ns` bytes (`ns`, the
#' count at byte 114), an interval of 2 microseconds or more (below 2 the
#' PASSCAL layout keeps it at byte 200) and time fields in range; a
#' miniSEED file starts with a data record of version 2 (through libmseed)
#' or version 3 (`"MS"` and the version byte 3).  Seismic Unix is tried before
#' SEG-Y, so a header of format 0 followed by 4 bytes a sample is read as
#' floats, not as 16-bit integers.  A file of several such traces is an
#' error saying so: only single traces are read.  A file that is none of
#' these is an error naming the file, and so is a file that fails the
#' checks of the format given explicitly.
#'
#' A standard SEG-Y file is opened through segyio and gives one trace per
#' trace of the file (`traces` picks some), in either byte order, with the
#' sample formats 1 (IBM floats, converted exactly), 2 (32-bit integers),
#' 3 (16-bit), 5 (IEEE floats) and 8 (8-bit); other formats, traces of
#' varying length (the size of the file, or a trace header's sample count,
#' says so), a variable count of extended textual headers and revision
#' 2's additional trace headers are errors naming the file.  The stream
#' returned (a stream also when it holds one trace) has the attributes `textual_header` (its 40 lines of 80
#' characters, EBCDIC converted, trailing blanks removed) and
#' `binary_header` (a named list of its fields, e.g. `Samples`, `Interval`,
#' `Format`, `SEGYRevision`); when several standard SEG-Y files are read, a
#' list of each, named by file.  The interval is the binary header's
#' (`Interval`, microseconds; trace headers that give another one are
#' named in a warning), the start of each trace its header's
#' `YearDataRecorded`, `DayOfYear`, `HourOfDay`, `MinuteOfHour` and
#' `SecondOfMinute` (years 1-99 read as 1970-2069 with a warning; `NA`,
#' with a warning, when all are 0); network, station, location and
#' channel are empty; the trace header's `DelayRecordingTime` and
#' `TimeBaseCode` are kept in `header` but not applied.
#'
#' A file compressed with gzip, bzip2 or xz is decompressed (into a
#' temporary file, removed afterwards) and its content read as above.
#'
#' miniSEED 3 records are read by the package itself: the fixed header,
#' the FDSN source identifier (`FDSN:NET_STA_LOC_B_S_SS` gives network,
#' station, location and the channel `BSS`, or `B_S_SS` when a part is
#' longer than one character; another identifier leaves the names empty),
#' the extra headers and the samples (INT16, INT32, FLOAT32, FLOAT64,
#' Steim-1 and Steim-2).  Every record's CRC-32C is checked: a record that
#' fails it, one the end of the file cuts short, one of another encoding
#' and bytes that are no record are left out with a warning naming their
#' byte offset.  Records of one source id and rate that follow each other
#' within half a sample make one trace.  Version 2 records among them are
#' read too, in either order in the file.  With `starttime` or `endtime`,
#' records wholly outside the window are neither checked nor decoded.  The start keeps the
#' nanoseconds to the microsecond; `header` holds `sid`,
#' `format_version`, `encoding`, `samprate`, `publication_version`,
#' `flags`, `start_ns` (the start to the nanosecond, ISO 8601 text),
#' `extra_headers` (the JSON text as stored, `""` when none) and `records`,
#' all of the trace's first record.
#'
#' The interval `dt` is the one the file means: for SEG-Y its whole
#' microseconds, for SAC the shortest decimal that its single-precision
#' DELTA stands for (0.01, not 0.0099999998, so that sample times do not
#' drift and a SAC trace joins its miniSEED copy); `header$DELTA` keeps
#' the value as stored.
#'
#' The start is the time of the first sample, to the microsecond: for SAC
#' the reference time (NZYEAR ... NZMSEC) plus the begin time B, for SEG-Y
#' the time fields of the trace header; for Seismic Unix the same fields to
#' the second, a year below 100 read as 1970-2069 with a warning naming the
#' file and the year, and `NA` with a warning when every time field is 0.
#' Seismic Unix traces have no names: station and channel are empty.  A SAC
#' file without a reference time gives the start `NA` with a warning.  A file that ends before the
#' header's sample count is complete gives a warning naming the file and
#' how many samples it holds; the missing samples are `NA`, and a file that
#' holds none of them is an error naming it.  A file longer
#' than its header and samples gives a warning with the number of bytes
#' left unread (for 16-bit SEG-Y samples that are followed by exactly as
#' many bytes again, saying that the samples may not be 16-bit).
#'
#' Text fields (names, picks' labels) are the bytes of the file: text that
#' is valid UTF-8 is marked UTF-8, other text beyond ASCII Latin-1 (every
#' byte one character), so no name is ever an invalid string and
#' [write_sac()] writes the same bytes back.
#'
#' @param file Character vector of file names; a name with `*`, `?` or `[`
#'   that is not itself a file is expanded with [Sys.glob()].  Or a
#'   [seis_query()] of an index: only its byte ranges are read, cut to its
#'   window and ids (unless `starttime`, `endtime` or `select` say
#'   otherwise), and the pieces of each id joined where they are contiguous.
#' @param format `"auto"` (decide by content), `"sac"`, `"segy"`, `"su"`
#'   (Seismic Unix) or `"mseed"`: one format for all files, or one per
#'   element of `file`.
#' @param simplify `TRUE`: a single trace is returned as a `seis_trace`
#'   rather than a stream of one (when no file was skipped).
#' @param on_error `"stop"`: a file that cannot be read is an error naming
#'   it; `"warn"`: it is skipped with a warning naming it and recorded in
#'   `attr(s, "failed")` (a data frame of `file` and `reason`), and the
#'   traces of the other files are returned.
#' @param starttime,endtime `NULL` or one time each, in any form of
#'   [seis_time] (`POSIXct`, `POSIXlt`, `Date` or an ISO 8601 string such
#'   as `"1981-03-29T10:38:30Z"`; a string without a time zone is UTC):
#'   keep only the samples from `starttime` to `endtime`, both included.  A file with no sample in that window
#'   gives no trace and a warning naming it.
#' @param select `NULL` or `"NET.STA.LOC.CHA"` patterns with `*` and `?`
#'   (see [seis_select()]): keep only the traces whose id matches one.
#'   When no trace of any file read matches, one warning names the files.
#' @param traces `NULL` or trace numbers (1 the first): of each standard
#'   SEG-Y file only these traces are read, in the order given; other
#'   files are read whole.
#' @return A [seis_stream] of the traces read, or with `simplify = TRUE`
#'   and one trace, that [seis_trace].  Each trace has the fields described
#'   in [seis_trace()]; its `header` holds the file's header fields by the
#'   format's own names: for SAC all 70 floating-point fields (`DELTA`,
#'   `B`, `A`, `T0` ...), 40 integer fields (`NZYEAR`, `NPTS`, `IFTYPE`,
#'   `LEVEN` ...) and 23 text fields (`KSTNM`, `KEVNM`, `KA`, `KCMPNM`,
#'   `KNETWK` ...), SAC's undefined values as `NA`; for SEG-Y the trace
#'   header fields that are read (`nsamp16`, `dt16_us`, `amp_gain`,
#'   `t_year` ... `t_msec`, `station_id`, `channel_id`, `dt32_us`,
#'   `sample_format`, `amp_scale`, `nsamp32`); for Seismic Unix `nsamp16`,
#'   `dt16_us`, `t_year` (as stored) ... `t_second`, `sample_format` and
#'   `byte_order` (`"big"` or `"little"`); for standard SEG-Y all 91 trace
#'   header fields by segyio's names (`TRACE_SEQUENCE_FILE`, `CDP_X`,
#'   `DelayRecordingTime`, `TRACE_SAMPLE_COUNT` ...), as integers.  The
#'   samples of single-trace SEG-Y files
#'   are the integer counts times `amp_scale / amp_gain` (0 meaning 1),
#'   rounded to single precision; SAC samples as stored, not multiplied by
#'   SCALE.
#' @seealso [seis_trace()], [seis_stream()], [write_sac()], [seis_filter()]
#' @examples
#' f <- system.file("extdata", "local_event.sac", package = "tremora")
#' x <- read_seis(f)
#' x
#' x$header$KSTNM
#' g <- system.file("extdata", "local_event_int32.segy", package = "tremora")
#' s <- read_seis(c(f, g))
#' s
#' read_seis(file.path(system.file("extdata", package = "tremora"), "*.s*"))
#' u <- read_seis(system.file("extdata", "local_event.su", package = "tremora"))
#' u$header$byte_order
#' read_seis(f, starttime = x$start + 10, endtime = x$start + 20)
#' sg <- read_seis(system.file("extdata", "local_event_3c.sgy", package = "tremora"))
#' sg
#' attr(sg, "textual_header")[1:2]
#' sg[[2]]$header[c("TRACE_SEQUENCE_FILE", "TRACE_SAMPLE_COUNT", "DayOfYear")]
#' m3 <- read_seis(system.file("extdata", "local_event.ms3", package = "tremora"))
#' m3$header[c("sid", "start_ns", "encoding")]
#' @export
read_seis <- function(file, format = "auto", simplify = TRUE, on_error = c("stop", "warn"),
                      starttime = NULL, endtime = NULL, select = NULL, traces = NULL) {
  if (is.data.frame(file)) {
    if (!is.logical(simplify) || length(simplify) != 1L || is.na(simplify))
      stop("'simplify' must be TRUE or FALSE", call. = FALSE)
    s <- read_pieces(file, starttime, endtime, select)
    if (simplify && length(s) == 1L) return(s[[1L]])
    return(s)
  }
  if (!is.character(file) || length(file) == 0L || anyNA(file) || any(!nzchar(file)))
    stop("'file' must be a character vector of file names", call. = FALSE)
  if (!is.character(format) || !(length(format) %in% c(1L, length(file))) ||
      anyNA(format) || !all(format %in% read_formats))
    stop("'format' must be \"auto\", \"sac\", \"segy\", \"su\" or \"mseed\", ",
         "one for all files or one per file", call. = FALSE)
  if (!is.logical(simplify) || length(simplify) != 1L || is.na(simplify))
    stop("'simplify' must be TRUE or FALSE", call. = FALSE)
  if (identical(on_error, c("stop", "warn"))) on_error <- "stop"
  if (!is.character(on_error) || length(on_error) != 1L || !(on_error %in% c("stop", "warn")))
    stop("'on_error' must be \"stop\" or \"warn\"", call. = FALSE)
  window <- read_window(starttime, endtime)
  if (!is.null(select)) check_id_pattern(select, "select")
  if (!is.null(traces) && (!is.numeric(traces) || !length(traces) || anyNA(traces) ||
                           any(traces < 1) || any(traces != floor(traces)) ||
                           any(traces > 2^31 - 1)))
    stop("'traces' must be NULL or positive whole numbers (trace numbers, 1 the first)",
         call. = FALSE)
  which <- traces

  format <- rep_len(format, length(file))
  reels <- list()         # the reel headers of standard SEG-Y files, by file
  # The traces of each file, joined once at the end: appending to one list
  # file by file copies it each time (10,000 files: most of the time).
  chunks <- list()
  # Failures as two vectors: the data frame is made only when one occurred
  # (building an empty one costs more than reading a small file).
  failed_file <- failed_reason <- character()
  read <- character()     # the files read
  matched <- FALSE        # whether select matched a trace of any of them
  for (i in seq_along(file)) {
    paths <- expand_name(file[i])
    if (!length(paths)) {
      reason <- sprintf("no file matches '%s'", file[i])
      if (on_error == "stop") stop(reason, call. = FALSE)
      warning(reason, call. = FALSE)
      failed_file <- c(failed_file, file[i])
      failed_reason <- c(failed_reason, reason)
      next
    }
    for (path in paths) {
      if (on_error == "stop") {
        got <- read_file(path, format[i], window, select, which)
      } else {
        got <- tryCatch(read_file(path, format[i], window, select, which), error = function(e) e)
        if (inherits(got, "error")) {
          reason <- conditionMessage(got)
          warning(reason, "; skipped", call. = FALSE)
          failed_file <- c(failed_file, path)
          failed_reason <- c(failed_reason, reason)
          next
        }
      }
      read[[length(read) + 1L]] <- path
      matched <- matched || !isFALSE(attr(got, "matched"))
      if (!is.null(attr(got, "segy_reel"))) reels[[path]] <- attr(got, "segy_reel")
      chunks[[length(chunks) + 1L]] <- got
    }
  }
  # Said also when other files failed: those were warned about apart, and
  # the files read are what the selection missed in.
  if (!is.null(select) && !matched && length(read))
    warning(no_match_message(read, select), call. = FALSE)
  traces <- if (length(chunks)) do.call(c, chunks) else list()
  s <- new_seis_stream(traces, if (length(failed_file)) failed_files(failed_file, failed_reason))
  if (length(reels) == 1L) {
    attr(s, "textual_header") <- reels[[1L]]$textual_header
    attr(s, "binary_header") <- reels[[1L]]$binary_header
  } else if (length(reels) > 1L) {
    attr(s, "textual_header") <- lapply(reels, `[[`, "textual_header")
    attr(s, "binary_header") <- lapply(reels, `[[`, "binary_header")
  }
  # The reel headers live on the stream.
  if (simplify && length(s) == 1L && is.null(attr(s, "failed")) && !length(reels))
    return(s[[1L]])
  s
}

read_formats <- c("auto", "sac", "segy", "su", "mseed")

# The one warning for a select that matched no trace of the files read,
# naming them (the first five of many).
no_match_message <- function(files, select) {
  patterns <- paste(select, collapse = ", ")
  if (length(files) == 1L)
    return(sprintf("no trace of '%s' matches 'select' (%s)", files, patterns))
  shown <- paste0("'", files[seq_len(min(5L, length(files)))], "'", collapse = ", ")
  if (length(files) > 5L) shown <- sprintf("%s and %d more", shown, length(files) - 5L)
  sprintf("no trace of the %d files read (%s) matches 'select' (%s)", length(files), shown,
          patterns)
}

# The warning for a file with no sample in the time window (start and end
# NULL or times).
no_samples_in_window <- function(file, start, end) {
  sprintf("'%s' holds no samples from %s to %s", file,
          if (is.null(start)) "its start" else format_time(start),
          if (is.null(end)) "its end" else format_time(end))
}

# The files a name stands for: itself when it exists or has no wildcard,
# else what Sys.glob() finds (possibly nothing).
expand_name <- function(name) {
  if (!grepl("[*?[]", name) || file.exists(name)) return(name)
  Sys.glob(name)
}

read_window <- function(starttime, endtime) {
  w <- list(start = NULL, end = NULL)
  if (!is.null(starttime)) {
    w$start <- as_utc_time(starttime, "starttime")
  }
  if (!is.null(endtime)) {
    w$end <- as_utc_time(endtime, "endtime")
  }
  if (!is.null(w$start) && !is.null(w$end) && w$end < w$start)
    stop("'endtime' must not lie before 'starttime'", call. = FALSE)
  w
}

# The traces of one file (a list, possibly empty); an error names the file.
read_file <- function(path, format, window, select, which = NULL) {
  name <- path
  got <- look_and_read(path, format, name, FALSE, window, select)
  if (!is.na(got$compression)) {
    path <- decompress(name, got$compression)
    on.exit(unlink(path), add = TRUE)
    got <- look_and_read(path, format, name, TRUE, window, select)
  }
  if (nzchar(got$message)) stop(got$message, call. = FALSE)
  format <- got$format
  if (got$mseed3) return(read_mseed3_file(path, name, window, select))
  if (format == "mseed") return(read_mseed_mixed(path, name, window, select, got$record))
  if (got$segy_standard) return(read_segy_standard(path, name, got, window, select, which))

  r <- got$record
  tr <- trace_from_record(r, name, format, su_fits = got$su_fits)
  # read_seis() warns when select matches no trace of any file.
  if (!is.null(select) && !id_matches(trace_id(tr), select))
    return(structure(list(), matched = FALSE))
  if (nzchar(r$window)) {
    warning(window_left_nothing(r$window, name, window), call. = FALSE)
    return(list())
  }
  list(tr)
}

# The compiled look at a file, opened once: the format its first bytes
# show (or the refusal naming it as the user gave it, or the compression to
# undo first), and a SAC, Seismic Unix or PASSCAL SEG-Y trace read from it
# at once, cut to the window while it is read (only the samples kept are
# read); a miniSEED 2 file (not a compressed file's content) is read from
# it too, by the patterns select, as read_mseed_traces() takes it.  inner:
# path holds the content of the compressed file name.
look_and_read <- function(path, format, name, inner, window, select = NULL) {
  got <- .Call(tremora_read_seis, path, format, name, inner, window_seconds(window$start),
               window_seconds(window$end), select, tremora_threads(), FALSE)
  if (nzchar(got$reason)) stop(got$reason, call. = FALSE)
  got
}

# A side of read_seis's window as the compiled readers take it: NULL or
# seconds since 1970.
window_seconds <- function(t) if (!is.null(t)) as.numeric(t)

# The warning for a trace the compiled cut left without samples: "no_start"
# (it has no start time) or "none" (no sample lies in the window).
window_left_nothing <- function(why, file, window) {
  if (why == "no_start")
    sprintf("'%s' has no start time, so no samples can be taken from the time window", file)
  else no_samples_in_window(file, window$start, window$end)
}

# Kind, size and the first bytes of a file, or an error naming it as the
# user gave it.
file_head <- function(path, name = path) {
  h <- .Call(tremora_file_head, path, 3840L, name)
  if (h$kind != "file") stop(h$reason, call. = FALSE)
  h
}

# The compiled format rule on a file's first bytes: the format to read
# them as, the compression to undo first, or the refusal naming the file.
# inner: the bytes are the content of a compressed file.
identify_head <- function(head, format, name, inner = FALSE) {
  .Call(tremora_identify, head$head, if (is.na(head$size)) -1 else head$size, format, inner,
        name)
}

# The format the bytes show: "mseed", "sac", "su" or "segy", else NA.
detect_format <- function(head, size) {
  identify_head(list(head = head, size = size), "auto", "")$format
}

# The content of a compressed file in a temporary file (the caller
# removes it); an error names the file when the data are damaged.  A gzip
# file's last 4 bytes hold its content's size (mod 2^32), which tells a
# file cut short, since R's gzip connection reads one without a word.
decompress <- function(name, compression) {
  out <- tempfile("tremora-")
  con <- switch(compression, gzip = gzfile(name, "rb"), bzip2 = bzfile(name, "rb"),
                xz = xzfile(name, "rb"))
  sink <- file(out, "wb")
  total <- 0
  problem <- tryCatch(withCallingHandlers({
    repeat {
      chunk <- readBin(con, "raw", 1048576L)
      if (!length(chunk)) break
      writeBin(chunk, sink)
      total <- total + length(chunk)
    }
    NULL
  }, warning = function(w) stop(conditionMessage(w), call. = FALSE)),
  error = function(e) conditionMessage(e))
  close(sink)
  suppressWarnings(close(con))
  if (is.null(problem) && compression == "gzip") {
    size <- file.size(name)
    tail <- if (size >= 18) {
      con <- file(name, "rb")
      seek(con, size - 4)
      v <- readBin(con, "integer", size = 4L, endian = "little")
      close(con)
      v
    }
    if (is.null(tail) || (if (tail < 0) tail + 2^32 else tail) != total %% 2^32)
      problem <- "the data end early or the size in the gzip trailer differs"
  }
  if (!is.null(problem)) {
    unlink(out)
    stop(sprintf("cannot read '%s': its %s data cannot be decompressed (%s)", name,
                 compression, problem), call. = FALSE)
  }
  out
}

# miniSEED through the reader of that format; names the user's file in
# the traces and in the conditions when the content came from elsewhere.
# read: the miniSEED reader's list, when the look at the file read it.
read_mseed_file <- function(path, name, window, select, read = NULL) {
  if (identical(path, name))
    return(read_mseed_traces(path, window$start, window$end, select, read = read))
  rename <- function(msg) gsub(path, name, msg, fixed = TRUE)
  traces <- tryCatch(withCallingHandlers(
    read_mseed_traces(path, window$start, window$end, select, read = read),
    warning = function(w) {
      warning(rename(conditionMessage(w)), call. = FALSE)
      invokeRestart("muffleWarning")
    }), error = function(e) stop(rename(conditionMessage(e)), call. = FALSE))
  named <- lapply(traces, function(tr) {
    tr$file <- name
    tr
  })
  attr(named, "matched") <- attr(traces, "matched")
  attr(named, "version3_seen") <- attr(traces, "version3_seen")
  named
}

# A file that starts with a miniSEED 2 record, read by that reader; when
# bytes it passed over start as miniSEED 3 records do, the version 3 reader
# (which takes both kinds) reads it instead.  read: the miniSEED 2
# reader's list, when the look at the file read it.
read_mseed_mixed <- function(path, name, window, select, read = NULL) {
  held <- list()
  got <- withCallingHandlers(read_mseed_file(path, name, window, select, read),
                             warning = function(w) {
                               held[[length(held) + 1L]] <<- w
                               invokeRestart("muffleWarning")
                             })
  # The version 2 reader says whether bytes it passed over start as a
  # version 3 record does: only then is the file read again, whole.
  if (isTRUE(attr(got, "version3_seen"))) {
    both <- tryCatch(suppressWarnings(.Call(tremora_mseed3_read, path, name, NULL, NULL)),
                     error = function(e) NULL)
    if (!is.null(both) && any(vapply(both$traces, function(t) t$header$format_version == 3L, TRUE)))
      return(read_mseed3_file(path, name, window, select))
  }
  attr(got, "version3_seen") <- NULL
  for (w in held) warning(w)
  got
}

# ---- the trace of a file ------------------------------------------------------

# The seis_trace of the list that tremora_read_seis returns (its samples
# already cut to the window, its start and interval as the file means
# them), with the warnings its file deserves; su_fits: the bytes pass the
# Seismic Unix checks too (a SEG-Y reading asked for explicitly).
trace_from_record <- function(r, file, format, su_fits = FALSE) {
  h <- r$header
  n <- max(r$n, 0L)   # the header's count, whatever the window kept
  if (r$samples_read < r$samples_expected) {
    # The compiled reader gives NA where the file ends, which no recorded
    # sample could be taken for.
    if (r$samples_read <= 0L)
      stop(sprintf("cannot read '%s': it holds none of the header's %d samples",
                   file, r$samples_expected), call. = FALSE)
    warning(sprintf("'%s' holds %d of the header's %d samples; the rest are NA", file,
                    r$samples_read, r$samples_expected), call. = FALSE)
  }
  left <- r$file_bytes - r$header_bytes - n * r$sample_bytes
  if (format == "sac" && sac_not_time_series(h)) {
    # Such files hold a second block of NPTS values (X values, or the
    # second half of a spectrum) after the first.
    warning(sprintf(paste("'%s' is not an evenly sampled time series (IFTYPE %s, LEVEN %s);",
                          "its first %d values are read as samples DELTA apart"),
                    file, format(h$IFTYPE), format(h$LEVEN), n), call. = FALSE)
  } else if (!is.na(left) && left > 0) {
    wider <- format == "segy" && r$sample_bytes == 2L && left == 2 * n && n > 0
    warning(sprintf("'%s' holds %.0f bytes after its header and %d samples, left unread%s",
                    file, left, n,
                    if (wider) paste("; that is what 32-bit samples would need:",
                                     "the samples may not be 16-bit",
                                     if (su_fits) "(format = \"su\" reads them as IEEE floats)")
                    else ""),
            call. = FALSE)
  }
  if (!is.finite(r$dt) || r$dt <= 0)
    stop(sprintf("cannot read '%s': its sampling interval is %s", file,
                 format(r$dt, digits = 7)), call. = FALSE)
  start_warning(r, h, file)
  start <- .POSIXct(r$start, tz = "UTC")
  if (format == "sac") {
    name <- function(field) if (is.na(h[[field]])) "" else h[[field]]
    new_seis_trace(r$data, r$interval, start, network = name("KNETWK"),
                   station = name("KSTNM"), location = name("KHOLE"),
                   channel = name("KCMPNM"), file = file, format = "sac", header = h)
  } else if (format == "su") {
    new_seis_trace(r$data, r$interval, start, file = file, format = "su", header = h)
  } else {
    new_seis_trace(r$data, r$interval, start, station = h$station_id,
                   channel = h$channel_id, file = file, format = "segy", header = h)
  }
}

# The warning for a start the compiled reader could not take as it stands:
# a SAC file without reference time (start NA) or begin time B (the
# reference time taken), a Seismic Unix trace without time fields (NA) or
# with a two-digit year (read as 1970-2069).
start_warning <- function(r, h, file) {
  if (!nzchar(r$start_note)) return(invisible())
  text <- switch(r$start_note,
    no_reference = sprintf("'%s' has no reference time (a field of NZYEAR ... NZMSEC is undefined); its start is NA",
                           file),
    no_begin = sprintf("'%s' has no begin time B; its start is taken as the reference time", file),
    unset = sprintf("'%s' has no start time (its time fields are all 0); its start is NA", file),
    two_digit_year = sprintf("'%s' gives the two-digit year %d, read as %d", file, h$t_year,
                             r$year))
  if (!is.null(text)) warning(text, call. = FALSE)
}

# IFTYPE other than ITIME (1) or LEVEN false: spectra, X-Y data, uneven
# sampling.  Undefined fields are taken as a time series.
sac_not_time_series <- function(h) {
  (!is.na(h$IFTYPE) && h$IFTYPE != 1L) || (!is.na(h$LEVEN) && h$LEVEN == 0L)
}

sac_time_fields <- c("NZYEAR", "NZJDAY", "NZHOUR", "NZMIN", "NZSEC", "NZMSEC")

# The reference time of a SAC header in seconds since 1970, NA when a
# field of it is undefined: the compiled rule that gives read SAC traces
# their start.
sac_reference <- function(h) {
  t <- unlist(h[sac_time_fields])
  if (length(t) != 6L || anyNA(t)) return(NA_real_)
  .Call(tremora_sac_reference, t)
}

# Days from 1970-01-01 to 1 January of a year of the proleptic Gregorian
# calendar, any year (files may hold 0 or less): the readers' calendar.
days_to_new_year <- function(year) .Call(tremora_days_to_year, as.numeric(year))
