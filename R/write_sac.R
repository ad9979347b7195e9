#' Write a trace as a binary SAC file
#'
#' Writes a `seis_trace` as an evenly sampled binary SAC time series (header
#' version 6) in the machine's byte order: sampling interval, begin and end
#' time, number of samples, reference time (the trace's start, to the
#' millisecond), station and component names, and the minimum, maximum and
#' mean of the samples.  Every other header field holds SAC's value for
#' "undefined".  The samples are written in single precision, so
#' `read_seis(write_sac(x, f))` gives `x` back when its samples are
#' single-precision values, as those read by [read_seis()] are.
#'
#' @param trace A `seis_trace`.
#' @param file Name of the file to write.
#' @return `file`, invisibly.
#' @examples
#' x <- read_seis(system.file("extdata", "local_event.sac", package = "tremora"))
#' f <- write_sac(seis_filter(x, "HP", low = 1), tempfile(fileext = ".sac"))
#' read_seis(f)
#' @export
write_sac <- function(trace, file) {
  if (!inherits(trace, "seis_trace"))
    stop("'trace' must be a seis_trace", call. = FALSE)
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file))
    stop("'file' must be a single file name", call. = FALSE)
  data <- trace$data
  if (!is.numeric(data) || length(data) > .Machine$integer.max)
    stop("'trace$data' must be a numeric vector of samples", call. = FALSE)
  if (!all(is.finite(data)) || (length(data) && max(abs(data)) > single_max))
    stop("'trace$data' holds NA, NaN, infinite or too large values; ",
         "SAC stores finite single-precision samples",
         call. = FALSE)
  if (!is.numeric(trace$dt) || length(trace$dt) != 1L || !is.finite(trace$dt) ||
      trace$dt <= 0)
    stop("'trace$dt' must be a single positive number", call. = FALSE)
  if (!inherits(trace$start, "POSIXct") || length(trace$start) != 1L ||
      !is.finite(as.numeric(trace$start)))
    stop("'trace$start' must be one POSIXct time", call. = FALSE)

  undefined <- -12345
  n <- length(data)
  f <- rep(undefined, 70L)
  f[1L] <- trace$dt                                   # DELTA
  if (n) {
    f[2L] <- min(data)                                # DEPMIN
    f[3L] <- max(data)                                # DEPMAX
    f[57L] <- mean(data)                              # DEPMEN
  }
  scale <- trace$header$SCALE
  if (is.numeric(scale) && length(scale) == 1L && is.finite(scale))
    f[4L] <- scale                                    # SCALE
  f[6L] <- 0                                          # B: the first sample
  f[7L] <- max(n - 1L, 0L) * to_single(trace$dt)      # E

  t <- sac_reference_time(trace$start)
  i <- rep(as.integer(undefined), 40L)
  i[1:6] <- t                                         # NZYEAR ... NZMSEC
  i[7L] <- 6L                                         # NVHDR
  i[10L] <- n                                         # NPTS
  i[16L] <- 1L                                        # IFTYPE: ITIME
  i[17L] <- 5L                                        # IDEP: IUNKN
  i[18L] <- 9L                                        # IZTYPE: IB
  i[36L] <- 1L                                        # LEVEN
  i[37L] <- 0L                                        # LPSPOL
  i[38L] <- 1L                                        # LOVROK
  i[39L] <- 1L                                        # LCALDA

  # KSTNM, KEVNM (16 bytes), then 21 fields of 8 bytes; KCMPNM is the 18th.
  rest <- rep(list(sac_text("", 8L)), 21L)
  rest[[1L]] <- sac_text(trace$location, 8L, "location")
  rest[[18L]] <- sac_text(trace$channel, 8L, "channel")
  rest[[19L]] <- sac_text(trace$network, 8L, "network")
  k <- c(sac_text(trace$station, 8L, "station"), sac_text("", 16L), unlist(rest))

  con <- file(file, "wb")
  on.exit(close(con))
  writeBin(as.double(f), con, size = 4L)
  writeBin(i, con, size = 4L)
  writeBin(k, con)
  writeBin(as.double(data), con, size = 4L)
  invisible(file)
}

# A SAC text field as bytes: the name padded with blanks, or SAC's
# undefined value when the name is empty.
sac_text <- function(x, width, what = NULL) {
  if (!is.character(x) || length(x) != 1L || is.na(x))
    stop(sprintf("'trace$%s' must be a single character string", what), call. = FALSE)
  if (!nzchar(x)) x <- "-12345"
  bytes <- charToRaw(enc2utf8(x))
  if (length(bytes) > width || any(bytes == as.raw(0x20L)))
    stop(sprintf("'trace$%s' must be at most %d bytes without blanks for SAC", what, width),
         call. = FALSE)
  c(bytes, rep(as.raw(0x20L), width - length(bytes)))
}

# NZYEAR, NZJDAY, NZHOUR, NZMIN, NZSEC, NZMSEC of a time, rounded to the
# millisecond.
sac_reference_time <- function(start) {
  ms <- round(as.numeric(start) * 1000)
  s <- floor(ms / 1000)
  days <- floor(s / 86400)
  lt <- as.POSIXlt(.POSIXct(days * 86400, tz = "UTC"))
  sod <- s - days * 86400
  as.integer(c(lt$year + 1900, lt$yday + 1, sod %/% 3600, (sod %% 3600) %/% 60,
               sod %% 60, ms - s * 1000))
}

# x rounded to single precision.
to_single <- function(x) {
  readBin(writeBin(as.double(x), raw(), size = 4L), "double", n = length(x), size = 4L)
}
