#' Read seismogram files
#'
#' Reads binary SAC files or single-trace SEG-Y files (with the PASSCAL
#' trace header fields) into `seis_trace` objects.  Each file is read once,
#' by a compiled routine that sizes the sample vector from what it read.
#'
#' SAC files are read in the machine's byte order; a SAC file written in
#' the other byte order is recognised by its header version and swapped.
#' The start time is the header's reference time (SAC) or the time of the
#' first sample (SEG-Y), to the millisecond.  A file that ends before the
#' header's sample count is complete gives a warning naming the file and how
#' many samples it holds; the missing samples are 0.  A file that cannot be
#' read is an error naming the file and the reason.
#'
#' @param file Character vector of file names.
#' @param format `"sac"` or `"segy"`: one format for all files, or one per
#'   file.
#' @return For one file, a `seis_trace`: a list with
#'   \describe{
#'     \item{`data`}{the samples (numeric; single-precision values).}
#'     \item{`dt`}{sampling interval in seconds.}
#'     \item{`n`}{number of samples.}
#'     \item{`start`}{time of the first sample, `POSIXct` in UTC.}
#'     \item{`station`, `component`}{names from the header (`""` when
#'       undefined).}
#'     \item{`file`, `format`}{where the trace came from.}
#'     \item{`scale`}{SAC: the header's SCALE, not applied to the samples
#'       (`NA` when undefined); SEG-Y: the factor that was applied to the
#'       integer counts.}
#'   }
#'   For several files, a list of traces named by the files.
#' @seealso [seis_trace()], [write_sac()], [seis_filter()]
#' @examples
#' f <- system.file("extdata", "local_event.sac", package = "tremora")
#' x <- read_seis(f)
#' x
#' g <- system.file("extdata", "local_event_int32.segy", package = "tremora")
#' read_seis(g, format = "segy")
#' @export
read_seis <- function(file, format = c("sac", "segy")) {
  if (!is.character(file) || length(file) == 0L || anyNA(file) || any(!nzchar(file)))
    stop("'file' must be a character vector of file names", call. = FALSE)
  format <- if (missing(format)) "sac" else format
  if (!is.character(format) || !(length(format) %in% c(1L, length(file))) ||
      anyNA(format) || !all(format %in% c("sac", "segy")))
    stop("'format' must be \"sac\" or \"segy\", one for all files or one per file",
         call. = FALSE)
  format <- rep_len(format, length(file))
  traces <- vector("list", length(file))
  for (i in seq_along(file)) {
    # Called here rather than in a helper, so that an error or a warning
    # names read_seis() as its call.
    r <- .Call(tremora_read_trace, file[i], format[i])
    traces[[i]] <- trace_from_record(r, file[i], format[i])
  }
  if (length(file) == 1L) return(traces[[1L]])
  names(traces) <- file
  traces
}

# The seis_trace of the list that tremora_read_trace returns.
trace_from_record <- function(r, file, format) {
  station <- r$station
  component <- r$component
  scale <- r$scale
  if (format == "sac") {
    # SAC marks fields that were never set with -12345.
    if (identical(station, "-12345")) station <- ""
    if (identical(component, "-12345")) component <- ""
    if (scale == -12345) scale <- NA_real_
  }
  new_seis_trace(r$data, r$dt, seis_start(r$year, r$jday, r$hour, r$minute, r$sec),
                 station, component, file = file, format = format, scale = scale)
}

# Start time from the calendar fields of a header.  Plain arithmetic on
# day counts, so that day 366, hour 24 or a negative minute roll over into
# the neighbouring day or year as the values say.
seis_start <- function(year, jday, hour, minute, sec) {
  days <- days_to_new_year(year) + (jday - 1)
  .POSIXct(((days * 86400 + hour * 3600) + minute * 60) + sec, tz = "UTC")
}

# Days from 1970-01-01 to 1 January of a year of the proleptic Gregorian
# calendar, any year (files may hold 0 or less), with floored divisions;
# the year is counted from 1 March so that the leap day ends it.
days_to_new_year <- function(year) {
  y <- as.numeric(year) - 1
  era <- floor(y / 400)
  yoe <- y - era * 400
  era * 146097 + yoe * 365 + yoe %/% 4 - yoe %/% 100 + 306 - 719468
}

new_seis_trace <- function(data, dt, start, station, component, file = NA_character_,
                           format = NA_character_, scale = NA_real_) {
  structure(list(data = data, dt = dt, n = length(data), start = start,
                 station = station, component = component, file = file,
                 format = format, scale = scale),
            class = "seis_trace")
}

#' Make a seismogram trace
#'
#' Builds a `seis_trace` from samples and their timing, for instance to
#' write a synthetic series with [write_sac()] or to filter it with
#' [seis_filter()].
#'
#' @param data Numeric vector of samples.
#' @param dt Sampling interval in seconds (a positive number).
#' @param start Time of the first sample: a `POSIXct` or anything that
#'   [as.POSIXct()] turns into one in UTC.
#' @param station,component Names of the station and the component (up to
#'   8 characters each for SAC).
#' @return A `seis_trace`; see [read_seis()] for its fields.
#' @examples
#' x <- seis_trace(sin(seq(0, 20, by = 0.01)), dt = 0.01,
#'                 start = "2024-02-29 23:59:50", station = "TEST",
#'                 component = "HHZ")
#' x
#' @export
seis_trace <- function(data, dt, start, station = "", component = "") {
  if (!is.numeric(data) || is.object(data))
    stop("'data' must be a numeric vector", call. = FALSE)
  if (length(data) > .Machine$integer.max)
    stop("'data' holds more samples than a trace can", call. = FALSE)
  check_positive(dt, "dt")
  if (!inherits(start, "POSIXct")) {
    start <- tryCatch(as.POSIXct(start, tz = "UTC"), error = function(e) NULL)
  }
  if (is.null(start) || length(start) != 1L || is.na(start))
    stop("'start' must be one time, a POSIXct or a date-time string", call. = FALSE)
  attr(start, "tzone") <- "UTC"
  check_name(station, "station")
  check_name(component, "component")
  new_seis_trace(as.double(data), as.double(dt), start, station, component)
}

check_name <- function(x, what) {
  if (!is.character(x) || length(x) != 1L || is.na(x))
    stop(sprintf("'%s' must be a single character string", what), call. = FALSE)
}

check_positive <- function(x, what) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x <= 0)
    stop(sprintf("'%s' must be a single positive number (seconds)", what), call. = FALSE)
}
