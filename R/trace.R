# The seis_trace object: its constructor, its validator and the small
# helpers every other part of the package builds on.

trace_fields <- c("data", "dt", "start", "network", "station", "location", "channel",
                  "file", "format", "header", "processing")
trace_formats <- c("sac", "segy", "su", "mseed")

# Internal constructor: no checks beyond the types it is handed.  The sample
# count is length(data), never stored beside it.
new_seis_trace <- function(data, dt, start, network = "", station = "", location = "",
                           channel = "", file = NA_character_, format = NA_character_,
                           header = list(), processing = character()) {
  structure(list(data = data, dt = dt, start = start, network = network,
                 station = station, location = location, channel = channel,
                 file = file, format = format, header = header,
                 processing = processing),
            class = "seis_trace")
}

# Checks every field of a trace; an error names the field (as `what$field`).
# Returns x invisibly.
validate_seis_trace <- function(x, what = "x") {
  field <- function(name) sprintf("'%s$%s'", what, name)
  fail <- function(name, must) stop(field(name), " must be ", must, call. = FALSE)
  if (!inherits(x, "seis_trace") || !is.list(x))
    stop(sprintf("'%s' must be a seis_trace", what), call. = FALSE)
  missing <- setdiff(trace_fields, names(x))
  if (length(missing))
    stop(sprintf("'%s' is not a complete seis_trace: it lacks %s", what,
                 paste(missing, collapse = ", ")), call. = FALSE)
  if (!is.double(x$data) || is.object(x$data)) fail("data", "a double vector")
  if (length(x$data) > .Machine$integer.max)
    fail("data", "at most .Machine$integer.max samples long")
  if (!is.double(x$dt) || length(x$dt) != 1L || !is.finite(x$dt) || x$dt <= 0)
    fail("dt", "a single finite positive number (seconds)")
  # Any time zone passes: it changes how a time is shown, not which it is.
  if (!inherits(x$start, "POSIXct") || length(x$start) != 1L ||
      (!is.na(x$start) && !is.finite(as.numeric(x$start))))
    fail("start", "one POSIXct time (NA when the file does not give it)")
  for (name in c("network", "station", "location", "channel"))
    if (!is.character(x[[name]]) || length(x[[name]]) != 1L || is.na(x[[name]]))
      fail(name, "a single character string (\"\" when undefined)")
  if (!is.character(x$file) || length(x$file) != 1L)
    fail("file", "a single file name or NA")
  if (!is.character(x$format) || length(x$format) != 1L ||
      !(is.na(x$format) || x$format %in% trace_formats))
    fail("format", "\"sac\", \"segy\", \"su\", \"mseed\" or NA")
  if (!is.list(x$header) || is.object(x$header) ||
      (length(x$header) && (is.null(names(x$header)) || any(!nzchar(names(x$header))))))
    fail("header", "a named list of header fields")
  if (!is.character(x$processing) || anyNA(x$processing))
    fail("processing", "a character vector, one line per processing step")
  invisible(x)
}

#' Make a seismogram trace
#'
#' Builds a `seis_trace` from samples and their timing, for instance to
#' write a synthetic series with [write_sac()] or to filter it with
#' [seis_filter()].
#'
#' A `seis_trace` is a list with the fields
#' \describe{
#'   \item{`data`}{the samples (double).  The number of samples is
#'     `length(x$data)`; no count is stored beside them, so
#'     `x$data <- x$data[1001:3000]` gives a trace of 2000 samples.}
#'   \item{`dt`}{sampling interval in seconds.}
#'   \item{`start`}{time of the first sample, `POSIXct` in UTC, to the
#'     microsecond (`NA` when a file does not define it).}
#'   \item{`network`, `station`, `location`, `channel`}{the names of the
#'     trace (`""` when undefined); a stream shows them joined as
#'     `"NET.STA.LOC.CHA"`.}
#'   \item{`file`, `format`}{where the trace was read from (`NA` for a
#'     trace made here).}
#'   \item{`header`}{the file's header fields by the format's own names
#'     (an empty list for a trace made here); see [read_seis()].}
#'   \item{`processing`}{one line per processing step applied since the
#'     trace was read or made, e.g. by [seis_filter()].}
#' }
#'
#' @param data Numeric vector of samples (one series: a matrix or a list
#'   is an error; make one trace per column and join them with
#'   [seis_stream()]).
#' @param dt Sampling interval in seconds (a positive number).
#' @param start Time of the first sample: one time in any form of
#'   [seis_time] (`POSIXct`, `POSIXlt`, `Date` or an ISO 8601 string; a
#'   string without a time zone is UTC).
#' @param network,station,location,channel Names of the trace (for SAC at
#'   most 8 bytes each, without blanks).
#' @return A `seis_trace`.
#' @seealso [read_seis()], [seis_stream()], [seis_trace-methods]
#' @examples
#' x <- seis_trace(sin(seq(0, 20, by = 0.01)), dt = 0.01,
#'                 start = "2024-02-29 23:59:50", network = "XX",
#'                 station = "TEST", channel = "HHZ")
#' x
#' x$data <- x$data[1:1000]
#' x
#' @export
seis_trace <- function(data, dt, start, network = "", station = "", location = "",
                       channel = "") {
  if (is.list(data))
    stop(paste("'data' is a list (or data frame): a trace holds one series; make one trace",
               "per element, e.g. do.call(seis_stream, lapply(data, seis_trace, dt = dt,",
               "start = start))"), call. = FALSE)
  if (!is.null(dim(data)))
    stop(sprintf(paste("'data' is a %s %s: a trace holds one series; make one trace per",
                       "column, e.g. do.call(seis_stream, lapply(seq_len(ncol(data)), function(j)",
                       "seis_trace(data[, j], dt = dt, start = start)))"),
                 paste(dim(data), collapse = " x "),
                 if (length(dim(data)) == 2L) "matrix" else "array"), call. = FALSE)
  if (!is.numeric(data) || is.object(data))
    stop("'data' must be a numeric vector", call. = FALSE)
  if (length(data) > .Machine$integer.max)
    stop("'data' holds more samples than a trace can", call. = FALSE)
  check_positive(dt, "dt")
  start <- as_utc_time(start, "start")
  check_name(network, "network")
  check_name(station, "station")
  check_name(location, "location")
  check_name(channel, "channel")
  x <- new_seis_trace(as.double(data), as.double(dt), start, network, station, location,
                      channel)
  validate_seis_trace(x)
  x
}

# One time as POSIXct in UTC, to the microsecond, from any of the forms
# that ?seis_time lists; anything else, NA included, is an error naming the
# argument `what`, the value and the forms.  A number is seconds after
# `origin` where the caller gives one (a POSIXct), and refused otherwise:
# seconds from when would be a guess.
as_utc_time <- function(t, what, origin = NULL) {
  if (missing(t))
    stop(sprintf("'%s' is missing: give one time, %s (see ?seis_time)", what, time_forms),
         call. = FALSE)
  forms <- paste0(time_forms, if (!is.null(origin)) ", or a number of seconds after the start",
                  " (see ?seis_time)")
  refuse <- function(why)
    stop(sprintf("'%s' must be one time: %s is not (%s); give %s", what, shown_value(t), why,
                 forms), call. = FALSE)
  if (length(t) != 1L) refuse(sprintf("it holds %d values", length(t)))
  if (is.atomic(t) && !is.object(t) && is.na(t)) refuse("it is NA")
  if (inherits(t, "POSIXlt")) t <- as.POSIXct(t)   # from its own zone
  if (inherits(t, "POSIXct")) {
    seconds <- unclass(t)[[1L]]
    if (!is.numeric(seconds) || !is.finite(seconds)) refuse("it is NA or not finite")
    return(utc_time(seconds))
  }
  if (inherits(t, "Date")) {
    days <- unclass(t)[[1L]]
    if (!is.numeric(days) || !is.finite(days)) refuse("it is NA or not finite")
    return(.POSIXct(floor(days) * 86400, tz = "UTC"))
  }
  if (is.character(t) && !is.object(t)) {
    seconds <- parse_time_string(trimws(t))
    if (is.character(seconds)) refuse(seconds)
    return(.POSIXct(seconds, tz = "UTC"))
  }
  if (is.numeric(t) && !is.object(t)) {
    if (is.null(origin))
      refuse("a number does not say from when it counts seconds")
    if (!is.finite(t)) refuse("it is NA or not finite")
    # Not rounded: seconds after the start reach samples off the
    # microsecond grid (dt = 1/3 s) that a window must keep.
    return(.POSIXct(as.numeric(origin) + as.numeric(t), tz = "UTC"))
  }
  refuse(sprintf("it is of class %s", paste(class(t), collapse = "/")))
}

# A value as an error message shows it: a string quoted, at most 60
# characters of it.
shown_value <- function(v) {
  text <- if (is.character(v) && length(v) == 1L && !is.na(v)) {
    if (nchar(v) > 60L) v <- paste0(substr(v, 1L, 57L), "...")
    encodeString(v, quote = "\"")
  } else if (length(v) <= 1L && is.atomic(v) && !is.object(v)) {
    paste(format(v), collapse = "")
  } else if (inherits(v, c("POSIXct", "POSIXlt", "Date")) && length(v) == 1L) {
    format(v)
  } else {
    sprintf("a %s of length %d", paste(class(v), collapse = "/"), length(v))
  }
  if (!length(text) || !nzchar(text)) text <- "the value given"
  text
}

# Seconds since 1970 as POSIXct in UTC, rounded to the microsecond: whole
# microseconds of any date in use are exact integers in a double.
utc_time <- function(seconds) {
  .POSIXct(round(seconds * 1e6) / 1e6, tz = "UTC")
}

# The times `seconds` after `start`, to the microsecond.  Added in whole
# microseconds: the sum in seconds since 1970 carries a quarter microsecond
# of rounding, which put a time near half a microsecond on the wrong one.
sample_time <- function(start, seconds) {
  # Halves away from zero, as the readers' cut: at 16 kHz every odd sample
  # lies on a half microsecond.
  us <- seconds * 1e6
  .POSIXct((round(as.numeric(start) * 1e6) + sign(us) * floor(abs(us) + 0.5)) / 1e6, tz = "UTC")
}

check_name <- function(x, what) {
  if (!is.character(x) || length(x) != 1L || is.na(x))
    stop(sprintf("'%s' must be a single character string", what), call. = FALSE)
}

check_positive <- function(x, what) {
  if (missing(x))
    stop(sprintf("'%s' is missing: give a single positive number (seconds)", what),
         call. = FALSE)
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x <= 0)
    stop(sprintf("'%s' must be a single positive number (seconds)", what), call. = FALSE)
}

# "NET.STA.LOC.CHA" of a trace.
trace_id <- function(x) {
  paste(x$network, x$station, x$location, x$channel, sep = ".")
}

# Time of the last sample; NA for a trace without samples.
trace_end <- function(x) {
  n <- length(x$data)
  if (n == 0L) return(.POSIXct(NA_real_, tz = "UTC"))
  sample_time(x$start, (n - 1) * x$dt)
}

# x after step `step` with arguments `args`: one more line in the processing
# history of the trace, of every trace of a stream, or of an object that
# carries a trace's history (a spectrum).  Every step records itself here
# once; `line` is given only where a step keeps the line it worded before.
record_step <- function(x, step, args = list(), line = processing_line(step, args)) {
  if (inherits(x, "seis_stream")) {
    a <- attributes(x)
    x <- lapply(unclass(x), record_step, line = line)
    attributes(x) <- a
    return(x)
  }
  x$processing <- c(x$processing, line)
  x
}

# The former pair's second half, for steps written before record_step().
add_processing <- function(x, line) record_step(x, line = line)

# The processing line of a step: its name and its arguments as R would
# write them, e.g. 'seis_filter(band = "BP", low = 1, high = 10, order = 4)'.
processing_line <- function(step, args) {
  if (!length(args)) return(paste0(step, "()"))
  shown <- vapply(args, deparse_argument, character(1))
  paste0(step, "(", paste(names(args), "=", shown, collapse = ", "), ")")
}

deparse_argument <- function(v) {
  # Single plain numbers, flags and ASCII codes written directly: deparse()
  # costs some 20 us a value, more than filtering a short trace.
  if (is.null(attributes(v)) && length(v) == 1L && !is.na(v)) {
    if (is.logical(v) || is.integer(v) || (is.double(v) && is.finite(v)))
      return(as.character(v))
    if (is.character(v)) {
      u <- utf8ToInt(v)
      if (isTRUE(all(u >= 32L & u <= 126L & u != 34L & u != 92L))) return(paste0("\"", v, "\""))
    }
  }
  if (inherits(v, "POSIXct")) return(deparse(format_time(v)))
  paste(deparse(v, control = c("keepNA", "niceNames")), collapse = " ")
}

# f(trace, ...) on a trace, or on every trace of a stream.  For a stream
# each result must be a seis_trace or NULL (which drops that trace); the
# stream keeps its attributes.
for_each_trace <- function(x, f, ...) {
  if (inherits(x, "seis_trace")) return(f(x, ...))
  if (!inherits(x, "seis_stream"))
    stop("'x' must be a seis_trace or a seis_stream", call. = FALSE)
  out <- lapply(unclass(x), f, ...)
  keep <- !vapply(out, is.null, logical(1))
  if (!all(vapply(out[keep], inherits, logical(1), "seis_trace")))
    stop("each trace must give a seis_trace (or NULL to drop it)", call. = FALSE)
  a <- attributes(x)
  if (!is.null(a$names)) a$names <- a$names[keep]
  out <- out[keep]
  attributes(out) <- a
  out
}
