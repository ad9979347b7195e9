test_that("read_seis gives the trace of a SAC file", {
  f <- sac_fixture(tempfile(fileext = ".sac"), data = c(1.5, -2.25, 3.1, 0),
                   delta = 0.025, scale = 2.5, kstnm = "ABCD", kcmpnm = "BHE")
  x <- read_seis(f)
  expect_s3_class(x, "seis_trace")
  expect_identical(x$data, f32(c(1.5, -2.25, 3.1, 0)))
  expect_identical(x$dt, f32(0.025))
  expect_identical(length(x$data), 4L)
  expect_identical(x$station, "ABCD")
  expect_identical(x$channel, "BHE")
  expect_identical(x$file, f)
  expect_identical(x$format, "sac")
  expect_identical(attr(x$start, "tzone"), "UTC")
})

test_that("read_seis gives the trace of a SEG-Y file, scaled", {
  f <- segy_fixture(tempfile(fileext = ".segy"), counts = c(8L, -4L, 1000000L),
                    gain = 2L, scale = 0.5)
  x <- read_seis(f, format = "segy")
  expect_identical(x$data, c(2, -1, 250000))
  expect_identical(x$dt, f32(0.02))
  expect_identical(x$station, "SEG1")
  expect_identical(x$channel, "BHN")
  expect_identical(x$format, "segy")
  expect_identical(x$start, utc("2023-12-31 23:59:58.750"))
})

test_that("undefined SAC names read as empty", {
  f <- sac_fixture(tempfile(), data = 1:3, kstnm = "-12345", kcmpnm = "-12345")
  x <- read_seis(f)
  expect_identical(c(x$station, x$channel), c("", ""))
})

test_that("start times roll over day and year boundaries, leap years included", {
  cases <- list(
    list(time = c(2024, 60, 23, 59, 59, 500), start = "2024-02-29 23:59:59.5"),
    list(time = c(2023, 60, 0, 0, 0, 0), start = "2023-03-01 00:00:00"),
    list(time = c(2024, 366, 12, 30, 15, 250), start = "2024-12-31 12:30:15.25"),
    list(time = c(2023, 366, 0, 0, 1, 0), start = "2024-01-01 00:00:01"),
    list(time = c(2000, 60, 24, 0, 0, 0), start = "2000-03-01 00:00:00"),
    list(time = c(1900, 60, 6, 0, 0, 0), start = "1900-03-01 06:00:00"),
    list(time = c(2021, 1, 0, 0, 0, 999), start = "2021-01-01 00:00:00.999"),
    list(time = c(0, 60, 0, 0, 0, 0), start = "0000-02-29 00:00:00"))
  for (cs in cases) {
    f <- sac_fixture(tempfile(), data = 0, time = cs$time)
    expect_equal(as.numeric(read_seis(f)$start), as.numeric(utc(cs$start)),
                 tolerance = 0, info = cs$start)
  }
  # the last sample of a trace that starts before midnight lies after it
  f <- sac_fixture(tempfile(), data = numeric(1001), delta = 0.01,
                   time = c(2024, 60, 23, 59, 55, 0))
  s <- summary(read_seis(f))
  expect_equal(as.numeric(s$end), as.numeric(utc("2024-03-01 00:00:05")),
               tolerance = 1e-6)
})

test_that("several files give a stream of traces, one format each or for all", {
  a <- sac_fixture(tempfile(), data = 1:2)
  b <- segy_fixture(tempfile(), counts = 1:3)
  x <- read_seis(c(a, b), format = c("sac", "segy"))
  expect_s3_class(x, "seis_stream")
  expect_length(x, 2)
  expect_identical(vapply(x, `[[`, "", "file"), c(a, b))
  expect_identical(lengths(lapply(x, `[[`, "data")), c(2L, 3L))
  y <- read_seis(c(a, a))
  expect_identical(y[[1]]$data, y[[2]]$data)
})

test_that("a truncated file warns with the file name and the sample counts", {
  f <- sac_fixture(tempfile(), data = 1:3, npts = 10)
  expect_warning(x <- read_seis(f), paste0("'", f, "' holds 3 of the header's 10 samples"),
                 fixed = TRUE)
  expect_identical(x$data, c(1, 2, 3, rep(0, 7)))
})

test_that("a file that cannot be read is an error naming the file", {
  missing_file <- file.path(tempdir(), "no-such-file.sac")
  expect_error(read_seis(missing_file), "no-such-file.sac", fixed = TRUE)
  short <- tempfile()
  writeBin(raw(100), short)
  expect_error(read_seis(short), short, fixed = TRUE)
  expect_error(read_seis(short, format = "segy"), short, fixed = TRUE)
  # the session goes on, and later reads work
  f <- sac_fixture(tempfile(), data = 1)
  expect_length(read_seis(f)$data, 1L)
})

test_that("bad arguments to read_seis name the argument", {
  f <- sac_fixture(tempfile(), data = 1)
  expect_error(read_seis(42), "'file'")
  expect_error(read_seis(character()), "'file'")
  expect_error(read_seis(NA_character_), "'file'")
  expect_error(read_seis(f, format = "mseed"), "'format'")
  expect_error(read_seis(c(f, f, f), format = c("sac", "segy")), "'format'")
})

test_that("the reading routine takes the format codes of the .C entry points", {
  sac <- sac_fixture(tempfile(), data = c(1, 2))
  segy <- segy_fixture(tempfile(), counts = c(5L, 6L, 7L))
  read <- function(file, format) .Call("tremora_read_trace", file, format, PACKAGE = "tremora")
  expect_identical(read(sac, 2L)$data, c(1, 2))
  for (code in list(0L, 1L, 4L, -1L, 1))
    expect_identical(read(segy, code)$data, c(5, 6, 7))
  expect_error(read(sac, 3L), "no reader")
  expect_error(read(sac, NA_integer_), "'format'")
  expect_error(read(sac, "SAC"), "'format'")
  expect_error(read(c(sac, sac), "sac"), "'file'")
})
