# The processing steps against references of their own: lm() for the
# trend, the taper's closed forms, sample indices counted by hand, and
# traces cut apart and joined again.

grid_trace <- function(data, dt, start = "2026-11-03 14:22:05.25", channel = "HHZ",
                       station = "TRM01") {
  seis_trace(data, dt = dt, start = start, network = "XX", station = station,
             channel = channel)
}

# Seconds since 1970 of a trace's start.
secs <- function(x) as.numeric(x$start)

test_that("seis_window keeps the first sample at or after from and the last at or before to", {
  one <- grid_trace(0:10, dt = 1, start = "2024-01-01 00:00:00")
  hundred <- grid_trace(0:999, dt = 0.01)
  t0 <- secs(hundred)
  cases <- list(
    # trace, from, to, first and last sample kept (counted from 0)
    list(one, 0, 10, 0, 10),
    list(one, 2, 7, 2, 7),
    list(one, 2.5, 7.5, 3, 7),
    list(one, 2.0000001, 6.9999999, 2, 7),   # within half a microsecond: on the sample
    list(one, 2.000001, 6.999999, 3, 6),     # a microsecond after: the next sample
    list(one, -5, 100, 0, 10),
    list(one, NULL, 4, 0, 4),
    list(one, 6, NULL, 6, 10),
    list(one, one$start + 3, one$start + 3, 3, 3),
    list(hundred, 1.23, 4.56, 123, 456),
    list(hundred, 1.2345, 4.5678, 124, 456),
    list(hundred, 0.005, 0.015, 1, 1),
    list(hundred, hundred$start + 9.99, NULL, 999, 999),
    list(hundred, .POSIXct(t0 + 0.07, tz = "UTC"), .POSIXct(t0 + 0.93, tz = "UTC"), 7, 93))
  for (case in cases) {
    x <- case[[1]]
    w <- seis_window(x, case[[2]], case[[3]])
    label <- paste(format(case[[2]]), format(case[[3]]), x$dt)
    expect_identical(w$data, x$data[(case[[4]] + 1):(case[[5]] + 1)], info = label)
    expect_lt(abs(secs(w) - (secs(x) + case[[4]] * x$dt)), 5e-7, label = label)
    expect_equal(secs(w), round(secs(w) * 1e6) / 1e6, info = label)
    expect_length(w$processing, 1L)
    expect_match(w$processing, "^seis_window\\(from = ")
  }
})

test_that("seis_window refuses windows outside a trace and drops such traces of a stream", {
  x <- grid_trace(0:199, dt = 0.1)
  expect_error(seis_window(x, 20, 30), "holds no sample of trace XX.TRM01..HHZ")
  expect_error(seis_window(x, 5, 4), "'to' .* lies before 'from'")
  expect_error(seis_window(x, "a"), "'from'")
  expect_error(seis_window(x, to = c(1, 2)), "'to'")
  expect_error(seis_window(x$data, 1, 2), "'x' must be a seis_trace or a seis_stream")
  late <- grid_trace(0:99, dt = 0.1, start = "2026-11-03 14:22:25.25", channel = "HHN")
  s <- c(x, late)
  # Seconds count from the earliest start of the stream.
  w <- seis_window(s, 15, 25)
  expect_length(w, 2L)
  expect_identical(w[[1]]$data, x$data[151:length(x$data)])
  expect_identical(w[[2]]$data, late$data[1:51])
  w <- seis_window(s, 22)
  expect_length(w, 1L)
  expect_identical(w[[1]]$channel, "HHN")
  expect_warning(e <- seis_window(s, 100, 200), "no sample of any trace")
  expect_s3_class(e, "seis_stream")
  expect_length(e, 0L)
})

test_that("seis_detrend agrees with lm() and stays exact for long traces with large offsets", {
  cases <- list(
    # n, offset, slope, noise amplitude, NA positions
    list(2, 0, 1, 0, integer()),
    list(3, 5, -2, 1, integer()),
    list(1000, 0, 0.01, 1, integer()),
    list(1001, 1e6, 3, 50, integer()),
    list(50000, 1e9, -1e-3, 1, integer()),
    list(5000, 2e4, 0.5, 10, c(1L, 17L, 4000L:4100L)))
  set.seed(20261103)
  for (case in cases) {
    n <- case[[1]]
    i <- seq_len(n)
    y <- case[[2]] + case[[3]] * i + case[[4]] * sin(i * 0.37) + case[[4]] * rnorm(n)
    y[case[[5]]] <- NA
    x <- grid_trace(y, dt = 0.01)
    r <- seis_detrend(x)$data
    time <- (i - 1) * 0.01
    # lm() gets the offset taken off (exactly: the samples lie within a
    # factor of 2 of it), as its QR steps lose digits to a large one; the
    # residuals do not depend on it.  The bound allows an ulp of the
    # samples for us and lm()'s own rounding of the rest (checked against
    # exact rational arithmetic, ours is the closer of the two).
    fit <- lm(I(y - case[[2]]) ~ time, na.action = na.exclude)
    expect_lt(max(abs(r - unname(residuals(fit))), na.rm = TRUE),
              1e-15 * max(abs(y), na.rm = TRUE) + 1e-13 * max(abs(y - case[[2]]), na.rm = TRUE) +
                1e-12, label = paste("n =", n))
    expect_identical(is.na(r), is.na(y))
    expect_equal(seis_detrend(x, "constant")$data, y - mean(y, na.rm = TRUE))
  }
  # An exact line of two million samples on an offset of 1e9: what is left
  # is rounding of the samples themselves (an ulp of 1e9 is 1.2e-7).
  n <- 2e6
  y <- 1e9 + 0.5 * seq_len(n)
  r <- seis_detrend(grid_trace(y, dt = 0.01))$data
  expect_lt(max(abs(r)), 1e-6)
  expect_equal(seis_detrend(grid_trace(7, dt = 1))$data, 0)
})

test_that("seis_demean and seis_detrend record their step and check their arguments", {
  x <- grid_trace(c(1, 2, NA, 4), dt = 1)
  d <- seis_demean(x)
  expect_identical(d$data, c(1, 2, NA, 4) - 7 / 3)
  expect_identical(d$processing, "seis_demean()")
  expect_identical(seis_detrend(d)$processing, c("seis_demean()", "seis_detrend(type = \"linear\")"))
  expect_error(seis_detrend(x, "quadratic"), "'type' must be one of \"linear\", \"constant\"")
  expect_error(seis_demean(grid_trace(numeric(), dt = 1)), "has 0 samples")
  expect_error(seis_demean(grid_trace(c(NA_real_, NA_real_), dt = 1)), "only NA")
  expect_error(seis_detrend(grid_trace(c(1, Inf), dt = 1)), "infinite")
})

test_that("seis_taper follows the closed forms at both ends", {
  cases <- list(
    # n, fraction, type
    list(100, 0.1, "hann"), list(100, 0.1, "cosine"), list(101, 0.5, "hann"),
    list(100, 0.5, "cosine"), list(37, 0.2, "hann"), list(10, 0, "hann"),
    list(10, 0.05, "cosine"))
  for (case in cases) {
    n <- case[[1]]
    m <- floor(case[[2]] * n)
    k <- 0:(m - 1)
    w <- rep(1, n)
    if (m > 0) {
      # The same shapes written as the raised cosine and the quarter cosine.
      ramp <- if (case[[3]] == "hann") (1 - cos(pi * k / m)) / 2 else cos(pi / 2 * (1 - k / m))
      w[k + 1] <- w[k + 1] * ramp
      w[n - k] <- w[n - k] * ramp
    }
    y <- seq_len(n) + 10
    x <- seis_taper(grid_trace(y, dt = 0.5), case[[2]], case[[3]])
    expect_equal(x$data, y * w, tolerance = 1e-14, info = paste(case, collapse = " "))
    expect_identical(x$processing, sprintf("seis_taper(fraction = %s, type = \"%s\")",
                                           format(case[[2]]), case[[3]]))
  }
  x <- seis_taper(grid_trace(c(5, NA, 5, 5, 5, 5, 5, 5, 5, 5), dt = 1), 0.3)
  expect_true(is.na(x$data[2]))
  expect_identical(x$data[1], 0)
  for (bad in list(-0.1, 0.6, NA, "a", c(0.1, 0.2)))
    expect_error(seis_taper(grid_trace(1:10, dt = 1), bad), "'fraction'")
  expect_error(seis_taper(grid_trace(1:10, dt = 1), type = "hamming"), "'type'")
})

test_that("seis_decimate keeps the start, the pass band and the mean, and takes out what would alias", {
  dt <- 0.01
  n <- 12000
  time <- (seq_len(n) - 1) * dt
  for (factor in c(2, 4, 5)) {
    nyquist <- 1 / (2 * factor * dt)
    low <- 0.3 * nyquist            # well inside the pass band
    high <- 1.15 * nyquist          # above the new Nyquist frequency: would alias
    y <- 1000 + 50 * sin(2 * pi * low * time) + 50 * sin(2 * pi * high * time)
    x <- grid_trace(y, dt = dt)
    d <- seis_decimate(x, factor)
    expect_identical(d$start, x$start)
    expect_equal(d$dt, dt * factor)
    expect_length(d$data, ceiling(n / factor))
    keep <- seq(1, n, by = factor)
    # Away from the transients at the ends the low tone and the mean pass
    # within the ripple (0.03 dB is 0.35 %), the high one is gone (-80 dB).
    mid <- keep > n * 0.2 & keep < n * 0.8
    want <- 1000 + 50 * sin(2 * pi * low * time[keep])
    expect_lt(max(abs(d$data[mid] - want[mid])), 50 * 0.0035 + 1000 * 0.0025,
              label = paste("factor", factor))
    expect_match(d$processing, sprintf("seis_decimate(factor = %d, anti_alias = \"Chebyshev I low-pass %s Hz, order 12, zero phase, -80 dB at %s Hz\")",
                                       factor, format(0.8 * nyquist), format(nyquist)),
                 fixed = TRUE)
  }
  s <- seis_decimate(c(grid_trace(1:100, dt = 0.01), grid_trace(1:100, dt = 0.02, channel = "BHZ")), 2)
  expect_identical(vapply(s, function(tr) tr$dt, 0), c(0.02, 0.04))
  x <- grid_trace(1:100, dt = 0.01)
  for (bad in list(1, 2.5, 0, -3, NA, "2", c(2, 3)))
    expect_error(seis_decimate(x, bad), "'factor' must be a whole number of 2 or more")
  expect_error(seis_decimate(x), "'factor' is missing")
  x$data[5] <- NA
  expect_error(seis_decimate(x, 2), "NA samples")
})

test_that("seis_merge joins split and overlapping copies of a trace back into the original", {
  set.seed(7)
  for (dt in c(1, 0.01)) {
    x <- grid_trace(round(rnorm(1000) * 100), dt = dt)
    piece <- function(i, j) seis_window(x, (i - 1) * dt, (j - 1) * dt)
    layouts <- list(
      list(c(1, 300), c(301, 700), c(701, 1000)),
      list(c(701, 1000), c(1, 300), c(301, 700)),      # out of order
      list(c(1, 400), c(300, 800), c(750, 1000)),      # overlaps
      list(c(1, 1000), c(200, 300)),                   # one inside the other
      list(c(1, 500), c(1, 500), c(501, 1000)))        # a duplicate
    for (layout in layouts) {
      s <- do.call(c, lapply(layout, function(r) piece(r[1], r[2])))
      m <- seis_merge(s)
      label <- paste(dt, paste(unlist(layout), collapse = " "))
      expect_length(m, 1L)
      expect_identical(m[[1]]$data, x$data, info = label)
      expect_identical(m[[1]]$start, x$start, info = label)
      expect_identical(m[[1]]$processing[2],
                       "seis_merge(fill = NA, tolerance = 0.5, overlap = \"error\")")
    }
  }
})

test_that("seis_merge fills gaps, keeps ids apart and refuses disagreeing overlaps", {
  x <- grid_trace(as.double(1:100), dt = 0.5)
  a <- seis_window(x, 0, 19.5)       # samples 1..40
  b <- seis_window(x, 25, 49.5)      # samples 51..100
  gap <- 41:50
  expect_identical(seis_merge(c(a, b))[[1]]$data, replace(x$data, gap, NA))
  expect_identical(seis_merge(c(a, b), fill = 0)[[1]]$data, replace(x$data, gap, 0))
  # The samples are 1:100, so the straight line across the gap gives them back.
  expect_equal(seis_merge(c(a, b), fill = "interpolate")[[1]]$data, x$data)
  z <- x
  z$data <- (1:100)^2
  expect_equal(seis_merge(c(seis_window(z, 0, 19.5), seis_window(z, 25, 49.5)),
                          fill = "interpolate")[[1]]$data[gap],
               approx(c(40, 51), c(40, 51)^2, xout = gap)$y)
  # A copy with the gap as NA takes the samples of a copy that has them.
  filled <- seis_merge(c(seis_merge(c(a, b))[[1]], seis_window(x, 15, 30)))
  expect_identical(filled[[1]]$data, x$data)
  # Other ids and other rates stay apart, in the order of their first trace.
  other <- x
  other$channel <- "HHN"
  slow <- seis_decimate(x, 2)
  m <- seis_merge(c(a, other, b, slow))
  expect_identical(vapply(m, trace_id, ""), c("XX.TRM01..HHZ", "XX.TRM01..HHN", "XX.TRM01..HHZ"))
  expect_identical(vapply(m, function(tr) tr$dt, 0), c(0.5, 0.5, 1))
  # Disagreeing overlaps.
  bad <- seis_window(x, 10, 30)
  bad$data[5] <- -1
  expect_error(seis_merge(c(a, bad)), "XX.TRM01..HHZ: overlapping samples disagree at 2026-11-03 14:22:17.250 UTC")
  kept <- seis_merge(c(a, bad, b), overlap = "keep")
  expect_length(kept, 2L)
  expect_identical(kept[[1]]$data, replace(x$data, gap, NA))
  expect_identical(kept[[2]]$data, bad$data)
  # A start off the grid: merged onto the nearest sample, or kept apart.
  shifted <- b
  shifted$start <- shifted$start + 0.3 * 0.5
  expect_identical(seis_merge(c(a, shifted))[[1]]$data, replace(x$data, gap, NA))
  expect_warning(m <- seis_merge(c(a, shifted), tolerance = 0.1), "off the grid")
  expect_length(m, 2L)
  # tolerance = 0 still finds a start on the grid through its rounding.
  expect_length(seis_merge(c(a, b), tolerance = 0), 1L)
  expect_error(seis_merge(c(a, b), fill = "linear"), "'fill'")
  expect_error(seis_merge(c(a, b), tolerance = 0.7), "'tolerance'")
  expect_error(seis_merge(c(a, b), overlap = "drop"), "'overlap'")
  expect_error(seis_merge(list(a, b)), "'s' must be a seis_trace or a seis_stream")
})

test_that("window, head and tail cut a trace as they cut a time series", {
  x <- grid_trace(as.double(1:100), dt = 0.5)
  t0 <- secs(x)
  cases <- list(
    list(window(x, 10, 20), 21:41, "window(start = "),
    list(window(x, start = "2026-11-03T14:22:15.25Z"), 21:100, "window(start = "),
    list(window(x, end = x$start + 1), 1:3, "window(start = NULL, end = "),
    list(head(x), 1:6, "head(n = 6)"), list(head(x, 3), 1:3, "head(n = 3)"),
    list(head(x, -97), 1:3, "head(n = -97)"), list(head(x, 500), 1:100, "head(n = 500)"),
    list(tail(x), 95:100, "tail(n = 6)"), list(tail(x, -98), 99:100, "tail(n = -98)"),
    list(tail(x, 0), integer(), "tail(n = 0)"))
  for (cs in cases) {
    y <- cs[[1]]
    info <- cs[[3]]
    expect_s3_class(y, "seis_trace")
    expect_identical(y$data, as.double(cs[[2]]), info = info)
    if (length(cs[[2]])) expect_identical(secs(y), t0 + (cs[[2]][1] - 1) * 0.5, info = info)
    expect_match(y$processing, cs[[3]], fixed = TRUE, all = FALSE, info = info)
  }
  s <- window(c(x, x), 10, 20)
  expect_s3_class(s, "seis_stream")
  expect_identical(s[[2]]$data, as.double(21:41))
  expect_error(window(x, 10, 20, extend = TRUE), "^window\\(\\) on a seis_trace takes no 'extend'")
  expect_error(window(x, 20, 10), "^'end' .* lies before 'start'")
  expect_error(head(x, 1.5), "^'n' must be one whole number")
  expect_error(tail(x, NA), "^'n' must be one whole number")
})

test_that("seis_gaps lists gaps and overlaps as counted by hand", {
  x <- grid_trace(as.double(1:100), dt = 0.5)
  t <- function(i) x$start + (i - 1) * 0.5         # time of sample i
  piece <- function(i, j) seis_window(x, (i - 1) * 0.5, (j - 1) * 0.5)
  other <- piece(1, 100)
  other$station <- "TRM02"
  s <- c(piece(1, 40), piece(51, 70), piece(61, 80), piece(66, 70), piece(81, 100), other)
  g <- seis_gaps(s)
  # Last sample before, first sample after, the time missing (or covered
  # twice: samples 61-70 and 66-70) with each sample standing for 0.5 s, the
  # samples missing (or covered twice).
  want <- data.frame(id = "XX.TRM01..HHZ",
                     start = c(t(40), t(70), t(80)),
                     end = c(t(51), t(61), t(66)),
                     duration = c(5, -5, -2.5),
                     samples = c(10, -10, -5), stringsAsFactors = FALSE)
  expect_s3_class(g, "seis_gaps")
  expect_equal(as.data.frame(unclass(g), stringsAsFactors = FALSE), want)
  out <- capture.output(print(g))
  expect_match(out[2], "2026-11-03 14:22:24.750 2026-11-03 14:22:30.250", fixed = TRUE)
  expect_identical(nrow(seis_gaps(c(piece(1, 40), piece(41, 100)))), 0L)
  expect_identical(capture.output(print(seis_gaps(x))), "no gaps or overlaps")
  # 100 Hz far from 1970: a last sample at 10 s and a first at 11.02 s miss
  # 1.01 s, 101 samples; printed to the millisecond without float noise.
  y <- grid_trace(as.double(1:2000), dt = 0.01, start = "2026-11-03 14:22:05.25")
  g <- seis_gaps(c(seis_window(y, 0, 10), seis_window(y, 11.02, 19)))
  expect_identical(g$duration, 1.01)
  expect_identical(g$samples, 101)
  out <- paste(capture.output(print(g)), collapse = " ")
  expect_match(out, "14:22:15.250 2026-11-03 14:22:16.270 +1.010 .*101$")
  expect_false(grepl("0999|0000001", out))
})

test_that("every step runs on a stream, trace by trace, and keeps what the stream records", {
  x <- grid_trace(sin(1:2000 / 9) * 100 + 1:2000, dt = 0.01)
  y <- grid_trace(cos(1:1000 / 5) * 10, dt = 0.02, channel = "HHN")
  s <- c(x, y)
  attr(s, "failed") <- data.frame(file = "broken.sac", reason = "too short",
                                  stringsAsFactors = FALSE)
  steps <- list(
    function(v) seis_window(v, 1, 15), seis_demean, seis_detrend,
    function(v) seis_taper(v, 0.1, "cosine"), function(v) seis_decimate(v, 2))
  for (step in steps) {
    out <- step(s)
    expect_s3_class(out, "seis_stream")
    expect_identical(attr(out, "failed"), attr(s, "failed"))
    expect_length(out, 2L)
    # The same as the step on each trace alone.
    expect_identical(out[[1]], step(x))
    expect_identical(out[[2]], step(y))
  }
  merged <- seis_merge(s)
  expect_identical(attr(merged, "failed"), attr(s, "failed"))
  bad <- c(x, grid_trace(rep(NA_real_, 10), dt = 0.01, channel = "HHE"))
  expect_error(seis_detrend(bad), "XX.TRM01..HHE holds only NA samples")
})

test_that("seis_merge joining pieces once gives what joining trace by trace gave", {
  # The join-by-join form it replaced, as the oracle.
  one_by_one <- function(traces, fill, tolerance, overlap) {
    runs <- list()
    for (tr in traces) {
      placed <- FALSE
      for (r in seq_along(runs)) {
        joined <- join_trace(runs[[r]], tr, fill, tolerance, overlap)
        if (is.list(joined)) {
          runs[[r]] <- joined
          placed <- TRUE
          break
        }
      }
      if (!placed) runs[[length(runs) + 1L]] <- tr
    }
    lapply(runs, function(r) list(r$data, as.numeric(r$start)))
  }
  piece <- function(from, n, dt = 0.5, shift = 0, value = NULL) {
    d <- if (is.null(value)) from + seq_len(n) * 1.5 else rep(value, n)
    grid_trace(d, dt, start = as.POSIXct("2026-11-03 14:22:05", tz = "UTC") + from * dt + shift)
  }
  with_na <- piece(10, 6)
  with_na$data[2:3] <- NA
  cases <- list(
    gaps = list(piece(0, 10), piece(12, 5), piece(20, 3), piece(30, 8)),
    abutting = list(piece(0, 4), piece(4, 4), piece(8, 4)),
    overlap_agreeing = list(piece(0, 10), piece(8, 6), piece(16, 2)),
    overlap_na = list(piece(0, 12), with_na, piece(20, 2)),
    inside = list(piece(0, 20), piece(5, 3), piece(25, 2)),
    off_grid = list(piece(0, 5), piece(7, 3, shift = 0.2), piece(9, 2)),
    empty = list(piece(0, 5), piece(8, 0), piece(9, 3)),
    disagree_keep = list(piece(0, 5), piece(3, 4, value = 99), piece(10, 2)))
  for (nm in names(cases)) for (fill in list(NA, 7, "interpolate")) {
    s <- do.call(c, cases[[nm]])
    got <- suppressWarnings(seis_merge(s, fill = fill, overlap = "keep"))
    want <- one_by_one(cases[[nm]], if (is.character(fill)) fill else as.double(fill), 0.5, "keep")
    expect_identical(lapply(unclass(got), function(r) list(r$data, as.numeric(r$start))), want,
                     info = paste(nm, fill))
  }
})

test_that("seis_decimate's compiled step gives the R form's bits, errors and history", {
  set.seed(8)
  long <- grid_trace(cumsum(rnorm(70001)) + 1e5, 0.01)
  traces <- list(
    long = long,
    short = grid_trace(c(3, 1, 4, 1, 5), 0.05),
    one = grid_trace(2.5, 0.01),
    # around the shortest series the cascade pipelines
    below_blocks = grid_trace(sin(1:191) + 0.5, 0.01),
    at_blocks = grid_trace(sin(1:192) + 0.5, 0.01),
    above_blocks = grid_trace(sin(1:193) + 0.5, 0.01),
    # raw counts: whole numbers, summed as integers for the mean
    counts = grid_trace(round(rnorm(30001) * 300) + 1e6, 0.01),
    counts_at_limit = grid_trace(c(2^31, -2^31, 2^31 - 1, 2^31, 7, 2^31), 0.01),
    counts_then_fractions = grid_trace(c(round(rnorm(5000) * 50), rnorm(5001)), 0.01),
    offset_1e9 = grid_trace(1e9 + rnorm(20001), 0.01),
    near_zero_mean = grid_trace(rnorm(20001) * 1e4 + 1e-3, 0.01),
    # a sum beyond the doubles takes R's own mean
    huge = grid_trace(c(1e308, 1e308, -1e308, 5, 7), 0.01))
  for (nm in names(traces)) for (f in c(2L, 3L, 5L, 8L, 13L, 16L)) {
    tr <- traces[[nm]]
    got <- seis_decimate(tr, f)
    want <- decimate_in_r(tr, f)
    expect_identical(got$data, want$data, info = paste(nm, f))
    expect_identical(got$dt, want$dt)
    expect_identical(got$processing, want$processing)
  }
  # Long enough for the pages to fault in on a second thread.
  day_piece <- grid_trace(round(cumsum(rnorm(600001)) * 10), 0.01)
  want <- decimate_in_r(day_piece, 4L)$data
  for (threads in 1:2) {
    old <- tremora_threads(threads)
    got <- seis_decimate(day_piece, 4)$data
    tremora_threads(old)
    expect_identical(got, want, info = paste(threads, "threads"))
  }
  bad <- long
  bad$data[c(5, 100)] <- c(Inf, NA)
  expect_error(seis_decimate(bad, 2), "holds NA samples")
  bad$data[100] <- 0
  expect_error(seis_decimate(bad, 2), "NaN or infinite")
  expect_error(seis_decimate(grid_trace(numeric(0), 0.01), 2), "0 samples")
})

test_that("seis_merge: a trace without samples after a gap adds nothing", {
  a <- grid_trace(c(1, 2, 3), 1)
  b <- grid_trace(numeric(0), 1, start = "2026-11-03 14:22:15.25")
  for (fill in list(NA, 0, "interpolate")) {
    m <- seis_merge(c(a, b), fill = fill)
    expect_length(m, 1L)
    expect_identical(m[[1]]$data, c(1, 2, 3))
  }
})
