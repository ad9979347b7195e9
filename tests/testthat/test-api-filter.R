filter_trace <- function(n = 3000, dt = 0.01) {
  set.seed(11)
  t <- (seq_len(n) - 1) * dt
  data <- f32(100 + 50 * sin(2 * pi * 0.3 * t) + 20 * sin(2 * pi * 8 * t) +
                 5 * rnorm(n))
  seis_trace(data, dt = dt, start = "2024-01-01 00:00:00", station = "F1", channel = "Z")
}

# band, proto, low, high, order, zero_phase, atten, transition
designs <- data.frame(
  band = c("BP", "LP", "HP", "BR", "BP", "LP", "HP", "BP"),
  proto = c("BU", "BE", "C1", "C2", "C1", "C2", "BU", "BE"),
  low = c(1, 0, 2, 3, 0.5, 0, 0.1, 4),
  high = c(10, 5, 0, 12, 20, 15, 0, 6),
  order = c(4, 6, 3, 5, 2, 8, 1, 7),
  zero_phase = c(TRUE, FALSE, TRUE, FALSE, FALSE, TRUE, FALSE, TRUE),
  atten = c(30, 30, 10, 40, 30, 100, 30, 30),
  transition = c(0.3, 0.3, 0.5, 0.2, 0.3, 0.1, 0.3, 0.3),
  stringsAsFactors = FALSE)

# Calls seis_filter (x given) or filter_sections (x NULL) for a row of designs.
run_design <- function(d, x = NULL) {
  args <- list(band = d$band, proto = d$proto, order = d$order, atten = d$atten,
               transition = d$transition)
  if (d$band != "LP") args$low <- d$low
  if (d$band != "HP") args$high <- d$high
  if (!inherits(x, "seis_trace")) args$dt <- 0.01
  if (is.null(x)) return(do.call(filter_sections, args))
  do.call(seis_filter, c(list(x), args, zero_phase = d$zero_phase))
}

test_that("seis_filter equals a direct call of jfilt bit for bit", {
  x <- filter_trace()
  for (i in seq_len(nrow(designs))) {
    d <- designs[i, ]
    y <- run_design(d, x)
    r <- .C("jfilt", as.single(x$data), length(x$data), as.integer(d$order), as.integer(d$zero_phase),
            d$band, d$proto, d$atten, d$transition, d$low, d$high, x$dt,
            output = single(length(x$data)), PACKAGE = "tremora")
    expect_s3_class(y, "seis_trace")
    expect_identical(y$data, as.double(r$output), info = paste(d, collapse = " "))
    expect_identical(y[c("dt", "n", "start", "station")], x[c("dt", "n", "start", "station")])
    # a plain vector with its dt gives the same numbers
    expect_identical(run_design(d, x$data), y$data)
  }
})

test_that("sos_apply of filter_sections on the mean-removed series agrees with seis_filter", {
  x <- filter_trace()
  centred <- f32(x$data - mean(x$data))
  for (i in seq_len(nrow(designs))) {
    d <- designs[i, ]
    sos <- run_design(d)
    y <- run_design(d, x)$data
    z <- sos_apply(centred, sos, zero_phase = d$zero_phase)
    expect_lt(max(abs(z - y)), 1e-5 * max(abs(y)))
  }
})

test_that("filter_sections returns one row per section with a0 = 1", {
  # a Butterworth prototype has a section per pole pair and one for the odd
  # pole; band-pass and band-reject designs split each pair in two
  cases <- data.frame(band = c("LP", "LP", "HP", "BP", "BP", "BR"),
                      order = c(4, 5, 1, 4, 5, 3), rows = c(2, 3, 1, 4, 5, 3))
  for (i in seq_len(nrow(cases))) {
    s <- filter_sections(cases$band[i], "BU", low = 1, high = 10, order = cases$order[i],
                         dt = 0.01)
    expect_identical(dim(s), c(as.integer(cases$rows[i]), 6L))
    expect_identical(colnames(s), c("b0", "b1", "b2", "a0", "a1", "a2"))
    expect_identical(unname(s[, "a0"]), rep(1, cases$rows[i]))
    expect_identical(as.vector(s), f32(s))   # single-precision values
  }
})

test_that("a Butterworth design is 3 dB down at its corners", {
  cases <- list(list("LP", high = 5), list("HP", low = 2), list("BP", low = 1, high = 10),
                list("BR", low = 3, high = 12), list("LP", high = 40))
  for (cs in cases) {
    for (order in c(1, 4, 7)) {
      # The sections are single precision; their rounding moves the corner
      # magnitude by up to some 1e-6 here (more for poles closer to z = 1).
      r <- do.call(filter_response, c(cs, proto = "BU", order = order, dt = 0.01))
      at <- r$frequency %in% r$corners
      expect_identical(sum(at), length(r$corners))
      expect_lt(max(abs(r$magnitude[at] / sqrt(0.5) - 1)), 1e-5)
      z <- do.call(filter_response, c(cs, proto = "BU", order = order, dt = 0.01,
                                      zero_phase = TRUE))
      expect_lt(max(abs(z$magnitude[at] / 0.5 - 1)), 2e-5)
      expect_identical(z$phase, rep(0, length(z$phase)))
    }
  }
})

test_that("filter_response agrees with the steady-state response of the cascade", {
  dt <- 0.01
  t <- (0:19999) * dt
  r <- filter_response("BP", "C1", low = 1, high = 8, order = 3, dt = dt,
                       frequency = c(0.5, 1, 3, 8, 15))
  for (j in seq_along(r$frequency)) {
    w <- 2 * pi * r$frequency[j]
    y <- sos_apply(sin(w * t), r$sos)
    tail <- 10001:20000
    fit <- lm.fit(cbind(sin(w * t[tail]), cos(w * t[tail])), y[tail])$coefficients
    h <- complex(real = fit[[1]], imaginary = fit[[2]])
    expect_equal(Mod(h), r$magnitude[j], tolerance = 1e-4)
    expect_equal(Mod(h - r$magnitude[j] * exp(1i * r$phase[j])), 0, tolerance = 1e-4)
  }
})

test_that("filter_response objects print and plot", {
  r <- filter_response("BP", "BU", low = 1, high = 10, dt = 0.01)
  expect_s3_class(r, "filter_response")
  expect_true(all(c(1, 10) %in% r$frequency))
  expect_match(capture.output(print(r)), "Butterworth band-pass 1-10 Hz, order 4", fixed = TRUE)
  pdf(NULL)
  on.exit(dev.off())
  expect_null(plot(r))
  expect_identical(par("xlog"), TRUE)
})

test_that("sos_apply runs the cascade as the recursion defines it", {
  # one section b = (0.5, 0.25, 0.125), a = (1, -0.5, 0.25) on an impulse
  sec <- rbind(c(0.5, 0.25, 0.125, 1, -0.5, 0.25))
  expect_identical(sos_apply(c(1, 0, 0, 0, 0, 0), sec),
                   c(0.5, 0.5, 0.25, 0, -1 / 16, -1 / 32))
  # a0 other than 1 divides the row
  expect_identical(sos_apply(c(1, 0, 0, 0, 0, 0), 4 * sec), sos_apply(c(1, 0, 0, 0, 0, 0), sec))
  # the backward pass starts from rest at the last sample
  expect_identical(sos_apply(c(0, 0, 1, 0, 0), rbind(c(0.5, 0.5, 0, 1, 0, 0)), zero_phase = TRUE),
                   c(0, 0.25, 0.5, 0.25, 0))
  # two sections against R's own recursive filter, to single precision
  set.seed(5)
  x <- rnorm(500)
  sos <- rbind(c(0.2, 0.4, 0.2, 1, -0.6, 0.3), c(1, -1, 0, 1, -0.9, 0))
  ref <- x
  for (k in 1:2) {
    # numerator from rest, then the feedback
    w <- stats::filter(c(0, 0, ref), sos[k, 1:3], method = "convolution", sides = 1)[-(1:2)]
    ref <- as.numeric(stats::filter(w, -sos[k, 5:6], method = "recursive"))
  }
  expect_lt(max(abs(sos_apply(x, sos) - ref)), 1e-5)
  tr <- filter_trace(100)
  expect_s3_class(sos_apply(tr, sos), "seis_trace")
})

test_that("bad filter arguments give errors that name the argument", {
  x <- filter_trace(200)
  v <- x$data
  sos <- filter_sections("LP", high = 5, dt = 0.01)
  cases <- list(
    list(quote(seis_filter("a", low = 1, high = 5, dt = 0.01)), "'x'"),
    list(quote(seis_filter(c(v, NA), low = 1, high = 5, dt = 0.01)), "'x'"),
    list(quote(seis_filter(c(v, 1e39), low = 1, high = 5, dt = 0.01)), "'x'"),
    list(quote(seis_filter(x, band = "XX", low = 1, high = 5)), "'band'"),
    list(quote(seis_filter(x, band = "bp", low = 1, high = 5)), "'band'"),
    list(quote(seis_filter(x, proto = "B", low = 1, high = 5)), "'proto'"),
    list(quote(seis_filter(x, low = 1, high = 5, order = 0)), "'order'"),
    list(quote(seis_filter(x, low = 1, high = 5, order = 21)), "'order'"),
    list(quote(seis_filter(x, low = 1, high = 5, order = 2.5)), "'order'"),
    list(quote(seis_filter(x, high = 5)), "'low'"),
    list(quote(seis_filter(x, low = 1)), "'high'"),
    list(quote(seis_filter(x, "HP")), "'low'"),
    list(quote(seis_filter(x, low = -1, high = 5)), "'low'"),
    list(quote(seis_filter(x, low = 1, high = 50)), "'high'"),
    list(quote(seis_filter(x, low = 1, high = NA)), "'high'"),
    list(quote(seis_filter(x, low = 6, high = 5)), "'low'"),
    list(quote(seis_filter(x, low = 1, high = 5, zero_phase = NA)), "'zero_phase'"),
    list(quote(seis_filter(x, proto = "C1", low = 1, high = 5, atten = 1)), "'atten'"),
    list(quote(seis_filter(x, proto = "C2", low = 1, high = 5, transition = -0.1)),
         "'transition'"),
    list(quote(seis_filter(v, low = 1, high = 5)), "'dt'"),
    list(quote(seis_filter(v, low = 1, high = 5, dt = 0)), "'dt'"),
    list(quote(seis_filter(x, low = 1, high = 5, dt = 0.02)), "'dt'"),
    list(quote(filter_sections("LP", high = 5)), "'dt'"),
    list(quote(filter_sections("BR", low = 1, dt = 0.01)), "'high'"),
    list(quote(filter_response("LP", high = 5, dt = 0.01, frequency = 60)), "'frequency'"),
    list(quote(filter_response("LP", high = 5, dt = 0.01, n = 1)), "'n'"),
    list(quote(sos_apply(v, sos[, 1:5])), "'sos'"),
    list(quote(sos_apply(v, rbind(c(1, 0, 0, 0, 0, 0)))), "'sos'"),
    list(quote(sos_apply(v, rbind(c(1, NA, 0, 1, 0, 0)))), "'sos'"),
    list(quote(sos_apply(v, sos[rep(1, 41), ])), "'sos'"),
    list(quote(sos_apply(v, sos, zero_phase = "yes")), "'zero_phase'"))
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
  # low and high are not read by the band types that ignore them
  expect_silent(seis_filter(x, "LP", low = NA, high = 5))
  expect_silent(seis_filter(x, "HP", low = 5, high = "ignored"))
})
