# jfilt and jchar through R's .C interface.

run_jfilt <- function(x, order = 4L, band = "BP", proto = "BU", atten = 30, transition = 0.3,
                      low = 2, high = 10, interval = 0.01, zero_phase = 0L,
                      count = length(x), output = rep(7, length(x))) {
  .C("jfilt", as.single(x), as.integer(count), as.integer(order), as.integer(zero_phase),
     as.character(band), as.character(proto), as.double(atten), as.double(transition),
     as.double(low), as.double(high), as.double(interval), as.single(output),
     NAOK = TRUE, PACKAGE = "tremora")
}

refusal <- function(...) {
  tryCatch({
    run_jfilt(...)
    NA_character_
  }, error = function(e) conditionMessage(e))
}

test_that("the input is left as it was and the output is filtered", {
  x <- as.double(sin(seq_len(200) / 3) + seq_len(200) / 50)
  res <- run_jfilt(x, zero_phase = 1L)
  expect_identical(as.double(res[[1]]), f32(x))
  expect_true(all(is.finite(res[[12]])))
  expect_false(isTRUE(all.equal(as.double(res[[12]]), f32(x))))
})

test_that("the mean is removed in double precision, unrounded", {
  x <- c(1, 2, 2)
  # No sections for order 0: the output is the series less its mean.
  out <- as.double(run_jfilt(x, order = 0L)[[12]])
  expect_identical(out, f32(x - 5 / 3))
  # A mean rounded to single precision first would give other last bits.
  expect_false(identical(out, f32(x - f32(5 / 3))))
})

test_that("a count of 0 reads and writes nothing", {
  res <- run_jfilt(c(1, 2, 3), count = 0L, output = c(7, 8, 9))
  expect_identical(as.double(res[[12]]), c(7, 8, 9))
})

test_that("a constant series gives zeros for every design", {
  for (proto in c("BU", "BE", "C1", "C2")) {
    for (band in c("LP", "HP", "BP", "BR")) {
      out <- as.double(run_jfilt(rep(3.7, 64), order = 5L, band = band, proto = proto,
                                 zero_phase = 1L)[[12]])
      expect_identical(out, rep(0, 64), label = paste(proto, band))
    }
  }
})

test_that("codes longer than two characters act as their first two", {
  x <- as.double(cos(seq_len(100) / 4))
  expect_identical(run_jfilt(x, band = "BPX", proto = "C2Z")[[12]],
                   run_jfilt(x, band = "BP", proto = "C2")[[12]])
})

test_that("each refused design is an R error that names the parameter", {
  cases <- list(
    list(args = list(proto = "bu"), msg = "prototype \"bu\" is not one of BU, BE, C1, C2"),
    list(args = list(band = "B"), msg = "band_type \"B\" is not one of LP, HP, BP, BR"),
    list(args = list(order = 21L), msg = "order = 21 must not exceed 20"),
    list(args = list(interval = 0), msg = "interval = 0 must be positive and finite"),
    list(args = list(band = "LP", high = 60),
         msg = "high_corner = 60 must lie in (0, 50), the Nyquist frequency of interval 0.01"),
    list(args = list(band = "HP", low = NaN),
         msg = "low_corner = NaN must lie in (0, 50), the Nyquist frequency of interval 0.01"),
    list(args = list(low = 10, high = 2), msg = "low_corner = 10 must be below high_corner = 2"),
    list(args = list(proto = "C1", atten = 1), msg = "cheb_atten = 1 must be finite and above 1"),
    list(args = list(proto = "C2", transition = -0.5),
         msg = "cheb_transition = -0.5 must be finite and not below 0"),
    list(args = list(band = "LP", high = 1e-25, interval = 1),
         msg = "the filter cannot be designed in single precision"),
    list(args = list(band = "HP", proto = "BE", order = 8L, low = 0.005),
         msg = paste("the filter is unstable in single precision: a section of the rounded",
                     "design has a pole on or outside the unit circle; raise low_corner to")),
    list(args = list(band = "LP", proto = "C1", order = 4L, high = 0.01),
         msg = "the filter is unstable in single precision"))
  for (case in cases) {
    msg <- do.call(refusal, c(list(x = c(1, 2, 3, 4)), case$args))
    expect_true(startsWith(msg, case$msg), label = msg)
  }
  # an unstable design also says that double precision would do
  expect_match(refusal(c(1, 2, 3, 4), band = "HP", proto = "BU", order = 8L, low = 0.002),
               "or design in double precision", fixed = TRUE)
  # The session goes on, and the next design works.
  expect_length(run_jfilt(c(1, 2, 3, 4))[[12]], 4)
})

test_that("jchar writes its line on standard error", {
  script <- tempfile(fileext = ".R")
  err <- tempfile()
  on.exit(unlink(c(script, err)))
  writeLines(c(paste0(".libPaths(", paste(deparse(.libPaths()), collapse = ""), ")"),
               "invisible(loadNamespace('tremora'))",
               "invisible(.C('jchar', 'BP', 'BU', PACKAGE = 'tremora'))",
               "invisible(.C('jchar', 'B', 'C1', PACKAGE = 'tremora'))",
               "invisible(.C('jchar', 'BPX', 'BE', PACKAGE = 'tremora'))"), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), shQuote(script), stdout = TRUE,
                 stderr = err)
  expect_identical(out, character(0))
  expect_identical(readChar(err, file.size(err), useBytes = TRUE),
                   paste0("DOING FILTER PARMS:ktype=BP kproto=BU\n",
                          "DOING FILTER PARMS:ktype= B kproto=C1\n",
                          "DOING FILTER PARMS:ktype=BPX kproto=BE\n"))
})
