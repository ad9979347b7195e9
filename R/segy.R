# Standard SEG-Y files (reel headers, then many traces): read through the
# compiled reader, which opens them with segyio and decodes the samples.

# The traces of a standard SEG-Y file as a list of seis_trace, with the
# reel headers in attr(, "segy_reel"); which: NULL or 1-based numbers.
read_segy_standard <- function(path, name, head, window, select, which) {
  # Cut to the window while it is read: each trace's vector holds only the
  # samples kept, and its start is that of the first of them.
  r <- .Call(tremora_segy_read, path, head$head, head$size,
             if (is.null(which)) NULL else as.double(which), name,
             window_seconds(window$start), window_seconds(window$end))
  if (!is.null(r$reason)) stop(r$reason, call. = FALSE)
  f <- r$fields
  n <- ncol(f)
  if (n) segy_start_warnings(r$start_notes, f[match("YearDataRecorded", names(r$headers[[1L]])), ],
                             name)
  starts <- r$starts
  dt <- r$interval_us / 1e6
  if (n) {
    own <- f[match("TRACE_SAMPLE_INTERVAL", names(r$headers[[1L]])), ]
    own <- bitwAnd(own, 0xffffL)
    differ <- own != 0L & own != r$interval_us
    if (any(differ))
      warning(sprintf(paste("'%s': %d trace headers give an interval other than the binary",
                            "header's %d microseconds (%s); the binary header's is used"),
                      name, sum(differ), r$interval_us,
                      paste(utils::head(unique(own[differ]), 3L), collapse = ", ")),
              call. = FALSE)
  }
  # One trace made by the constructor, the others as its copies with their
  # own samples, start and header: files of many thousand traces are common.
  proto <- unclass(new_seis_trace(numeric(), dt, .POSIXct(NA_real_, tz = "UTC"), file = name,
                                  format = "segy"))
  data <- r$data
  headers <- r$headers
  traces <- lapply(seq_len(n), function(k) {
    x <- proto
    x$data <- data[[k]]
    x$start <- .POSIXct(starts[k], tz = "UTC")
    x$header <- headers[[k]]
    class(x) <- "seis_trace"
    x
  })
  reel <- list(textual_header = r$text, binary_header = r$binary)
  if (!is.null(select)) {
    keep <- id_matches(vapply(traces, trace_id, ""), select)
    if (!any(keep)) return(structure(list(), matched = FALSE, segy_reel = reel))
    traces <- traces[keep]
  }
  if (!is.null(window$start) || !is.null(window$end)) {
    # Cut already: a trace left without samples (or without a start) goes.
    empty <- vapply(traces, function(x) !length(x$data), TRUE)
    outside <- sum(empty)
    if (outside == length(traces)) warning(no_samples_in_window(name, window$start, window$end),
                                           call. = FALSE)
    else if (outside > 0L)
      warning(sprintf("%d of the %d traces of '%s' hold no samples in the time window", outside,
                      length(traces), name), call. = FALSE)
    traces <- traces[!empty]
  }
  structure(traces, segy_reel = reel)
}

segy_time_fields <- c("YearDataRecorded", "DayOfYear", "HourOfDay", "MinuteOfHour",
                      "SecondOfMinute")

# The warnings on the traces' starts, as the compiled reader noted them
# (one per kind): two-digit years read as 1970-2069, and traces whose time
# fields are all 0, which have no start (NA).
segy_start_warnings <- function(notes, year, file) {
  short <- notes == "two_digit_year"
  unset <- notes == "unset"
  if (any(short)) {
    years <- unique(year[short])
    warning(sprintf("'%s' gives two-digit years in %d trace headers (%s), read as 1970-2069",
                    file, sum(short), paste(years[seq_len(min(3L, length(years)))],
                                            collapse = ", ")), call. = FALSE)
  }
  if (any(unset))
    warning(sprintf("'%s' has no start time in %d of its %d trace headers (time fields all 0); their start is NA",
                    file, sum(unset), length(unset)), call. = FALSE)
}

#' Write a stream as a standard SEG-Y file
#'
#' Writes the traces of a `seis_stream` (or one `seis_trace`) as a
#' standard SEG-Y file of revision 1: a textual header (EBCDIC), a binary
#' header, then each trace's 240-byte header and its samples as IEEE
#' single-precision floats, big-endian.  All traces must have the same
#' number of samples (at most 65535) and the same interval, a whole number
#' of microseconds up to 65535.  Each trace header holds its sequence
#' number, sample count and interval and the start's year, day of year,
#' hour, minute and second (time base code 4, UTC).  A trace read from a
#' standard SEG-Y file keeps its other trace header fields (`CDP_X`,
#' `offset`, `INLINE_3D` ... by segyio's names), each checked to fit its 2
#' or 4 bytes; its sequence numbers and time base code are kept too.  SEG-Y keeps whole
#' seconds only, so a start with a fraction of a second is written without
#' it, with a warning.  Samples are rounded to single precision; names
#' (network, station, location, channel) have no place and are not
#' written.  The file
#' is written next to its target and then takes its name, as
#' [write_sac()] does.
#'
#' @param x A `seis_stream` or `seis_trace`.
#' @param file Name of the file to write.
#' @param text Lines of the textual header (at most 40 of at most 80
#'   characters, ASCII); by default a line naming the package.
#' @return `file`, invisibly.
#' @seealso [read_seis()], which reads the file back.
#' @examples
#' x <- read_seis(system.file("extdata", "local_event.sac", package = "tremora"))
#' s <- seis_stream(x, seis_filter(x, "LP", high = 5))
#' out <- tempfile(fileext = ".sgy")
#' write_segy(s, out)   # warns: the start's fraction of a second is not kept
#' y <- read_seis(out, traces = 2)
#' y
#' attr(y, "binary_header")[c("Samples", "Interval", "Format", "SEGYRevision")]
#' y[[1]]$header$TRACE_SEQUENCE_FILE
#' unlink(out)
#' @export
write_segy <- function(x, file, text = "C 1 WRITTEN BY TREMORA") {
  traces <- if (inherits(x, "seis_trace")) list(x)
            else if (inherits(x, "seis_stream")) unclass(x)
            else stop("'x' must be a seis_stream or a seis_trace", call. = FALSE)
  if (!length(traces)) stop("'x' holds no trace", call. = FALSE)
  for (k in seq_along(traces)) validate_seis_trace(traces[[k]], sprintf("x[[%d]]", k))
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file))
    stop("'file' must be a single file name", call. = FALSE)
  if (!is.character(text) || anyNA(text) || length(text) > 40L || any(nchar(text, "bytes") > 80L) ||
      any(!vapply(text, function(l) all(charToRaw(l) >= as.raw(0x20) & charToRaw(l) < as.raw(0x7f)), TRUE)))
    stop("'text' must be at most 40 lines of at most 80 printable ASCII characters", call. = FALSE)
  n <- vapply(traces, function(tr) length(tr$data), 1L)
  if (any(n != n[1L]))
    stop(sprintf("'x' holds traces of %s samples; SEG-Y's traces have one length",
                 paste(unique(n), collapse = ", ")), call. = FALSE)
  if (n[1L] < 1L || n[1L] > 65535L)
    stop(sprintf("'x' holds traces of %d samples; SEG-Y keeps 1 to 65535", n[1L]), call. = FALSE)
  dt <- vapply(traces, `[[`, 1, "dt")
  if (any(dt != dt[1L]))
    stop("'x' holds traces of different intervals; SEG-Y's traces share one", call. = FALSE)
  us <- round(dt[1L] * 1e6)
  if (abs(dt[1L] * 1e6 - us) > 1e-6 * max(1, us) || us < 1 || us > 65535)
    stop(sprintf("the interval %s s is no whole number of microseconds from 1 to 65535",
                 format(dt[1L], digits = 15)), call. = FALSE)
  for (k in seq_along(traces)) {
    d <- traces[[k]]$data
    if (!all(is.finite(d)) || max(abs(d)) > 3.4028234663852886e38)
      stop(sprintf("'x[[%d]]$data' holds NA, NaN, infinite or too large values; SEG-Y stores finite single-precision samples",
                   k), call. = FALSE)
  }
  starts <- vapply(traces, function(tr) as.numeric(tr$start), 1)
  if (anyNA(starts)) stop("'x' holds a trace without a start time", call. = FALSE)
  whole <- floor(starts)
  if (any(starts - whole > 5e-7))
    warning(sprintf(paste("the fraction of a second of %d trace start%s (e.g. %.6f s) is not",
                          "written: SEG-Y's trace header keeps whole seconds"),
                    sum(starts - whole > 5e-7), if (sum(starts - whole > 5e-7) > 1) "s" else "",
                    (starts - whole)[starts - whole > 5e-7][1]), call. = FALSE)
  lt <- as.POSIXlt(.POSIXct(whole, tz = "UTC"))
  be16 <- function(v) writeBin(as.integer(v), raw(), size = 2L, endian = "big")
  be32 <- function(v) writeBin(as.integer(v), raw(), size = 4L, endian = "big")
  lines <- formatC(c(text, rep("", 40L - length(text))), width = -80)
  text_raw <- iconv(paste(lines, collapse = ""), "ASCII", "IBM037", toRaw = TRUE)[[1L]]
  # EBCDIC where iconv knows it; ASCII, which readers take too, elsewhere.
  if (length(text_raw) != 3200L) text_raw <- charToRaw(paste(lines, collapse = ""))
  reel <- c(text_raw, raw(400))
  put <- function(bytes, at, value) { bytes[at + seq_along(value) - 1L] <- value; bytes }
  reel <- put(reel, 3213L, be16(min(length(traces), 32767L)))  # data traces per ensemble
  reel <- put(reel, 3217L, be16(us))
  reel <- put(reel, 3221L, be16(n[1L]))
  reel <- put(reel, 3225L, be16(5L))                            # IEEE floats
  reel <- put(reel, 3227L, be16(1L))                            # ensemble fold
  reel <- put(reel, 3255L, be16(1L))                            # metres
  reel <- put(reel, 3501L, as.raw(c(1L, 0L)))                   # revision 1.0
  reel <- put(reel, 3503L, be16(1L))                            # fixed trace length
  fields <- .Call(tremora_segy_fields)
  kept <- lapply(seq_along(traces), function(k) segy_kept_fields(traces[[k]], fields, k))
  header <- function(k) {
    h <- raw(240)
    h <- put(h, 1L, be32(k))
    h <- put(h, 5L, be32(k))
    h <- put(h, 29L, be16(1L))                                  # seismic data
    h <- put(h, 167L, be16(4L))                                 # UTC
    v <- kept[[k]]
    for (i in seq_along(v)) {
      j <- match(names(v)[i], fields$name)
      h <- put(h, fields$byte[j], if (fields$size[j] == 2L) be16(v[[i]]) else be32(v[[i]]))
    }
    h <- put(h, 115L, be16(n[1L]))
    h <- put(h, 117L, be16(us))
    h <- put(h, 157L, be16(lt$year[k] + 1900L))
    h <- put(h, 159L, be16(lt$yday[k] + 1L))
    h <- put(h, 161L, be16(lt$hour[k]))
    h <- put(h, 163L, be16(lt$min[k]))
    put(h, 165L, be16(lt$sec[k]))
  }
  if (any(lt$year + 1900L < 1 | lt$year + 1900L > 9999))
    stop("'x' holds a start outside the years 1-9999", call. = FALSE)
  write_replacing(file, function(con) {
    writeBin(reel, con)
    for (k in seq_along(traces)) {
      writeBin(header(k), con)
      writeBin(traces[[k]]$data, con, size = 4L, endian = "big")
    }
  }, 3600 + length(traces) * (240 + 4 * n[1L]))
  invisible(file)
}

# The trace header fields of a trace read from a standard SEG-Y file that
# write_segy writes again (all but the count, interval and time fields,
# which the trace itself gives), each checked to fit its bytes; none for
# other traces.
segy_kept_fields <- function(tr, fields, k) {
  h <- tr$header
  if (!identical(tr$format, "segy") || !all(fields$name %in% names(h))) return(list())
  own <- c("TRACE_SAMPLE_COUNT", "TRACE_SAMPLE_INTERVAL", segy_time_fields)
  keep <- setdiff(fields$name, own)
  out <- h[keep]
  for (name in keep) {
    v <- out[[name]]
    size <- fields$size[match(name, fields$name)]
    lim <- if (size == 2L) 32768 else 2147483648
    if (!is.numeric(v) || length(v) != 1L || is.na(v) || v != trunc(v) || v < -lim || v >= lim)
      stop(sprintf("'x[[%d]]$header$%s' must be a whole number of %d bits", k, name, 8L * size),
           call. = FALSE)
  }
  out
}
