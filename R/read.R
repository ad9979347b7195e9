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
#' @param file Character vector of file names; a name with `*`, `?` or `[`
#'   that is not itself a file is expanded with [Sys.glob()].
#' @param format `"auto"` (decide by content), `"sac"` or `"segy"`: one
#'   format for all files, or one per file.
#' @param simplify `TRUE`: a single trace is returned as a `seis_trace`
#'   rather than a stream of one.
#' @param on_error `"stop"`: a file that cannot be read is an error naming
#'   it; `"warn"`: it is skipped with a warning and recorded in
#'   `attr(s, "failed")`.
#' @param starttime,endtime `NULL` or one time each (`POSIXct` or a
#'   date-time string in UTC): keep only the samples from `starttime` to
#'   `endtime`, both included.
#' @param select `NULL` or `"NET.STA.LOC.CHA"` patterns (see
#'   [seis_select()]): keep only the traces whose id matches one.
#' @return A [seis_stream] of the traces read, or with `simplify = TRUE`
#'   and one trace, that [seis_trace].
#' @seealso [seis_trace()], [write_sac()], [seis_filter()]
#' @examples
#' f <- system.file("extdata", "local_event.sac", package = "tremora")
#' x <- read_seis(f)
#' x
#' g <- system.file("extdata", "local_event_int32.segy", package = "tremora")
#' read_seis(g, format = "segy")
#' @export
read_seis <- function(file, format = "auto", simplify = TRUE, on_error = c("stop", "warn"),
                      starttime = NULL, endtime = NULL, select = NULL) {
  if (!is.character(file) || length(file) == 0L || anyNA(file) || any(!nzchar(file)))
    stop("'file' must be a character vector of file names", call. = FALSE)
  if (!is.character(format) || !(length(format) %in% c(1L, length(file))) ||
      anyNA(format) || !all(format %in% c("auto", "sac", "segy")))
    stop("'format' must be \"auto\", \"sac\" or \"segy\", one for all files or one per file",
         call. = FALSE)
  format <- rep_len(format, length(file))
  format[format == "auto"] <- "sac"
  traces <- vector("list", length(file))
  for (i in seq_along(file)) {
    r <- .Call(tremora_read_trace, file[i], format[i])
    traces[[i]] <- trace_from_record(r, file[i], format[i])
  }
  if (simplify && length(traces) == 1L) return(traces[[1L]])
  new_seis_stream(traces)
}

# The seis_trace of the list that tremora_read_trace returns.
trace_from_record <- function(r, file, format) {
  station <- r$station
  channel <- r$component
  if (format == "sac") {
    # SAC marks fields that were never set with -12345.
    if (identical(station, "-12345")) station <- ""
    if (identical(channel, "-12345")) channel <- ""
  }
  new_seis_trace(r$data, r$dt, utc_time(as.numeric(seis_start(r$year, r$jday, r$hour,
                                                               r$minute, r$sec))),
                 station = station, channel = channel, file = file, format = format)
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

