sac_header_of <- function(path) {
  con <- file(path, "rb")
  on.exit(close(con))
  list(f = readBin(con, "double", 70, size = 4), i = readBin(con, "integer", 40, size = 4),
       k = rawToChar(readBin(con, "raw", 192)))
}

fields <- c("data", "dt", "start", "network", "station", "location", "channel")

test_that("read_seis(write_sac(x)) gives x back", {
  f <- sac_fixture(tempfile(), data = c(0.1, -3.75, 1e6, 2.5e-7), delta = 0.004,
                   time = c(2024, 366, 23, 59, 59, 999), kstnm = "STA12", kcmpnm = "HHN",
                   scale = 1.5)
  x <- read_seis(f)
  g <- tempfile(fileext = ".sac")
  expect_identical(withVisible(write_sac(x, g)), list(value = g, visible = FALSE))
  expect_identical(read_seis(g)[fields], x[fields])

  # a trace made in R comes back with its samples in single precision
  y <- seis_trace(c(pi, -exp(1), 1 / 3), dt = 0.1, start = "2023-06-30 12:00:00.125",
                  station = "R1", channel = "Z")
  z <- read_seis(write_sac(y, g))
  expect_identical(z$data, f32(y$data))
  expect_identical(z[c("start", "station", "channel")], y[c("start", "station", "channel")])
  expect_identical(z$dt, f32(0.1))
})

test_that("write_sac writes the header of an evenly sampled time series", {
  x <- seis_trace(c(-1, 2, 4), dt = 0.25, start = "2024-02-29 10:20:30.5",
                  station = "ABC", channel = "BHZ")
  g <- write_sac(x, tempfile())
  expect_identical(file.size(g), 632 + 3 * 4)
  h <- sac_header_of(g)
  expect_identical(h$f[c(1, 6, 7)], c(0.25, 0, 0.5))          # DELTA, B, E
  expect_identical(h$f[c(2, 3)], c(-1, 4))                    # DEPMIN, DEPMAX
  expect_identical(h$f[8:10], rep(-12345, 3))                  # O, A, undefined
  expect_identical(h$i[1:6], c(2024L, 60L, 10L, 20L, 30L, 500L))
  expect_identical(h$i[c(7, 10, 16, 36)], c(6L, 3L, 1L, 1L))  # NVHDR NPTS IFTYPE LEVEN
  expect_identical(h$i[c(8, 9)], c(-12345L, -12345L))          # NORID, NEVID
  expect_identical(substr(h$k, 1, 8), "ABC     ")
  expect_identical(substr(h$k, 161, 168), "BHZ     ")
  expect_identical(substr(h$k, 9, 16), "-12345  ")              # KEVNM
  expect_identical(substr(h$k, 169, 176), "-12345  ")           # KNETWK
})

test_that("write_sac rounds the start to the millisecond and handles empty traces", {
  x <- seis_trace(numeric(), dt = 1, start = utc("2024-12-31 23:59:59.9996"))
  h <- sac_header_of(write_sac(x, g <- tempfile()))
  expect_identical(h$i[1:6], c(2025L, 1L, 0L, 0L, 0L, 0L))
  expect_length(read_seis(g)$data, 0L)
})

test_that("bad arguments to write_sac name the argument", {
  x <- seis_trace(1:3, dt = 1, start = "2024-01-01")
  g <- tempfile()
  expect_error(write_sac(1:3, g), "'trace'")
  expect_error(write_sac(x, 1), "'file'")
  expect_error(write_sac(x, c(g, g)), "'file'")
  bad <- x
  bad$station <- "TOO LONG"
  expect_error(write_sac(bad, g), "'trace$station'", fixed = TRUE)
  bad <- x
  bad$channel <- "ABCDEFGHI"
  expect_error(write_sac(bad, g), "'trace$channel'", fixed = TRUE)
  bad <- x
  bad$data[2] <- NA
  expect_error(write_sac(bad, g), "'trace$data'", fixed = TRUE)
  bad <- x
  bad$dt <- -1
  expect_error(write_sac(bad, g), "'trace$dt'", fixed = TRUE)
  expect_false(file.exists(g))
})

test_that("sac2mseed and mseed2sac accept what write_sac writes", {
  skip_if(!nzchar(Sys.which("sac2mseed")) || !nzchar(Sys.which("mseed2sac")),
          "sac2mseed or mseed2sac not installed")
  dir <- tempfile("mseed")
  dir.create(dir)
  old <- setwd(dir)
  on.exit(setwd(old))
  set.seed(3)
  x <- seis_trace(f32(rnorm(2500) * 1000), dt = 0.01, start = "2024-02-29 23:59:58.250",
                  station = "TRM1", channel = "HHZ")
  write_sac(x, "in.sac")
  # 32-bit float encoding keeps the samples exact
  expect_identical(system2("sac2mseed", c("-n", "XX", "-e", "4", "-o", "out.mseed", "in.sac"),
                           stdout = FALSE, stderr = FALSE), 0L)
  expect_gt(file.size("out.mseed"), 2500 * 4)
  expect_identical(system2("mseed2sac", "out.mseed", stdout = FALSE, stderr = FALSE), 0L)
  back <- setdiff(list.files(pattern = "\\.SAC$"), "in.sac")
  expect_length(back, 1)
  y <- read_seis(back)
  expect_identical(y$data, x$data)
  expect_identical(y$dt, f32(0.01))
  expect_identical(c(y$station, y$channel), c("TRM1", "HHZ"))
  expect_equal(as.numeric(y$start), as.numeric(x$start), tolerance = 0)
})
