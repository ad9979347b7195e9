band_codes <- c("LP", "HP", "BP", "BR")
proto_codes <- c("BU", "BE", "C1", "C2")

# Largest magnitude of a single-precision value.
single_max <- 3.4028234663852886e38

# Checks a filter description and returns it as the values that the
# compiled designer takes.  A corner that the band type does not read may
# be missing; it is passed as 0, which the designer ignores.
check_design <- function(band, proto, low, high, order, dt, atten, transition) {
  if (!is.character(band) || length(band) != 1L || !(band %in% band_codes))
    stop("'band' must be one of \"LP\" (low-pass), \"HP\" (high-pass), ",
         "\"BP\" (band-pass) or \"BR\" (band-reject)", call. = FALSE)
  if (!is.character(proto) || length(proto) != 1L || !(proto %in% proto_codes))
    stop("'proto' must be one of \"BU\" (Butterworth), \"BE\" (Bessel), ",
         "\"C1\" (Chebyshev type I) or \"C2\" (Chebyshev type II)", call. = FALSE)
  if (!is.numeric(order) || length(order) != 1L || !is.finite(order) ||
      order != round(order) || order < 1 || order > 20)
    stop("'order' must be a whole number from 1 to 20", call. = FALSE)
  if (is.null(dt))
    stop("'dt' is missing: give the sampling interval in seconds", call. = FALSE)
  check_positive(dt, "dt")
  nyquist <- 1 / (2 * dt)
  corner <- function(f, what) {
    if (is.null(f))
      stop(sprintf("'%s' is missing: a %s filter needs it", what, band_name(band)),
           call. = FALSE)
    if (!is.numeric(f) || length(f) != 1L || !is.finite(f) || f <= 0 || f >= nyquist)
      stop(sprintf(paste("'%s' must be a single frequency in Hz above 0 and below",
                         "the Nyquist frequency %s Hz%s"),
                   what, format(nyquist, digits = 7), given(f)), call. = FALSE)
    as.double(f)
  }
  low <- if (band %in% c("HP", "BP", "BR")) corner(low, "low") else 0
  high <- if (band %in% c("LP", "BP", "BR")) corner(high, "high") else 0
  if (band %in% c("BP", "BR") && low >= high)
    stop("'low' must be below 'high'", call. = FALSE)
  if (proto %in% c("C1", "C2")) {
    if (!is.numeric(atten) || length(atten) != 1L || !is.finite(atten) || atten <= 1)
      stop("'atten' must be a single number above 1 (pass band to stop band amplitude ratio)",
           call. = FALSE)
    if (!is.numeric(transition) || length(transition) != 1L || !is.finite(transition) ||
        transition < 0)
      stop("'transition' must be a single number of 0 or more ",
           "(transition band as a fraction of the corner)",
           call. = FALSE)
  } else {
    # Not read by these prototypes; any finite value passes unchanged.
    atten <- if (is.numeric(atten) && length(atten) == 1L && is.finite(atten)) atten else 30
    transition <- if (is.numeric(transition) && length(transition) == 1L &&
                      is.finite(transition)) transition else 0.3
  }
  list(band = band, proto = proto, low = low, high = high, order = as.integer(order),
       dt = as.double(dt), atten = as.double(atten), transition = as.double(transition))
}

# The value a caller gave, for an error message, when it is one number.
given <- function(v) {
  if (is.numeric(v) && length(v) == 1L) sprintf(" (not %s)", format(v, digits = 7)) else ""
}

band_name <- function(band) {
  c(LP = "low-pass", HP = "high-pass", BP = "band-pass", BR = "band-reject")[[band]]
}

check_flag <- function(x, what) {
  if (!is.logical(x) || length(x) != 1L || is.na(x))
    stop(sprintf("'%s' must be TRUE or FALSE", what), call. = FALSE)
}

# The samples of x, checked: numeric, finite and within single precision.
series_of <- function(x) {
  d <- if (inherits(x, "seis_trace")) x$data else x
  if (!is.numeric(d) || is.object(d))
    stop("'x' must be a seis_trace or a numeric vector", call. = FALSE)
  if (length(d) > .Machine$integer.max)
    stop("'x' holds more samples than the filter can take", call. = FALSE)
  if (!all(is.finite(d)))
    stop("'x' holds NA, NaN or infinite values; the filter needs finite samples",
         call. = FALSE)
  if (length(d) && max(abs(d)) > single_max)
    stop("'x' holds values beyond the range of single precision", call. = FALSE)
  as.double(d)
}

# dt of a trace, or the dt argument for a plain vector.
interval_of <- function(x, dt) {
  if (inherits(x, "seis_trace")) {
    if (!is.null(dt) && !isTRUE(all.equal(dt, x$dt)))
      stop("'dt' differs from the trace's own sampling interval; leave it out for a seis_trace",
           call. = FALSE)
    return(x$dt)
  }
  if (is.null(dt))
    stop("'dt' is missing: give the sampling interval in seconds of the vector 'x'",
         call. = FALSE)
  dt
}

with_data <- function(x, y) {
  if (!inherits(x, "seis_trace")) return(y)
  x$data <- y
  x
}

#' Filter a seismogram with a recursive filter
#'
#' Removes the mean of the series and runs a recursive digital filter over
#' it: a low-pass, high-pass, band-pass or band-reject Butterworth, Bessel
#' or Chebyshev (type I or II) design, as a cascade of second-order
#' sections, once forward or forward and backward (zero phase).  Samples
#' and coefficients are single precision, so results agree to the last bit
#' from one machine to the next.
#'
#' Low-pass filters read only `high`, high-pass filters only `low`;
#' band-pass and band-reject filters need both, `low` below `high`.  The
#' corners are in Hz and must lie between 0 and the Nyquist frequency
#' `1 / (2 * dt)`.  `atten` and `transition` are read by the Chebyshev
#' prototypes only: `atten` is the amplitude ratio between the pass band and
#' the stop band edge (30 puts the stop band 30 times, about 30 dB, below
#' the pass band), `transition` the width of the transition band as a
#' fraction of the corner.
#'
#' A zero-phase filter squares the magnitude response (a Butterworth corner
#' then lies at -6 dB) and shifts nothing in time; both passes start at
#' rest, so there are transients at both ends of the series.
#'
#' @param x A `seis_trace` or a numeric vector.
#' @param band Band type: `"LP"`, `"HP"`, `"BP"` or `"BR"`.
#' @param proto Analog prototype: `"BU"` (Butterworth), `"BE"` (Bessel),
#'   `"C1"` (Chebyshev type I) or `"C2"` (Chebyshev type II).
#' @param low,high Corner frequencies in Hz.
#' @param order Filter order, 1 to 20.
#' @param zero_phase `TRUE` runs the filter forward and backward.
#' @param dt Sampling interval in seconds; only for a numeric vector (a
#'   trace has its own).
#' @param atten,transition Chebyshev parameters (see Details).
#' @return `x` filtered: a `seis_trace` with its data replaced, or a numeric
#'   vector.
#' @seealso [filter_response()] for the response of a design,
#'   [filter_sections()] for its coefficients, [sos_apply()] to run any
#'   cascade.
#' @examples
#' x <- read_seis(system.file("extdata", "local_event.sac", package = "tremora"))
#' y <- seis_filter(x, "BP", "BU", low = 1, high = 10, zero_phase = TRUE)
#' y
#' # a plain vector needs its sampling interval
#' z <- seis_filter(x$data, "LP", "BE", high = 5, order = 6, dt = x$dt)
#' @export
seis_filter <- function(x, band = "BP", proto = "BU", low, high, order = 4,
                        zero_phase = FALSE, dt, atten = 30, transition = 0.3) {
  d <- series_of(x)
  check_flag(zero_phase, "zero_phase")
  p <- check_design(band, proto, if (missing(low)) NULL else low,
                    if (missing(high)) NULL else high, order,
                    interval_of(x, if (missing(dt)) NULL else dt), atten, transition)
  n <- length(d)
  r <- .C(jfilt, series = as.single(d), count = n, order = p$order,
          zero_phase = as.integer(zero_phase), band_type = p$band,
          prototype = p$proto, cheb_atten = p$atten,
          cheb_transition = p$transition, low_corner = p$low,
          high_corner = p$high, interval = p$dt, output = single(n))
  with_data(x, as.double(r$output))
}

#' The second-order sections of a filter design
#'
#' Designs the filter that [seis_filter()] runs for the same arguments and
#' returns its cascade of second-order sections, one row per section, in
#' the row layout that scipy.signal and other tools use: the numerator
#' `b0 + b1 z^-1 + b2 z^-2` and the denominator `a0 + a1 z^-1 + a2 z^-2`,
#' with `a0` equal to 1 and the gain in the first row.  The coefficients are
#' the single-precision values that the filter uses.
#'
#' @inheritParams seis_filter
#' @param dt Sampling interval in seconds.
#' @return A numeric matrix with columns `b0`, `b1`, `b2`, `a0`, `a1`, `a2`.
#' @examples
#' x <- read_seis(system.file("extdata", "local_event.sac", package = "tremora"))
#' filter_sections("BP", "BU", low = 1, high = 10, order = 4, dt = x$dt)
#' @export
filter_sections <- function(band = "BP", proto = "BU", low, high, order = 4, dt,
                            atten = 30, transition = 0.3) {
  p <- check_design(band, proto, if (missing(low)) NULL else low,
                    if (missing(high)) NULL else high, order,
                    if (missing(dt)) NULL else dt, atten, transition)
  design_sections(p)
}

design_sections <- function(p) {
  .Call(tremora_sections, p$order, p$band, p$proto, p$atten, p$transition, p$low,
        p$high, p$dt)
}

#' Frequency response of a filter design
#'
#' Evaluates the magnitude and phase of the filter that [seis_filter()]
#' runs for the same arguments, from its single-precision sections, at a
#' set of frequencies.  With `zero_phase = TRUE` the response is that of
#' the forward and backward passes together: the magnitude squared and no
#' phase.
#'
#' @inheritParams filter_sections
#' @param zero_phase `TRUE` for the response of the zero-phase filter.
#' @param frequency Frequencies in Hz (from 0 to the Nyquist frequency);
#'   by default `n` frequencies evenly spaced on a log scale from a thirtieth
#'   of the lowest corner to the Nyquist frequency, and the corners.
#' @param n Number of frequencies of the default set.
#' @return An object of class `filter_response`: a list with `frequency`
#'   (Hz), `magnitude` (gain, 1 = unchanged), `phase` (radians, in
#'   \eqn{(-\pi, \pi]}), the design's `sos` matrix and its parameters.
#'   Its `plot` method draws the magnitude in dB against frequency on a log
#'   axis, with the corners marked.
#' @examples
#' x <- read_seis(system.file("extdata", "local_event.sac", package = "tremora"))
#' r <- filter_response("BP", "BU", low = 1, high = 10, dt = x$dt)
#' r
#' plot(r)
#' # the corners of a Butterworth design lie at -3 dB
#' 20 * log10(filter_response("LP", high = 10, dt = x$dt, frequency = 10)$magnitude)
#' @export
filter_response <- function(band = "BP", proto = "BU", low, high, order = 4, dt,
                            atten = 30, transition = 0.3, zero_phase = FALSE,
                            frequency = NULL, n = 512) {
  p <- check_design(band, proto, if (missing(low)) NULL else low,
                    if (missing(high)) NULL else high, order,
                    if (missing(dt)) NULL else dt, atten, transition)
  check_flag(zero_phase, "zero_phase")
  nyquist <- 1 / (2 * p$dt)
  corners <- c(low = p$low, high = p$high)[switch(p$band, LP = 2L, HP = 1L, 1:2)]
  if (is.null(frequency)) {
    if (!is.numeric(n) || length(n) != 1L || !is.finite(n) || n < 2)
      stop("'n' must be a number of frequencies, 2 or more", call. = FALSE)
    grid <- exp(seq(log(min(corners) / 30), log(nyquist), length.out = round(n)))
    frequency <- sort(unique(c(grid, corners)))
  } else if (!is.numeric(frequency) || !length(frequency) || !all(is.finite(frequency)) ||
             any(frequency < 0 | frequency > nyquist)) {
    stop(sprintf("'frequency' must be frequencies in Hz from 0 to the Nyquist frequency %s Hz",
                 format(nyquist, digits = 7)), call. = FALSE)
  }
  sos <- design_sections(p)
  h <- sos_response(sos, frequency, p$dt)
  if (zero_phase) h <- Mod(h)^2 + 0i
  structure(list(frequency = frequency, magnitude = Mod(h),
                 phase = if (zero_phase) rep(0, length(h)) else Arg(h),
                 sos = sos, band = p$band, proto = p$proto, order = p$order,
                 corners = corners, dt = p$dt, zero_phase = zero_phase,
                 atten = p$atten, transition = p$transition),
            class = "filter_response")
}

# Response of a cascade at frequencies f (Hz), in double precision.
sos_response <- function(sos, f, dt) {
  z1 <- exp(-1i * 2 * pi * f * dt)
  z2 <- z1 * z1
  h <- rep(1 + 0i, length(f))
  for (k in seq_len(nrow(sos))) {
    s <- sos[k, ]
    h <- h * ((s[[1]] + s[[2]] * z1 + s[[3]] * z2) / (s[[4]] + s[[5]] * z1 + s[[6]] * z2))
  }
  h
}

design_label <- function(r) {
  names <- c(BU = "Butterworth", BE = "Bessel", C1 = "Chebyshev I", C2 = "Chebyshev II")
  paste0(names[[r$proto]], " ", band_name(r$band), " ",
         paste(format(r$corners, digits = 4, trim = TRUE), collapse = "-"), " Hz, order ",
         r$order, if (r$zero_phase) ", zero phase (forward and backward)" else "")
}

#' Run a cascade of second-order sections over a series
#'
#' Runs any cascade of second-order sections through the library's
#' cascade: each row `b0 b1 b2 a0 a1 a2` is the section
#' `(b0 + b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2)`, the rows in order,
#' each over the whole series from rest; with `zero_phase` a second,
#' backward pass follows.  Coefficients and samples are rounded to single
#' precision; a row whose `a0` is not 1 is divided by its `a0` first.
#' Unlike [seis_filter()], the mean is not removed.
#'
#' The sections replace the filter that the last design left in the
#' library (a process-wide store); [seis_filter()] designs anew each time
#' and is not affected.
#'
#' @param x A `seis_trace` or a numeric vector.
#' @param sos A numeric matrix with six columns (`b0`, `b1`, `b2`, `a0`,
#'   `a1`, `a2`), one row per section, at most 40 rows; for instance from
#'   [filter_sections()] or from scipy.signal's `sos` output.
#' @param zero_phase `TRUE` adds the backward pass.
#' @return `x` filtered: a `seis_trace` with its data replaced, or a numeric
#'   vector.
#' @examples
#' x <- read_seis(system.file("extdata", "local_event.sac", package = "tremora"))
#' sos <- filter_sections("HP", "BU", low = 0.5, order = 2, dt = x$dt)
#' y <- sos_apply(x, sos)
#' # a three-point moving average as one section
#' sos_apply(c(0, 0, 3, 0, 0, 0), rbind(c(1, 1, 1, 3, 0, 0)))
#' @export
sos_apply <- function(x, sos, zero_phase = FALSE) {
  d <- series_of(x)
  check_flag(zero_phase, "zero_phase")
  if (!is.numeric(sos) || !is.matrix(sos) || ncol(sos) != 6L)
    stop("'sos' must be a numeric matrix with 6 columns: b0, b1, b2, a0, a1, a2",
         call. = FALSE)
  if (nrow(sos) > 40L)
    stop("'sos' has ", nrow(sos), " rows; the cascade holds at most 40 sections",
         call. = FALSE)
  if (!all(is.finite(sos)))
    stop("'sos' holds NA, NaN or infinite coefficients", call. = FALSE)
  a0 <- sos[, 4L]
  if (any(a0 == 0))
    stop("'sos' has a row with a0 = 0, which is no recursive section", call. = FALSE)
  # The cascade takes a0 as 1, so scale the rows that say otherwise.
  storage.mode(sos) <- "double"
  scaled <- a0 != 1
  sos[scaled, ] <- sos[scaled, , drop = FALSE] / a0[scaled]
  if (any(abs(sos) > single_max))
    stop("'sos' holds coefficients beyond the range of single precision", call. = FALSE)
  with_data(x, .Call(tremora_sos_apply, d, sos, zero_phase))
}
