# The everyday processing steps: window, demean, detrend, taper, decimate,
# merge, and the table of gaps.  Each step takes a seis_trace or a
# seis_stream and appends one line to `processing`.

# ---- argument checks ------------------------------------------------------

check_trace_or_stream <- function(x, what = "x") {
  if (missing(x)) stop(sprintf("'%s' is missing: give a seis_trace or a seis_stream", what),
                       call. = FALSE)
  if (inherits(x, "seis_trace")) return(validate_seis_trace(x, what))
  if (inherits(x, "seis_stream")) return(validate_seis_stream(x, what))
  stop(sprintf("'%s' must be a seis_trace or a seis_stream", what), call. = FALSE)
}

check_choice <- function(x, choices, what) {
  if (!is.character(x) || length(x) != 1L || is.na(x) || !(x %in% choices))
    stop(sprintf("'%s' must be one of %s", what,
                 paste0("\"", choices, "\"", collapse = ", ")), call. = FALSE)
  x
}

# match.arg() without its message, which names no argument the way ours do.
choose_arg <- function(x, choices, what) {
  if (identical(x, choices)) return(choices[[1L]])
  check_choice(x, choices, what)
}

# Samples of a trace that a step needs: at least `least` of them, and only
# finite ones or NA.
check_samples <- function(x, least = 1L) {
  d <- x$data
  if (length(d) < least)
    stop(sprintf("trace %s has %d sample%s; this step needs at least %d",
                 trace_id(x), length(d), if (length(d) == 1L) "" else "s", least),
         call. = FALSE)
  if (any(is.infinite(d) | is.nan(d)))
    stop(sprintf("trace %s holds NaN or infinite samples", trace_id(x)), call. = FALSE)
  if (all(is.na(d)))
    stop(sprintf("trace %s holds only NA samples", trace_id(x)), call. = FALSE)
  invisible(d)
}

# A step that maps a trace's samples to as many new ones, in the compiled
# core after the checks of check_samples().
process_step <- function(tr, step, params = numeric(3)) {
  .Call("tremora_process_step", as.double(tr$data), step, as.double(params), trace_id(tr),
        threads_for(tr$data), PACKAGE = "tremora")
}

# ---- window ----------------------------------------------------------------

# Times closer than this count as one: starts are kept to the microsecond.
time_resolution <- 5e-7

# `from` or `to` as seconds since 1970, from any time that as_utc_time()
# reads, a number being seconds after `origin`.
window_time <- function(v, origin, what) {
  if (is.null(v)) return(NULL)
  as.numeric(as_utc_time(v, what, origin = origin))
}

show_time <- function(t) format_time(.POSIXct(t, tz = "UTC"))

# Index (from 0) of the first sample at or after `from` and of the last at
# or before `to`; NULL when the window holds no sample.
window_index <- function(x, from, to) {
  n <- length(x$data)
  b <- window_bounds(x, from, to)
  first <- if (is.null(from)) 0 else max(0, b[[1L]])
  last <- if (is.null(to)) n - 1 else min(n - 1, b[[2L]])
  if (n == 0L || first > last) return(NULL)
  c(first, last)
}

# The first and last sample (from 0, before or past the ends) whose times,
# to the microsecond, lie from `from` to `to`: the rule every reader cuts by.
window_bounds <- function(x, from, to) {
  .Call(tremora_window_bounds, as.numeric(x$start), as.numeric(x$dt),
        if (!is.null(from)) as.numeric(from), if (!is.null(to)) as.numeric(to))
}

# The window on the trace's own sample grid, extended past its ends with
# `fill`: indices (from 0) of the first and last sample, which may lie
# before 0 or after the last sample.
padded_window <- function(x, from, to, fill) {
  n <- length(x$data)
  b <- window_bounds(x, from, to)
  first <- if (is.null(from)) 0 else b[[1L]]
  last <- if (is.null(to)) n - 1 else b[[2L]]
  if (first > last) return(NULL)
  inside <- if (first <= n - 1 && last >= 0) x$data[seq.int(max(0, first) + 1, min(n - 1, last) + 1)]
  x$data <- c(rep(fill, max(0, min(-first, last - first + 1))), inside,
              rep(fill, max(0, min(last - (n - 1), last - first + 1))))
  x$start <- shifted_start(x$start, first * x$dt)
  x
}

# seis_window() has checked every start.
window_trace <- function(x, from, to, pad = FALSE, fill = NA) {
  if (pad) return(padded_window(x, from, to, fill))
  k <- window_index(x, from, to)
  if (is.null(k)) return(NULL)
  x$data <- x$data[seq.int(k[[1L]] + 1, k[[2L]] + 1)]
  x$start <- shifted_start(x$start, k[[1L]] * x$dt)
  x
}

# A start moved by `seconds`, to the microsecond.
shifted_start <- function(start, seconds) {
  if (seconds == 0) return(start)
  sample_time(start, seconds)
}

# Steps that place samples in time need the start.
check_start <- function(x) {
  if (is.na(x$start))
    stop(sprintf("trace %s has no start time (its file does not give one)", trace_id(x)),
         call. = FALSE)
}

#' Cut traces to a time window
#'
#' Keeps the samples of a trace between two times: the first sample kept is
#' the first at or after `from`, the last the last at or before `to`, and
#' the trace's `start` becomes the time of that first sample.  Times within
#' half a microsecond of a sample count as that sample's time, so a window
#' given on the trace's own grid keeps both boundary samples.
#'
#' `from` and `to` are times in any form of [seis_time] (`POSIXct`,
#' `POSIXlt`, `Date` or an ISO 8601 string such as
#' `"1981-03-29T10:38:30Z"`; a string without a time zone is UTC), or
#' numbers of seconds after the start: of the trace, or, for a stream, of the earliest trace in it, so
#' that one window means the same times for every trace.  Either may be
#' left out (`NULL`) to keep the trace from its first or to its last
#' sample.  A window that holds no sample of a trace is an error for a
#' trace; in a stream such a trace is dropped, with a warning when no trace
#' remains.  The processing line gives the window as UTC times.
#'
#' @param x A `seis_trace` or a `seis_stream`.
#' @param from,to Start and end of the window: times (see [seis_time]),
#'   or seconds after the start.
#' `window()` does the same on a trace or a stream; `head()` and `tail()`
#' keep the first or last samples of a trace (and move its start to the
#' first sample kept).  Each adds its own line to `processing`.
#'
#' With `pad = TRUE` a window that reaches past a trace's ends extends
#' it, on the trace's own sample grid, with samples of value `fill` (NA by
#' default, which the steps that need finite samples refuse; 0 for a
#' quiet extension).
#'
#' @param pad Whether to extend traces to the whole window.
#' @param fill The value of the samples added by `pad`.
#' @return `x` cut to the window, of the same class.
#' @seealso [seis_taper()], [seis_merge()]
#' @examples
#' x <- read_seis(system.file("extdata", "local_event.sac", package = "tremora"))
#' # 10 s to 40 s after the first sample
#' w <- seis_window(x, 10, 40)
#' w
#' w$processing
#' # the same window as clock times
#' seis_window(x, x$start + 10, x$start + 40)
#' seis_window(x, "2026-11-03T14:22:15.25Z", "2026-11-03T14:22:45.25Z")
#' # as for a time series: window(), head() and tail()
#' window(x, start = 10, end = 40)
#' head(x, 100)
#' tail(x, 100)$start
#' @export
seis_window <- function(x, from = NULL, to = NULL, pad = FALSE, fill = NA) {
  window_step(x, from, to, c("from", "to"), "seis_window", pad, fill)
}

# The window of seis_window() and window(): `names` are the user's names
# of the two bounds, for the messages and the processing line.
window_step <- function(x, from, to, names, step, pad = FALSE, fill = NA) {
  check_trace_or_stream(x)
  if (!is.logical(pad) || length(pad) != 1L || is.na(pad))
    stop("'pad' must be TRUE or FALSE", call. = FALSE)
  if (!(is.numeric(fill) || (is.logical(fill) && is.na(fill))) || length(fill) != 1L ||
      is.infinite(fill) || is.nan(fill))
    stop("'fill' must be one number or NA", call. = FALSE)
  fill <- as.double(fill)
  if (inherits(x, "seis_trace")) {
    check_start(x)
    origin <- x$start
  } else {
    if (!length(x)) stop("'x' is an empty seis_stream", call. = FALSE)
    for (tr in x) check_start(tr)
    origin <- .POSIXct(min(vapply(x, function(tr) as.numeric(tr$start), 0)), tz = "UTC")
  }
  f <- window_time(from, origin, names[[1L]])
  t <- window_time(to, origin, names[[2L]])
  if (!is.null(f) && !is.null(t) && t < f)
    stop(sprintf("'%s' (%s) lies before '%s' (%s)", names[[2L]], show_time(t), names[[1L]],
                 show_time(f)), call. = FALSE)
  args <- list(if (is.null(f)) NULL else .POSIXct(f, tz = "UTC"),
               if (is.null(t)) NULL else .POSIXct(t, tz = "UTC"))
  names(args) <- names
  if (pad) args <- c(args, list(pad = TRUE, fill = fill))
  if (inherits(x, "seis_trace")) {
    y <- window_trace(x, f, t, pad, fill)
    if (is.null(y))
      stop(sprintf("the window %s to %s holds no sample of trace %s (%s to %s)",
                   if (is.null(f)) "(first sample)" else show_time(f),
                   if (is.null(t)) "(last sample)" else show_time(t), trace_id(x),
                   format_time(x$start), format_time(trace_end(x))), call. = FALSE)
    return(record_step(y, step, args))
  }
  y <- for_each_trace(x, window_trace, from = f, to = t, pad = pad, fill = fill)
  if (!length(y) && length(x))
    warning(sprintf("the window %s to %s holds no sample of any trace of 'x'; the stream is empty",
                    if (is.null(f)) "(first sample)" else show_time(f),
                    if (is.null(t)) "(last sample)" else show_time(t)), call. = FALSE)
  record_step(y, step, args)
}

#' @rdname seis_window
#' @param start,end For `window()`: as `from` and `to`.
#' @param n For `head()` and `tail()`: the number of samples kept, from
#'   the first or to the last; a negative `n` keeps all but `-n` of them
#'   at the other end, as for a vector.
#' @param ... Nothing else: `window()` on a trace takes no `frequency`,
#'   `deltat` or `extend`.
#' @export
window.seis_trace <- function(x, start = NULL, end = NULL, ...) {
  no_more_arguments(list(...), "window")
  window_step(x, start, end, c("start", "end"), "window")
}

#' @rdname seis_window
#' @export
window.seis_stream <- window.seis_trace

#' @rdname seis_window
#' @export
head.seis_trace <- function(x, n = 6L, ...) {
  no_more_arguments(list(...), "head")
  sample_run(x, n, from_end = FALSE, "head")
}

#' @rdname seis_window
#' @export
tail.seis_trace <- function(x, n = 6L, ...) {
  no_more_arguments(list(...), "tail")
  sample_run(x, n, from_end = TRUE, "tail")
}

no_more_arguments <- function(dots, step) {
  if (!length(dots)) return(invisible())
  shown <- if (is.null(names(dots))) rep("", length(dots)) else names(dots)
  shown <- ifelse(nzchar(shown), paste0("'", shown, "'"), "an unnamed argument")
  stop(sprintf("%s() on a seis_trace takes no %s", step, paste(unique(shown), collapse = ", ")),
       call. = FALSE)
}

# The first (or last) n samples of a trace, as head() and tail() take
# them from a vector; the start moves with the first sample kept.
sample_run <- function(x, n, from_end, step) {
  validate_seis_trace(x, "x")
  if (!is.numeric(n) || is.object(n) || length(n) != 1L || !is.finite(n) || n != round(n))
    stop(sprintf("'n' must be one whole number of samples%s", given(n)), call. = FALSE)
  total <- length(x$data)
  keep <- if (n >= 0) min(n, total) else max(total + n, 0)
  first <- if (from_end) total - keep else 0
  x$data <- x$data[seq_len(keep) + first]
  if (!is.na(x$start)) x$start <- shifted_start(x$start, first * x$dt)
  record_step(x, step, list(n = n))
}

# ---- demean, detrend, taper ----------------------------------------------------

#' Remove the mean or the trend of traces
#'
#' `seis_demean()` subtracts the mean of the samples.  `seis_detrend()`
#' subtracts the least-squares straight line through the samples against
#' time (`type = "linear"`) or their mean (`type = "constant"`, the same as
#' `seis_demean()`).  NA samples (gaps that [seis_merge()] filled with NA)
#' take no part in the fit and stay NA.
#'
#' The line is fitted with the time axis centred on the middle of the trace
#' and the mean taken out before the products are summed, in blocks whose
#' sums are added with compensation.  The residuals agree with
#' [stats::lm()] and with exact rational arithmetic to an ulp or so of the
#' samples, for any offset (on an offset of 1e9, `lm()` itself strays
#' further); an exact line of 10^8 samples on an offset of 10^6 comes back
#' as zeros.
#'
#' `type = "polynomial"` subtracts the least-squares polynomial of degree
#' `order` in time (fitted on Legendre polynomials, which keeps the fit
#' exact for any length); `type = "spline"` subtracts the least-squares
#' spline of degree `order` with knots every `dspline` samples, which
#' follows slow drifts that no single polynomial does.  Both need finite
#' samples.
#'
#' @param x A `seis_trace` or a `seis_stream`.
#' @param type `"linear"`, `"constant"`, `"polynomial"` or `"spline"`.
#' @param order The degree of the polynomial (0 to 30) or of the spline
#'   (1 to 5).
#' @param dspline The distance between the spline's knots, in samples.
#' @return `x` with the mean, line, polynomial or spline removed from each trace.
#' @seealso [seis_taper()], [seis_filter()]
#' @examples
#' x <- read_seis(system.file("extdata", "local_event.sac", package = "tremora"))
#' y <- seis_detrend(seis_demean(x))
#' y$processing
#' mean(y$data)
#' @export
seis_demean <- function(x) {
  check_trace_or_stream(x)
  y <- for_each_trace(x, function(tr) {
    tr$data <- process_step(tr, "demean")
    tr
  })
  record_step(y, "seis_demean")
}

#' @rdname seis_demean
#' @export
seis_detrend <- function(x, type = c("linear", "constant", "polynomial", "spline"), order,
                         dspline) {
  check_trace_or_stream(x)
  type <- choose_arg(type, c("linear", "constant", "polynomial", "spline"), "type")
  args <- list(type = type)
  if (type %in% c("polynomial", "spline")) {
    if (missing(order))
      stop(sprintf("'order' is missing: type = \"%s\" needs the %s's degree", type,
                   if (type == "spline") "spline" else "polynomial"), call. = FALSE)
    top <- if (type == "spline") 5 else 30
    if (!is.numeric(order) || length(order) != 1L || !is.finite(order) || order != round(order) ||
        order < if (type == "spline") 1 else 0 || order > top)
      stop(sprintf("'order' must be one whole number from %d to %d%s",
                   if (type == "spline") 1L else 0L, top, given(order)), call. = FALSE)
    args$order <- as.integer(order)
  }
  if (type == "spline") {
    if (missing(dspline))
      stop("'dspline' is missing: type = \"spline\" needs the distance between knots in samples",
           call. = FALSE)
    if (!is.numeric(dspline) || length(dspline) != 1L || !is.finite(dspline) ||
        dspline != round(dspline) || dspline < 2)
      stop(sprintf("'dspline' must be one whole number of samples, 2 or more%s", given(dspline)),
           call. = FALSE)
    args$dspline <- as.integer(dspline)
  }
  y <- for_each_trace(x, function(tr) {
    tr$data <- switch(type,
      linear = process_step(tr, "detrend"),
      constant = process_step(tr, "demean"),
      polynomial = series_step(tr, "polynomial", args$order),
      spline = series_step(tr, "spline_trend", c(args$order, args$dspline)))
    tr
  })
  record_step(y, "seis_detrend", args)
}

#' Taper the ends of traces
#'
#' Multiplies both ends of each trace by a rising and a falling ramp, each
#' `m = floor(fraction * n)` samples long for a trace of `n` samples, so
#' that a filter sees no step at the ends.  At sample `k` from the end
#' (`k = 0` is the end sample itself, `k < m`) the weight is
#' \deqn{w_k = \sin^2\left(\frac{\pi}{2}\frac{k}{m}\right)}{w_k = sin(pi/2 * k/m)^2}
#' for `type = "hann"` (the half of a Hann window: the cosine-squared
#' shape, smooth at both ends of the ramp), and
#' \deqn{w_k = \sin\left(\frac{\pi}{2}\frac{k}{m}\right)}{w_k = sin(pi/2 * k/m)}
#' for `type = "cosine"` (a quarter cosine: steeper at the trace's ends,
#' and keeping more of the signal).  The end samples become 0; the samples
#' from `m` on are unchanged.  NA samples stay NA.
#'
#' @param x A `seis_trace` or a `seis_stream`.
#' With `max_length` the ramps are at most that many seconds long; `side`
#' tapers only the start (`"left"`) or only the end (`"right"`).
#'
#' @param fraction The share of the length tapered at each end, from 0 to
#'   0.5.
#' @param type `"hann"` or `"cosine"`.
#' @param max_length `NULL`, or the longest ramp in seconds.
#' @param side `"both"`, `"left"` or `"right"`.
#' @return `x` with tapered ends.
#' @seealso [seis_detrend()], [seis_filter()]
#' @examples
#' x <- read_seis(system.file("extdata", "local_event.sac", package = "tremora"))
#' y <- seis_taper(seis_detrend(x), fraction = 0.1)
#' y$processing
#' @export
seis_taper <- function(x, fraction = 0.05, type = c("hann", "cosine"), max_length = NULL,
                       side = c("both", "left", "right")) {
  check_trace_or_stream(x)
  if (!is.numeric(fraction) || is.object(fraction) || length(fraction) != 1L ||
      !is.finite(fraction) || fraction < 0 || fraction > 0.5)
    stop(sprintf("'fraction' must be one number from 0 to 0.5 (the share tapered at each end)%s",
                 given(fraction)), call. = FALSE)
  type <- choose_arg(type, c("hann", "cosine"), "type")
  side <- choose_arg(side, c("both", "left", "right"), "side")
  args <- list(fraction = fraction, type = type)
  if (!is.null(max_length)) {
    max_length <- check_positive_number(max_length, "max_length", "seconds")
    args$max_length <- max_length
  }
  if (side != "both") args$side <- side
  y <- for_each_trace(x, function(tr) {
    n <- length(tr$data)
    m <- floor(fraction * n)
    if (!is.null(max_length)) m <- min(m, floor(max_length / tr$dt + 1e-9))
    tr$data <- process_step(tr, "taper", c(m, if (type == "hann") 0 else 1,
                                           match(side, c("both", "left", "right")) - 1))
    tr
  })
  record_step(y, "seis_taper", args)
}

# ---- decimate --------------------------------------------------------------------

# The anti-alias low-pass: Chebyshev type I of order 12, corner at 0.8 of
# the new Nyquist frequency, stop band edge 1.25 times the corner (the new
# Nyquist frequency before the bilinear warp), 100 times (40 dB) down there
# in one pass.  Run forward and backward, in double precision: pass band
# within 0.03 dB, 80 dB or more down from the new Nyquist frequency on.
decimation_design <- function(factor, dt) {
  nyquist <- 1 / (2 * factor * dt)
  list(band = "LP", proto = "C1", high = 0.8 * nyquist, order = 12, atten = 100,
       transition = 0.25, nyquist = nyquist)
}

decimation_text <- function(p) {
  sprintf("Chebyshev I low-pass %s Hz, order %d, zero phase, -80 dB at %s Hz",
          format(p$high, digits = 6), p$order, format(p$nyquist, digits = 6))
}

#' Decimate traces
#'
#' Low-pass filters each trace against aliasing and keeps every
#' `factor`-th sample from the first: the trace's `start` stays, its `dt`
#' grows `factor` times.
#'
#' The anti-alias filter is the package's own design ([seis_filter()]): a
#' Chebyshev type I low-pass of order 12 with its corner at 0.8 of the new
#' Nyquist frequency `1 / (2 * factor * dt)`, 40 dB down at 1.25 times the
#' corner, run forward and backward (zero phase, so no sample moves in
#' time).  Together the two passes keep the band below the corner within
#' 0.03 dB (the ripple of the design) and take everything from the new
#' Nyquist frequency on down by 80 dB or more.  The processing line names
#' the corner.
#'
#' The mean of the trace is taken out before filtering and put back after
#' it (times the filter's gain at 0 Hz, within 0.03 dB of 1), so that an
#' offset does not ring at the ends; the filter starts at rest, so the
#' first and last few periods of the corner frequency carry transients, as
#' with any recursive filter.  Design and filter run in double precision
#' (`precision = "double"` of [seis_filter()]), so the response is the
#' same for any factor.  A trace with NA samples cannot be filtered: fill its
#' gaps first ([seis_merge()] with `fill = "interpolate"`).
#'
#' @param x A `seis_trace` or a `seis_stream`.
#' @param factor The decimation factor, a whole number of 2 or more.
#' @return `x` decimated.
#' @seealso [seis_filter()], [filter_response()]
#' @examples
#' x <- read_seis(system.file("extdata", "local_event.sac", package = "tremora"))
#' y <- seis_decimate(x, 4)
#' y
#' y$processing
#' @export
seis_decimate <- function(x, factor) {
  check_trace_or_stream(x)
  if (missing(factor))
    stop("'factor' is missing: give the decimation factor, a whole number of 2 or more",
         call. = FALSE)
  if (!is.numeric(factor) || is.object(factor) || length(factor) != 1L ||
      !is.finite(factor) || factor != round(factor) || factor < 2 ||
      factor > .Machine$integer.max)
    stop(sprintf("'factor' must be a whole number of 2 or more%s", given(factor)),
         call. = FALSE)
  factor <- as.integer(factor)
  for_each_trace(x, decimate_trace, factor = factor)
}

decimate_trace <- function(tr, factor) {
  d <- tr$data
  p <- decimation_design(factor, tr$dt)
  if (is.double(d) && length(d) >= 1L) {
    gain <- filter_response(p$band, p$proto, high = p$high, order = p$order, dt = tr$dt,
                            atten = p$atten, transition = p$transition, zero_phase = TRUE,
                            frequency = 0, precision = "double")$magnitude
    sos <- filter_sections(p$band, p$proto, high = p$high, order = p$order, dt = tr$dt,
                           atten = p$atten, transition = p$transition, precision = "double")
    sync_cascade_path()
    y <- .Call(tremora_decimate, d, sos, factor, gain, trace_id(tr), threads_for(d))
    # NULL: a sum beyond the doubles, for R's own mean below.
    if (!is.null(y)) return(decimated(tr, y, factor, p))
  }
  decimate_in_r(tr, factor)
}

decimated <- function(tr, y, factor, p) {
  tr$data <- y
  tr$dt <- tr$dt * factor
  record_step(tr, "seis_decimate", list(factor = factor, anti_alias = decimation_text(p)))
}

# The R form: the same steps on the vectors.
decimate_in_r <- function(tr, factor) {
  d <- tr$data
  if (anyNA(d))
    stop(sprintf("trace %s holds NA samples, which the anti-alias filter cannot take; fill the gaps first",
                 trace_id(tr)), call. = FALSE)
  check_samples(tr)
  p <- decimation_design(factor, tr$dt)
  m <- mean(d)
  gain <- filter_response(p$band, p$proto, high = p$high, order = p$order, dt = tr$dt,
                          atten = p$atten, transition = p$transition, zero_phase = TRUE,
                          frequency = 0, precision = "double")$magnitude
  f <- seis_filter(d - m, p$band, p$proto, high = p$high, order = p$order,
                   zero_phase = TRUE, dt = tr$dt, atten = p$atten,
                   transition = p$transition, demean = FALSE, precision = "double")
  decimated(tr, f[seq.int(1L, length(d), by = factor)] + m * gain, factor, p)
}

# ---- merge and gaps ----------------------------------------------------------------

# Two sampling intervals are one when they differ by less than this share:
# the same rate stored in single and in double precision.
dt_tolerance <- 1e-6

# Groups of traces of one id and one dt: a list of index vectors into `s`,
# each ordered by start time, the groups in the order of their first trace.
trace_groups <- function(s) {
  ids <- vapply(s, trace_id, "")
  dts <- vapply(s, function(tr) tr$dt, 0)
  key <- integer(length(s))
  next_key <- 0L
  for (i in seq_along(s)) {
    if (key[i]) next
    next_key <- next_key + 1L
    same <- ids == ids[i] & abs(dts - dts[i]) <= dt_tolerance * dts[i] & key == 0L
    key[same] <- next_key
  }
  starts <- vapply(s, function(tr) as.numeric(tr$start), 0)
  lapply(seq_len(next_key), function(k) {
    members <- which(key == k)
    members[order(starts[members])]
  })
}

#' Merge traces and list their gaps
#'
#' `seis_merge()` joins the traces of a stream that share one id
#' (network, station, location, channel) and one sampling interval into one
#' trace each: the traces are taken in order of their start times and
#' placed on the sample grid of the earliest one; gaps between them are
#' filled with `fill`, and where two traces overlap, the samples they share
#' must agree.  `seis_gaps()` lists the gaps and overlaps between
#' consecutive traces of one id without changing anything.
#'
#' A trace counts as on the grid when its start lies within `tolerance`
#' times `dt` of a grid time; the default 0.5 puts every trace on the
#' nearest grid time.  A trace off the grid (possible with a smaller
#' `tolerance`) starts a trace of its own, with a warning.  Sampling
#' intervals count as one when they differ by less than a millionth (the
#' same rate stored in single and double precision); the merged trace has
#' the interval of the earliest trace.
#'
#' Overlapping samples agree when they are equal, or when one of them is NA
#' (the value is kept).  Overlaps that disagree are an error naming the id
#' and the time (`overlap = "error"`), or, with `overlap = "keep"`, the
#' later trace is set apart as a trace of its own; the traces after it
#' still join the first trace they fit.  The merged trace keeps the names, header and processing
#' lines of its earliest trace.
#'
#' @param s A `seis_stream` (a `seis_trace` is returned as it is, with the
#'   processing line added).
#' @param fill What fills gaps: `NA`, a number, or `"interpolate"` (a
#'   straight line between the samples on either side).
#' @param tolerance The share of `dt`, from 0 to 0.5, within which a start
#'   counts as on the grid.
#' @param overlap `"error"` or `"keep"`: what to do with overlaps whose
#'   samples disagree.
#' @return `seis_merge()`: a `seis_stream` with one trace per run of
#'   mergeable traces, in the order of each id's first trace.
#'   `seis_gaps()`: a data frame (class `seis_gaps`, printed with the
#'   times and durations to the millisecond, or to the microsecond where
#'   they have a part below it) with one row per gap or overlap between
#'   consecutive traces of one id: `id`; `start`, the time of the last
#'   sample before (of the traces so far, the latest); `end`, the time of
#'   the first sample after; `duration`, the time missing in seconds,
#'   `end - start - dt`, each sample counted as the interval `dt` it stands
#'   for (a last sample at 10 s and a first at 11 s at 100 Hz: 0.99 s), to
#'   the microsecond; and `samples`, the number of missing samples (99
#'   there).  An overlap has a negative duration and count: the time and
#'   the number of samples covered twice, `samples * dt` when the traces lie
#'   on one grid.
#' @seealso [seis_window()]
#' @examples
#' x <- read_seis(system.file("extdata", "local_event.sac", package = "tremora"))
#' # two pieces 1 s apart (0.99 s, 99 samples missing) and a piece that
#' # overlaps the second
#' s <- c(seis_window(x, 0, 20), seis_window(x, 21, 40), seis_window(x, 35, 60))
#' seis_gaps(s)
#' m <- seis_merge(s, fill = "interpolate")
#' m
#' @export
seis_merge <- function(s, fill = NA, tolerance = 0.5, overlap = c("error", "keep")) {
  check_trace_or_stream(s, "s")
  interpolate <- identical(fill, "interpolate")
  if (!interpolate && !(is.logical(fill) && length(fill) == 1L && is.na(fill)) &&
      !(is.numeric(fill) && !is.object(fill) && length(fill) == 1L && is.finite(fill)))
    stop("'fill' must be NA, one finite number or \"interpolate\"", call. = FALSE)
  if (!is.numeric(tolerance) || is.object(tolerance) || length(tolerance) != 1L ||
      !is.finite(tolerance) || tolerance < 0 || tolerance > 0.5)
    stop(sprintf("'tolerance' must be one number from 0 to 0.5 (a share of dt)%s",
                 given(tolerance)), call. = FALSE)
  overlap <- choose_arg(overlap, c("error", "keep"), "overlap")
  args <- list(fill = if (interpolate) fill else if (is.na(fill)) NA else as.double(fill),
               tolerance = tolerance, overlap = overlap)
  if (inherits(s, "seis_trace")) return(record_step(s, "seis_merge", args))
  for (tr in s) check_start(tr)
  out <- list()
  for (g in trace_groups(s)) {
    runs <- merge_group(s[g], if (interpolate) "interpolate" else as.double(fill),
                        tolerance, overlap)
    out <- c(out, runs)
  }
  record_step(new_seis_stream(out, failed = attr(s, "failed")), "seis_merge", args)
}

# The traces of one group joined into runs: each trace joins the first run
# it fits; one that fits none starts a run of its own.  A trace that only
# extends a run (a gap or none, no shared samples) is kept as a piece and
# the pieces of each run are joined once at the end, so that a day in many
# pieces is copied once rather than once per piece.
merge_group <- function(traces, fill, tolerance, overlap) {
  runs <- list()
  pieces <- list()   # per run: the vectors that follow its data, in order
  lens <- numeric()  # per run: its samples with the pieces
  joined_data <- function(r) {
    if (!length(pieces[[r]])) return(runs[[r]]$data)
    do.call(c, c(list(runs[[r]]$data), pieces[[r]]))
  }
  for (tr in traces) {
    off_grid <- NULL
    placed <- FALSE
    for (r in seq_along(runs)) {
      appended <- append_piece(runs[[r]], lens[[r]], pieces[[r]], tr, fill, tolerance)
      if (is.list(appended)) {
        pieces[[r]] <- appended
        lens[[r]] <- length(runs[[r]]$data) + sum(lengths(appended))
        placed <- TRUE
        break
      }
      if (length(pieces[[r]])) {
        runs[[r]]$data <- joined_data(r)
        pieces[r] <- list(list())
      }
      joined <- join_trace(runs[[r]], tr, fill, tolerance, overlap)
      if (is.list(joined)) {
        runs[[r]] <- joined
        lens[[r]] <- length(joined$data)
        placed <- TRUE
        break
      }
      if (is.numeric(joined)) off_grid <- c(off_grid, joined)
    }
    if (placed) next
    if (length(off_grid) == length(runs) && length(runs))
      warning(sprintf(paste("trace %s starting %s lies %.3g of a sample off the grid of",
                            "the traces before it; kept as a trace of its own"),
                      trace_id(tr), format_time(tr$start), min(off_grid)), call. = FALSE)
    runs[[length(runs) + 1L]] <- tr
    pieces[[length(runs)]] <- list()
    lens[[length(runs)]] <- length(tr$data)
  }
  for (r in seq_along(runs)) if (length(pieces[[r]])) runs[[r]]$data <- joined_data(r)
  runs
}

# The pieces of a run of `n` samples (its data, then `pieces`) with `tr`
# appended when it lies on the run's grid at or after its end with samples
# of its own, as join_trace() would join it (the gap filled); else NULL, and
# join_trace() decides.
append_piece <- function(run, n, pieces, tr, fill, tolerance) {
  offset <- (as.numeric(tr$start) - as.numeric(run$start)) / run$dt
  k <- round(offset)
  if (abs(offset - k) > tolerance + min(time_resolution / run$dt, 1e-3)) return(NULL)
  m <- length(tr$data)
  if (k < n || m == 0L) return(NULL)
  gap <- k - n
  filled <- if (gap <= 0) numeric() else if (identical(fill, "interpolate")) {
    left <- if (length(pieces)) { p <- pieces[[length(pieces)]]; p[length(p)] } else run$data[n]
    right <- tr$data[1L]
    left + (right - left) * seq_len(gap) / (gap + 1)
  } else rep(fill, gap)
  c(pieces, list(filled, tr$data))
}

# `tr` joined to `run` (a trace); or, when it cannot join, how far off the
# grid it lies (a number) or FALSE (it starts before the run, or its
# overlap disagrees and overlap = "keep").  Samples are placed by index
# from the run's start.
join_trace <- function(run, tr, fill, tolerance, overlap) {
  offset <- (as.numeric(tr$start) - as.numeric(run$start)) / run$dt
  k <- round(offset)
  # Start times carry rounding of about a tenth of a microsecond.
  if (abs(offset - k) > tolerance + min(time_resolution / run$dt, 1e-3)) return(abs(offset - k))
  if (k < 0) return(FALSE)
  n <- length(run$data)
  m <- length(tr$data)
  # A trace without samples adds none: past the run's end it once added the
  # gap's fill and a stray NA.
  if (m == 0L) return(run)
  shared <- max(0, min(n, k + m) - k)
  if (shared > 0) {
    a <- run$data[k + seq_len(shared)]
    b <- tr$data[seq_len(shared)]
    clash <- !is.na(a) & !is.na(b) & a != b
    if (any(clash)) {
      if (overlap == "keep") return(FALSE)
      first <- which(clash)[1L]
      stop(sprintf("trace %s: overlapping samples disagree at %s (%s and %s)", trace_id(tr),
                   format_time(shifted_start(run$start, (k + first - 1) * run$dt)),
                   format(a[first], digits = 7), format(b[first], digits = 7)),
           call. = FALSE)
    }
    missing <- is.na(a)
    if (any(missing)) run$data[k + which(missing)] <- b[missing]
  }
  if (k + m > n) {
    gap <- k - n
    filled <- if (gap <= 0) numeric() else if (identical(fill, "interpolate")) {
      left <- run$data[n]
      right <- tr$data[1L]
      left + (right - left) * seq_len(gap) / (gap + 1)
    } else rep(fill, gap)
    run$data <- c(run$data, filled, tr$data[seq.int(shared + 1, m)])
  }
  run
}

#' @rdname seis_merge
#' @export
seis_gaps <- function(s) {
  check_trace_or_stream(s, "s")
  if (inherits(s, "seis_trace")) s <- new_seis_stream(list(s))
  for (tr in s) check_start(tr)
  rows <- list()
  for (g in trace_groups(s)) {
    g <- g[vapply(unclass(s)[g], function(tr) length(tr$data) > 0L, TRUE)]
    if (length(g) < 2L) next
    dt <- s[[g[1L]]]$dt
    last_end <- as.numeric(trace_end(s[[g[1L]]]))
    for (i in g[-1L]) {
      tr <- s[[i]]
      begin <- as.numeric(tr$start)
      missing <- round((begin - last_end) / dt) - 1
      # The time missing counts each sample as the interval it stands for:
      # between a last sample at t and a first at t + 1 s at 100 Hz, 0.99 s
      # (99 samples) are missing.  Samples covered twice count alike.
      duration <- begin - last_end - dt
      if (missing < 0) {
        # Samples covered twice: up to the earlier trace's end or the later's.
        shared <- min(last_end, as.numeric(trace_end(tr))) - begin
        missing <- -(round(shared / dt) + 1)
        duration <- -(shared + dt)
      }
      if (missing != 0)
        rows[[length(rows) + 1L]] <- gap_row(tr, last_end, begin, round(duration * 1e6) / 1e6,
                                             missing)
      last_end <- max(last_end, as.numeric(trace_end(tr)))
    }
  }
  out <- if (length(rows)) do.call(rbind, rows) else
    data.frame(id = character(), start = numeric(), end = numeric(), duration = numeric(),
               samples = numeric(), stringsAsFactors = FALSE)
  out$start <- .POSIXct(out$start, tz = "UTC")
  out$end <- .POSIXct(out$end, tz = "UTC")
  class(out) <- c("seis_gaps", "data.frame")
  out
}

gap_row <- function(tr, start, end, duration, samples) {
  data.frame(id = trace_id(tr), start = start, end = end, duration = duration,
             samples = samples, stringsAsFactors = FALSE)
}

#' @rdname seis_merge
#' @param x A `seis_gaps` table.
#' @param ... Passed to the data frame's print method.
#' @export
print.seis_gaps <- function(x, ...) {
  if (!nrow(x)) {
    cat("no gaps or overlaps\n")
    return(invisible(x))
  }
  shown <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
  # The times to the millisecond (or microsecond), which a data frame's
  # POSIXct column would cut to the second.
  shown$start <- vapply(x$start, format_time, "", utc = FALSE)
  shown$end <- vapply(x$end, format_time, "", utc = FALSE)
  shown$duration <- format_seconds(x$duration)
  print(shown, ...)
  invisible(x)
}
