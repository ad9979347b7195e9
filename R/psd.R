# Power spectra of traces: Welch's density (seis_psd) and the spectrogram.
# The samples are transformed in C++ (src/spectra); here the arguments are
# checked, the segment plan is made and the results are wrapped.

spectral_windows <- c("hann", "hamming", "blackman", "boxcar")
detrend_codes <- c(none = 0L, constant = 1L, linear = 2L)
psd_units <- c(ACC = "(m/s^2)^2/Hz", VEL = "(m/s)^2/Hz", DISP = "m^2/Hz")

# The window of n points in its periodic form (the form that averages
# overlapping segments evenly, as scipy.signal.get_window gives it).
spectral_window <- function(name, n) {
  a <- 2 * pi * (seq_len(n) - 1) / n
  switch(name,
         hann = 0.5 - 0.5 * cos(a),
         hamming = 0.54 - 0.46 * cos(a),
         blackman = 0.42 - 0.5 * cos(a) + 0.08 * cos(2 * a),
         boxcar = rep(1, n))
}

# A symmetric cosine (Tukey) taper of n points over the fraction `alpha`
# of them, half at each end.
cosine_taper <- function(n, alpha) {
  w <- rep(1, n)
  width <- floor(alpha * (n - 1) / 2)
  if (width < 1) return(w)
  j <- 0:width
  w[j + 1] <- 0.5 * (1 + cos(pi * (-1 + 2 * j / (alpha * (n - 1)))))
  w[n - j] <- w[j + 1]
  w
}

# Whether n has no prime factor above 7: the lengths FFTW transforms fast.
smooth_length <- function(n) {
  for (p in c(2, 3, 5, 7)) while (n %% p == 0) n <- n %/% p
  n == 1
}

# The smallest fast length >= n, and the largest <= n.
fast_length_up <- function(n) {
  while (!smooth_length(n)) n <- n + 1
  n
}
fast_length_down <- function(n) {
  while (n > 1 && !smooth_length(n)) n <- n - 1
  n
}

match_choice <- function(value, choices, what) {
  if (!is.character(value) || length(value) != 1L || is.na(value) || !value %in% choices)
    stop(sprintf("'%s' must be one of %s", what,
                 paste0("\"", choices, "\"", collapse = ", ")), call. = FALSE)
  value
}

check_overlap <- function(overlap) {
  if (!is.numeric(overlap) || length(overlap) != 1L || !is.finite(overlap) || overlap < 0 ||
      overlap >= 1)
    stop("'overlap' must be a single number from 0 to below 1 (a fraction of the segment)",
         call. = FALSE)
  as.double(overlap)
}

# |H|^2 of the instrument response at `frequency` for the trace, to divide a
# density by; all ones without an inventory.  The response comes from the
# package's own seis_response() (never a function of that name elsewhere on
# the search path).
response_power <- function(inv, trace, frequency, output, response = seis_response) {
  if (is.null(inv)) return(rep(1, length(frequency)))
  h <- response(inv, trace_id(trace), trace$start, frequency, output = output)$response
  if (!is.complex(h) && !is.numeric(h) || length(h) != length(frequency))
    stop(sprintf("the response of %s gave no value for every frequency", trace_id(trace)),
         call. = FALSE)
  Mod(h)^2
}

# The segment plan of a trace of n samples: nperseg, nfft, step, the window.
segment_plan <- function(n, dt, segment, overlap, window, default_segments = 8L) {
  if (is.null(segment)) {
    # The longest fast length that gives default_segments segments.
    m <- floor(n / (1 + (default_segments - 1) * (1 - overlap)))
    if (m < 2) return(NULL)
    nperseg <- fast_length_down(m)
  } else {
    check_positive(segment, "segment")
    nperseg <- round(segment / dt)
    if (nperseg < 2)
      stop(sprintf("'segment' = %g s holds fewer than 2 samples of dt = %g s", segment, dt),
           call. = FALSE)
    if (nperseg > n) return(NULL)
  }
  step <- nperseg - round(nperseg * overlap)
  if (step < 1) step <- 1
  list(nperseg = nperseg, nfft = fast_length_up(nperseg), step = step,
       window = spectral_window(window, nperseg))
}

#' Power spectral density by Welch's method
#'
#' Splits a trace into overlapping segments, removes a trend from each,
#' multiplies it by a window and averages the segments' periodograms: the
#' one-sided power spectral density, scaled as a density (the integral over
#' frequency is the variance), as `scipy.signal.welch` computes it with
#' `scaling = "density"` and `average = "mean"`.
#'
#' A segment's length in samples is `round(segment / dt)`; when it has a
#' prime factor above 7 the segment is padded with zeros to the next length
#' whose factors are all 2, 3, 5 or 7 (as `nfft` does in scipy), which
#' refines the frequency grid and leaves the density's scale alone.  The
#' default segment is the longest such length that gives 8 segments.
#' Overlapping segments start `segment - round(segment * overlap)` samples
#' apart; samples after the last whole segment are not used.
#'
#' Without an inventory (`inv = NULL`) the density is in the trace's own
#' units squared per hertz (counts^2/Hz for raw data).  With `inv`, it is
#' divided by |H(f)|^2 of the channel's response to `output` (`"ACC"`,
#' `"VEL"` or `"DISP"`), taken at the trace's start time.
#'
#' The samples must all be finite: a trace with `NA` samples (a gap filled
#' with `NA`) is refused with the sample named.  A stream gives one density
#' per trace, a `seis_psd_list`.
#'
#' @param x A `seis_trace` or a `seis_stream` (for `seis_spectrogram`, a
#'   stream gives one spectrogram per trace, in a list).
#' @param segment Segment length in seconds; `NULL` for the default (for
#'   `seis_spectrogram`, required; padded as for the density).
#' @param overlap Fraction of a segment that the next overlaps, from 0 to
#'   below 1.
#' @param window `"hann"`, `"hamming"`, `"blackman"` or `"boxcar"`, in
#'   their periodic forms.
#' @param detrend What is removed from each segment: `"linear"` (the
#'   least-squares line), `"constant"` (the mean; the spectrogram's
#'   default) or `"none"`.
#' @param inv `NULL`, or the inventory of the channel, to remove its
#'   response.
#' @param output With `inv`: the ground motion the density is of,
#'   `"ACC"`, `"VEL"` or `"DISP"`.
#' @return A `seis_psd`: a list with `frequency` (Hz), `power` (units^2/Hz),
#'   `units`, `id`, `start`, `end`, `dt`, `segment` (seconds), `nperseg`,
#'   `nfft`, `overlap`, `window`, `detrend`, `segments` (how many were
#'   averaged) and `processing`.  `as.data.frame()` gives `frequency`,
#'   `power` and `power_db` (10 log10 of the power); `plot()` draws it in dB
#'   over a logarithmic frequency or period axis, with the Peterson (1993)
#'   noise models when the density is of acceleration.
#' @seealso [plot.seis_psd()], [seis_ppsd()], [noise_models()]
#' @examples
#' x <- read_seis(system.file("extdata", "local_event.mseed", package = "tremora"))
#' p <- seis_psd(x, segment = 10)
#' p
#' head(as.data.frame(p))
#' plot(p)
#' @export
seis_psd <- function(x, segment = NULL, overlap = 0.5, window = "hann", detrend = "linear",
                     inv = NULL, output = "ACC") {
  overlap <- check_overlap(overlap)
  window <- match_choice(window, spectral_windows, "window")
  detrend <- match_choice(detrend, names(detrend_codes), "detrend")
  if (!is.null(inv)) output <- match_choice(output, names(psd_units), "output")
  if (inherits(x, "seis_stream")) {
    out <- lapply(seq_along(x), function(i)
      psd_of_trace(x[[i]], sprintf("'x[[%d]]' (%s)", i, trace_id(x[[i]])), segment, overlap,
                   window, detrend, inv, output))
    return(structure(out, class = "seis_psd_list"))
  }
  if (!inherits(x, "seis_trace")) stop("'x' must be a seis_trace or a seis_stream", call. = FALSE)
  psd_of_trace(x, sprintf("'x' (%s)", trace_id(x)), segment, overlap, window, detrend, inv, output)
}

psd_of_trace <- function(x, label, segment, overlap, window, detrend, inv, output) {
  n <- length(x$data)
  plan <- segment_plan(n, x$dt, segment, overlap, window)
  if (is.null(plan))
    stop(sprintf("%s has %d samples, fewer than one segment%s", label, n,
                 if (is.null(segment)) "" else sprintf(" of 'segment' = %g s", segment)),
         call. = FALSE)
  power <- .Call("tremora_welch", x$data, plan$nperseg, plan$nfft, plan$step, plan$window,
                 detrend_codes[[detrend]], 1 / x$dt, tremora_threads(), label, PACKAGE = "tremora")
  frequency <- (seq_along(power) - 1) / (plan$nfft * x$dt)
  units <- "(trace units)^2/Hz"
  if (!is.null(inv)) {
    h2 <- response_power(inv, x, frequency, output)
    power <- ifelse(h2 > 0, power / h2, NA_real_)
    units <- psd_units[[output]]
  }
  args <- list(segment = plan$nperseg * x$dt, overlap = overlap, window = window,
               detrend = detrend)
  if (!is.null(inv)) args$output <- output
  psd <- structure(list(frequency = frequency, power = power, units = units, id = trace_id(x),
                        start = x$start, end = trace_end(x), dt = x$dt,
                        segment = plan$nperseg * x$dt, nperseg = plan$nperseg, nfft = plan$nfft,
                        overlap = overlap, window = window, detrend = detrend,
                        segments = (n - plan$nperseg) %/% plan$step + 1,
                        output = if (is.null(inv)) NA_character_ else output,
                        processing = x$processing),
                   class = "seis_psd")
  record_step(psd, "seis_psd", args)
}

#' @export
print.seis_psd <- function(x, ...) {
  cat(sprintf("seis_psd %s, %s to %s\n", x$id, format_time(x$start), format_time(x$end)))
  cat(sprintf("  %d segments of %g s (%d samples%s), %s window, %g %% overlap, %s detrend\n",
              as.integer(x$segments), x$segment, as.integer(x$nperseg),
              if (x$nfft != x$nperseg) sprintf(", padded to %d", as.integer(x$nfft)) else "",
              x$window, 100 * x$overlap, x$detrend))
  f <- x$frequency
  cat(sprintf("  %d frequencies, %s to %s Hz, in %s\n", length(f), format(signif(f[2], 4)),
              format(signif(f[length(f)], 4)), x$units))
  invisible(x)
}

#' @export
as.data.frame.seis_psd <- function(x, row.names = NULL, optional = FALSE, ...) {
  data.frame(frequency = x$frequency, power = x$power, power_db = 10 * log10(x$power))
}

#' @export
print.seis_psd_list <- function(x, ...) {
  cat(sprintf("seis_psd_list of %d densities\n", length(x)))
  for (p in x)
    cat(sprintf("  %s  %s  %d segments of %g s, %s\n", p$id, format_time(p$start),
                as.integer(p$segments), p$segment, p$units))
  invisible(x)
}

#' @export
as.data.frame.seis_psd_list <- function(x, row.names = NULL, optional = FALSE, ...) {
  parts <- lapply(seq_along(x), function(i)
    cbind(data.frame(trace = i, id = x[[i]]$id, stringsAsFactors = FALSE),
          as.data.frame(x[[i]])))
  do.call(rbind, parts)
}

#' Plot power spectral densities
#'
#' Draws a density in dB (10 log10 of the power) over a logarithmic
#' frequency or period axis.  Densities of acceleration in (m/s^2)^2/Hz
#' get the Peterson (1993) low- and high-noise models in grey.  A
#' `seis_psd_list` draws every density in one frame, in its own colour.
#'
#' @param x A `seis_psd`, a `seis_psd_list` or a `seis_spectrogram`.
#' @param axis `"frequency"` (Hz) or `"period"` (s).
#' @param models Whether to draw the noise models; by default when the
#'   density is of acceleration.
#' @param xlim,ylim Limits of the axes (Hz or s; dB); for a spectrogram
#'   `ylim` is the frequency range (Hz), by default all frequencies.
#' @param col Line colours; for a spectrogram the colours of its scale.
#' @param main,xlab,ylab Titles.
#' @param ... Passed to [graphics::plot()] (for a spectrogram,
#'   [graphics::image()]).
#' @return `x`, invisibly.
#' @seealso [seis_psd()], [noise_models()]
#' @examples
#' x <- read_seis(system.file("extdata", "local_event.mseed", package = "tremora"))
#' plot(seis_psd(x, segment = 5), axis = "period")
#' @export
plot.seis_psd <- function(x, axis = c("frequency", "period"), models = NULL, xlim = NULL,
                          ylim = NULL, col = NULL, main = NULL, xlab = NULL, ylab = NULL, ...) {
  plot_psds(list(x), match.arg(axis), models, xlim, ylim, col, main, xlab, ylab, ...)
  invisible(x)
}

#' @rdname plot.seis_psd
#' @export
plot.seis_psd_list <- function(x, axis = c("frequency", "period"), models = NULL, xlim = NULL,
                               ylim = NULL, col = NULL, main = NULL, xlab = NULL, ylab = NULL,
                               ...) {
  plot_psds(unclass(x), match.arg(axis), models, xlim, ylim, col, main, xlab, ylab, ...)
  invisible(x)
}

plot_psds <- function(ps, axis, models, xlim, ylim, col, main, xlab, ylab, ...) {
  if (!length(ps)) stop("'x' holds no density to plot", call. = FALSE)
  acc <- all(vapply(ps, function(p) identical(p$units, psd_units[["ACC"]]), logical(1)))
  if (is.null(models)) models <- acc
  if (is.null(col)) col <- if (length(ps) == 1L) "black" else grDevices::hcl.colors(length(ps), "Dark 3")
  col <- rep_len(col, length(ps))
  curves <- lapply(ps, function(p) {
    keep <- p$frequency > 0 & is.finite(p$power) & p$power > 0
    f <- p$frequency[keep]
    list(x = if (axis == "period") 1 / f else f, y = 10 * log10(p$power[keep]))
  })
  xs <- unlist(lapply(curves, `[[`, "x"))
  ys <- unlist(lapply(curves, `[[`, "y"))
  if (!length(xs)) stop("'x' holds no positive power to plot", call. = FALSE)
  nm <- if (models) noise_models() else NULL
  if (is.null(xlim)) xlim <- range(xs)
  if (is.null(ylim)) {
    ylim <- range(ys)
    if (models) {
      seen <- if (axis == "period") nm$period else 1 / nm$period
      inside <- seen >= min(xlim) & seen <= max(xlim)
      ylim <- range(ylim, nm$nlnm_db[inside], nm$nhnm_db[inside], na.rm = TRUE)
    }
  }
  units <- unique(vapply(ps, `[[`, "", "units"))
  if (is.null(xlab)) xlab <- if (axis == "period") "Period (s)" else "Frequency (Hz)"
  if (is.null(ylab))
    ylab <- sprintf("Power (dB re %s)", if (length(units) == 1L) sub("^\\(trace units\\)", "1 unit", units) else "1 unit^2/Hz")
  if (is.null(main))
    main <- if (length(ps) == 1L) sprintf("%s  %s", ps[[1]]$id, format_time(ps[[1]]$start)) else "Power spectral densities"
  graphics::plot(NA, xlim = xlim, ylim = ylim, log = "x", xlab = xlab, ylab = ylab, main = main,
                 ...)
  graphics::grid(equilogs = FALSE, col = "grey90", lty = 1)
  if (models) {
    seen <- if (axis == "period") nm$period else 1 / nm$period
    graphics::lines(seen, nm$nlnm_db, col = "grey45", lwd = 2)
    graphics::lines(seen, nm$nhnm_db, col = "grey45", lwd = 2, lty = 2)
  }
  for (i in seq_along(curves)) graphics::lines(curves[[i]]$x, curves[[i]]$y, col = col[i])
  labels <- if (length(ps) > 1L) vapply(ps, `[[`, "", "id") else character()
  lcol <- if (length(ps) > 1L) col else character()
  lty <- rep(1, length(labels))
  if (models) {
    labels <- c(labels, "NLNM", "NHNM")
    lcol <- c(lcol, "grey45", "grey45")
    lty <- c(lty, 1, 2)
  }
  if (length(labels))
    graphics::legend("topright", legend = labels, col = lcol, lty = lty, lwd = 1.5, bty = "n",
                     cex = 0.8)
}

#' @rdname seis_psd
#' @details `seis_spectrogram()` splits a trace into overlapping segments and gives the one-sided power
#' spectral density of each (detrended and windowed as in [seis_psd()]), as
#' `scipy.signal.spectrogram` does with `mode = "psd"`.  The result is a
#' matrix with one row per segment (at the time of its centre) and one
#' column per frequency, computed straight into R's memory: a day at 200 Hz
#' needs the matrix and little more.
#'
#' @return `seis_spectrogram()`: a `seis_spectrogram`, a list with `time` (POSIXct, the segment
#'   centres), `frequency` (Hz), `power` (a time by frequency matrix, in the
#'   trace's units^2/Hz), `id`, `dt`, `segment`, `nperseg`, `nfft`,
#'   `overlap`, `window`, `detrend` and `processing`.  `as.data.frame()`
#'   gives one row per time and frequency (`time`, `frequency`, `power`,
#'   `power_db`); `plot()` draws it.
#' @examples
#' s <- seis_spectrogram(x, segment = 1)
#' s
#' plot(s)
#' @export
seis_spectrogram <- function(x, segment, overlap = 0.9, window = "hann", detrend = "constant") {
  if (missing(segment)) stop("'segment' is missing: give the segment length in seconds",
                             call. = FALSE)
  check_positive(segment, "segment")
  overlap <- check_overlap(overlap)
  window <- match_choice(window, spectral_windows, "window")
  detrend <- match_choice(detrend, names(detrend_codes), "detrend")
  if (inherits(x, "seis_stream"))
    return(lapply(seq_along(x), function(i)
      spectrogram_of_trace(x[[i]], sprintf("'x[[%d]]' (%s)", i, trace_id(x[[i]])), segment,
                           overlap, window, detrend)))
  if (!inherits(x, "seis_trace")) stop("'x' must be a seis_trace or a seis_stream", call. = FALSE)
  spectrogram_of_trace(x, sprintf("'x' (%s)", trace_id(x)), segment, overlap, window, detrend)
}

spectrogram_of_trace <- function(x, label, segment, overlap, window, detrend) {
  n <- length(x$data)
  plan <- segment_plan(n, x$dt, segment, overlap, window)
  if (is.null(plan))
    stop(sprintf("%s has %d samples, fewer than one segment of 'segment' = %g s", label, n,
                 segment), call. = FALSE)
  power <- .Call("tremora_spectrogram", x$data, plan$nperseg, plan$nfft, plan$step, plan$window,
                 detrend_codes[[detrend]], 1 / x$dt, tremora_threads(), label,
                 PACKAGE = "tremora")
  centres <- ((seq_len(nrow(power)) - 1) * plan$step + plan$nperseg / 2) * x$dt
  args <- list(segment = plan$nperseg * x$dt, overlap = overlap, window = window,
               detrend = detrend)
  sg <- structure(list(time = sample_time(x$start, centres),
                       frequency = (seq_len(ncol(power)) - 1) / (plan$nfft * x$dt),
                       power = power, id = trace_id(x), dt = x$dt, segment = plan$nperseg * x$dt,
                       nperseg = plan$nperseg, nfft = plan$nfft, overlap = overlap, window = window,
                       detrend = detrend,
                       processing = x$processing),
                  class = "seis_spectrogram")
  record_step(sg, "seis_spectrogram", args)
}

#' @export
print.seis_spectrogram <- function(x, ...) {
  cat(sprintf("seis_spectrogram %s, %s to %s (segment centres)\n", x$id,
              format_time(x$time[1]), format_time(x$time[length(x$time)])))
  cat(sprintf("  %d segments of %g s, %s window, %g %% overlap; %d frequencies, 0 to %s Hz\n",
              length(x$time), x$segment, x$window, 100 * x$overlap, length(x$frequency),
              format(signif(x$frequency[length(x$frequency)], 4))))
  invisible(x)
}

#' @export
as.data.frame.seis_spectrogram <- function(x, row.names = NULL, optional = FALSE, ...) {
  data.frame(time = rep(x$time, times = length(x$frequency)),
             frequency = rep(x$frequency, each = length(x$time)),
             power = as.vector(x$power), power_db = 10 * log10(as.vector(x$power)))
}

# Mean of a matrix's rows in consecutive groups, down to at most `most` rows.
shrink_rows <- function(m, most) {
  if (nrow(m) <= most) return(list(m = m, index = seq_len(nrow(m))))
  group <- ceiling(seq_len(nrow(m)) * most / nrow(m))
  sums <- rowsum(m, group, reorder = FALSE)
  counts <- tabulate(group)
  list(m = sums / counts, index = as.vector(tapply(seq_len(nrow(m)), group, mean)))
}

#' @rdname plot.seis_psd
#' @details A spectrogram is drawn as its power in dB (10 log10) over clock
#' time and frequency, with a
#' colour bar.  Long spectrograms are averaged over neighbouring segments
#' down to about the device's resolution before they are drawn.
#'
#' @param log Whether the frequency axis is logarithmic (0 Hz left out).
#' @param zlim The dB range of the colour scale; by default the 2nd to the
#'   99.5th percentile of the drawn values, so that a few extreme cells do
#'   not wash out the rest.
#' @examples
#' plot(seis_spectrogram(x, segment = 2), log = TRUE)
#' @export
plot.seis_spectrogram <- function(x, log = FALSE, ylim = NULL, zlim = NULL,
                                  col = grDevices::hcl.colors(128, "viridis"), main = NULL,
                                  xlab = "Time (UTC)", ylab = "Frequency (Hz)", ...) {
  if (!is.logical(log) || length(log) != 1L || is.na(log))
    stop("'log' must be TRUE or FALSE", call. = FALSE)
  f <- x$frequency
  keep <- if (log) f > 0 else rep(TRUE, length(f))
  if (!is.null(ylim)) keep <- keep & f >= min(ylim) & f <= max(ylim)
  if (!any(keep)) stop("'ylim' holds no frequency of the spectrogram", call. = FALSE)
  pixels <- max(200, ceiling(graphics::par("pin")[1] * 150))
  # All columns: no copy of what may be a day's matrix.
  rows <- shrink_rows(if (all(keep)) x$power else x$power[, keep, drop = FALSE], pixels)
  cols <- shrink_rows(t(rows$m), 600)
  z <- 10 * log10(t(cols$m))
  fk <- f[keep]
  fy <- if (length(fk) == 1L) fk else stats::approx(seq_along(fk), fk, cols$index)$y
  tx <- as.numeric(x$time)[rows$index]
  z[!is.finite(z)] <- NA
  if (is.null(zlim)) {
    zlim <- stats::quantile(z, c(0.02, 0.995), na.rm = TRUE, names = FALSE)
    if (!all(is.finite(zlim)) || zlim[1] == zlim[2]) zlim <- range(z, finite = TRUE) + c(-1, 1)
  }
  z <- pmin(pmax(z, zlim[1]), zlim[2])
  yv <- if (log) log10(fy) else fy
  # Groups of nearly equal size: drawn on the regular grid a raster needs.
  regular <- function(v) if (length(v) > 1L) seq(v[1], v[length(v)], length.out = length(v)) else v
  # Seconds after the first segment keep the grid regular in doubles.
  t0 <- tx[1]
  tx <- regular(tx - t0)
  if (!log) yv <- regular(yv)
  if (length(tx) == 1L) tx <- tx + c(-0.25, 0.25) * x$segment
  if (nrow(z) == 1L) z <- rbind(z, z)
  if (is.null(main)) main <- sprintf("%s  %s, %g s segments", x$id, format_time(x$time[1]), x$segment)
  old <- graphics::par(mar = graphics::par("mar") + c(0, 0, 0, 3.5))
  on.exit(graphics::par(old))
  graphics::image(tx, yv, z, zlim = zlim, col = col, xaxt = "n", yaxt = if (log) "n" else "s",
                  xlab = xlab, ylab = ylab, main = main, useRaster = !log,
                  cex.main = 0.95, ...)
  ticks <- pretty(utc_time(t0 + range(tx)))
  span <- diff(range(tx))
  shown <- if (span < 600) "%H:%M:%S" else if (span < 2 * 86400) "%H:%M" else "%m-%d %H:%M"
  graphics::axis(1, at = as.numeric(ticks) - t0, labels = format(ticks, shown, tz = "UTC"))
  if (log) {
    decades <- floor(min(yv)):ceiling(max(yv))
    graphics::axis(2, at = decades, labels = format(10^decades, scientific = FALSE, drop0trailing = TRUE))
    graphics::axis(2, at = log10(outer(2:9, 10^decades)), labels = FALSE, tcl = -0.25)
  }
  graphics::box()
  colour_bar(zlim, col, "dB")
}

# A colour bar in the right margin of the current plot.
colour_bar <- function(zlim, col, label) {
  usr <- graphics::par("usr")
  w <- diff(usr[1:2])
  x0 <- usr[2] + 0.02 * w
  x1 <- usr[2] + 0.05 * w
  y <- seq(usr[3], usr[4], length.out = length(col) + 1)
  graphics::rect(x0, y[-length(y)], x1, y[-1], col = col, border = NA, xpd = TRUE)
  graphics::rect(x0, usr[3], x1, usr[4], xpd = TRUE)
  ticks <- pretty(zlim)
  ticks <- ticks[ticks >= zlim[1] & ticks <= zlim[2]]
  at <- usr[3] + (ticks - zlim[1]) / diff(zlim) * diff(usr[3:4])
  graphics::segments(x1, at, x1 + 0.01 * w, at, xpd = TRUE)
  graphics::text(x1 + 0.015 * w, at, ticks, adj = 0, cex = 0.75, xpd = TRUE)
  graphics::text(x1, usr[4] + 0.03 * diff(usr[3:4]), label, cex = 0.8, xpd = TRUE)
}
