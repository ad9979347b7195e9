sac_header_of <- function(path) {
  con <- file(path, "rb")
  on.exit(close(con))
  list(f = readBin(con, "double", 70, size = 4), i = readBin(con, "integer", 40, size = 4),
       k = rawToChar(readBin(con, "raw", 192)))
}

fields <- c("data", "dt", "start", "network", "station", "location", "channel")

test_that("read_seis(write_sac(x)) gives x back", {
  f <- fixture_file(fixture_sac(c(0.1, -3.75, 1e6, 2.5e-7), delta = 0.004,
                                time = c(2024, 366, 23, 59, 59, 999), kstnm = "STA12",
                                kcmpnm = "HHN", scale = 1.5), tempfile())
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
  expect_identical(z$dt, 0.1)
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

test_that("write_sac keeps the start to the microsecond and handles empty traces", {
  x <- seis_trace(numeric(), dt = 1, start = utc("2024-12-31 23:59:59.999625"))
  h <- sac_header_of(write_sac(x, g <- tempfile()))
  # the millisecond as the reference time, the rest as B
  expect_identical(h$i[1:6], c(2024L, 366L, 23L, 59L, 59L, 999L))
  expect_identical(h$f[6], f32(0.000625))
  y <- read_seis(g)
  expect_length(y$data, 0L)
  expect_identical(y$start, x$start)
})

test_that("bad arguments to write_sac name the argument", {
  x <- seis_trace(1:3, dt = 1, start = "2024-01-01")
  g <- tempfile()
  expect_error(write_sac(1:3, g), "'x'")
  expect_error(write_sac(x, 1), "'file'")
  expect_error(write_sac(x, c(g, g)), "'file'")
  bad <- x
  bad$station <- "TOO LONG"
  expect_error(write_sac(bad, g), "'x$station'", fixed = TRUE)
  bad <- x
  bad$channel <- "ABCDEFGHI"
  expect_error(write_sac(bad, g), "'x$channel'", fixed = TRUE)
  bad <- x
  bad$data[2] <- NA
  expect_error(write_sac(bad, g), "'x$data'", fixed = TRUE)
  bad <- x
  bad$dt <- -1
  expect_error(write_sac(bad, g), "'x$dt'", fixed = TRUE)
  expect_false(file.exists(g))
})

test_that("sac2mseed and mseed2sac accept what write_sac writes", {
  local_converter_dir("mseed")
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
  expect_identical(y$network, "XX")
  expect_identical(y$data, x$data)
  expect_identical(y$dt, 0.01)
  expect_identical(c(y$station, y$channel), c("TRM1", "HHZ"))
  expect_equal(as.numeric(y$start), as.numeric(x$start), tolerance = 0)
})

# A SAC file with every kind of field set: picks, event, coordinates, names.
full_sac <- function(path, endian = .Platform$endian, b = -4.5) {
  set <- list(A = 3.25, KA = "P", T0 = 7.5, KT0 = "S", T9 = 20.125, KT9 = "END",
              O = -1.75, KO = "origin", EVLA = 35.5, EVLO = -117.25, EVDP = 8.5, MAG = 4.25,
              STLA = 34.125, STLO = -116.5, STEL = 1234, CMPAZ = 90, CMPINC = 90,
              USER0 = 1.5, USER9 = -2.5, DIST = 140.75, AZ = 12.5, BAZ = 192.5, GCARC = 1.25,
              SCALE = 2.5, NORID = 17L, NEVID = 42L, NWFID = 3L, IDEP = 7L, IZTYPE = 11L,
              IEVTYP = 40L, IQUAL = 44L, LPSPOL = 1L, LOVROK = 1L, LCALDA = 1L,
              KEVNM = "EVENT NAME 16 CH", KNETWK = "NETWORK8", KHOLE = "LOC00", KF = "F",
              KUSER0 = "user0", KUSER2 = "user2", KDATRD = "today", KINST = "INSTR")
  sac_fixture(path, data = f32(sin(1:300) * 1000), delta = 0.025, b = b,
              time = c(2024, 60, 23, 59, 58, 750), kstnm = "STATION8", kcmpnm = "HHZ",
              endian = endian, set = set)
}

recomputed <- c("NPTS", "DELTA", "B", "E", "DEPMIN", "DEPMAX", "DEPMEN", "KNETWK", "KSTNM",
                "KHOLE", "KCMPNM", "IFTYPE", "LEVEN", "NVHDR")

test_that("read, write, read keeps data, start, names and every header field", {
  for (endian in c("little", "big")) {
    f <- full_sac(tempfile(), endian)
    x <- read_seis(f)
    for (order in c("native", "little", "big")) {
      g <- write_sac(x, tempfile(), byte_order = order)
      y <- read_seis(g)
      info <- paste(endian, order)
      expect_identical(y[c("data", "dt", "start", "network", "station", "location", "channel")],
                       x[c("data", "dt", "start", "network", "station", "location", "channel")],
                       info = info)
      keep <- setdiff(names(x$header), recomputed)
      expect_identical(y$header[keep], x$header[keep], info = info)
      expect_identical(y$header[c("NPTS", "DELTA", "B", "KSTNM", "KEVNM", "KNETWK")],
                       x$header[c("NPTS", "DELTA", "B", "KSTNM", "KEVNM", "KNETWK")], info = info)
      expect_identical(y$header[c("DEPMIN", "DEPMAX")], list(DEPMIN = min(x$data), DEPMAX = max(x$data)))
      expect_identical(y$header$DEPMEN, f32(mean(x$data)))
      # E from the file's own B and DELTA (single precision)
      expect_identical(y$header$E, f32(x$header$B + 299 * f32(x$dt)))
      # the byte order asked for, read back with the swap it needs
      nvhdr <- readBin(readBin(g, "raw", 308)[305:308], "integer", size = 4,
                       endian = if (order == "native") .Platform$endian else order)
      expect_identical(nvhdr, 6L, info = info)
      # a file written by write_sac writes the same bytes again
      h <- write_sac(y, tempfile(), byte_order = order)
      expect_identical(readBin(h, "raw", 1e5), readBin(g, "raw", 1e5), info = info)
    }
  }
})

test_that("a cut trace keeps its reference time and the absolute times of its picks", {
  x <- read_seis(full_sac(tempfile(), b = -4.5))
  pick <- x$start + (x$header$A - x$header$B)            # absolute time of A
  y <- x
  y$data <- y$data[101:200]
  y$start <- y$start + 100 * y$dt
  z <- read_seis(write_sac(y, tempfile()))
  expect_length(z$data, 100)
  nz <- c("NZYEAR", "NZJDAY", "NZHOUR", "NZMIN", "NZSEC", "NZMSEC")
  expect_identical(z$header[nz], x$header[nz])
  expect_identical(z$header$A, x$header$A)
  expect_equal(as.numeric(z$start), as.numeric(y$start), tolerance = 0)
  expect_equal(as.numeric(z$start + (z$header$A - z$header$B)), as.numeric(pick), tolerance = 1e-6)
  expect_identical(z$header$B, f32(-4.5 + 100 * x$dt))
  expect_identical(z$header$E, f32(z$header$B + 99 * f32(x$dt)))
  # after x$data <- x$data[...] the count follows the data everywhere
  expect_output(print(y), "100 samples")
  expect_identical(as.data.frame(seis_stream(y))$n, 100L)
})

test_that("a trace far from its reference keeps every absolute time to the microsecond", {
  x <- read_seis(sac_fixture(tempfile(), data = c(1, -2, 3), time = c(2023, 1, 0, 0, 0, 0)))
  # The reference time by R's own calendar: whole seconds summed exactly,
  # the fraction added last.
  reference <- function(tr) {
    h <- tr$header
    whole <- as.numeric(as.POSIXct(sprintf("%04d-01-01", h$NZYEAR), tz = "UTC")) +
      (h$NZJDAY - 1) * 86400 + h$NZHOUR * 3600 + h$NZMIN * 60
    whole + (h$NZSEC + h$NZMSEC / 1000)
  }
  nz <- c("NZYEAR", "NZJDAY", "NZHOUR", "NZMIN", "NZSEC", "NZMSEC")
  picks <- c("A", "T0")
  # offsets from the reference, with a fraction single precision cannot hold there
  for (offset in c(1, 86400, 200 * 86400, 365 * 86400, -86400) + 0.123457) {
    y <- x
    y$start <- y$start + offset
    y$header$A <- offset + 2.5                 # picks a little after the start
    y$header$T0 <- offset + 7.654321
    want <- c(start = as.numeric(y$start), reference(y) + unlist(y$header[picks]))
    z <- read_seis(write_sac(y, tempfile()))
    got <- c(start = as.numeric(z$start), reference(z) + unlist(z$header[picks]))
    expect_lt(max(abs(got - want)), 1e-6, label = sprintf("offset %.6f s", offset))
    expect_identical(z$data, x$data)
    # the reference moves only when B cannot hold the start
    expect_identical(identical(z$header[nz], x$header[nz]), abs(offset) < 2, info = offset)
    if (abs(offset) > 2) {
      expect_lt(z$header$B, 1e-3)
      expect_identical(z$header$IZTYPE, 9L)
    }
  }
  # a pick single precision cannot hold once the reference is at the start
  y <- x
  y$start <- y$start + 86400.123457
  y$header$O <- 0
  expect_error(write_sac(y, tempfile()), "'x$header$O' cannot be kept to the microsecond",
               fixed = TRUE)
})

test_that("a trace without a SAC header gets its start as the reference and undefined fields", {
  x <- seis_trace(c(1, -1, 0.5), dt = 0.2, start = "2024-07-01 10:00:00.125", network = "AB",
                  station = "STA", location = "01", channel = "LHZ")
  z <- read_seis(write_sac(x, g <- tempfile()))
  h <- z$header
  expect_identical(h[c("NZYEAR", "NZJDAY", "NZHOUR", "NZMIN", "NZSEC", "NZMSEC", "B")],
                   list(NZYEAR = 2024L, NZJDAY = 183L, NZHOUR = 10L, NZMIN = 0L, NZSEC = 0L,
                        NZMSEC = 125L, B = 0))
  expect_identical(c(h$KNETWK, h$KSTNM, h$KHOLE, h$KCMPNM), c("AB", "STA", "01", "LHZ"))
  expect_true(all(is.na(unlist(h[c("A", "T0", "O", "EVLA", "STLA", "CMPAZ", "SCALE", "KA",
                                   "KEVNM", "NORID")]))))
  # a header from another format is not taken for SAC fields
  s <- read_seis(segy_fixture(tempfile(), counts = 1:3, station = "SEGY1"))
  w <- read_seis(write_sac(s, tempfile()))
  expect_identical(w$station, "SEGY1")
  expect_identical(w$start, s$start)
  expect_true(is.na(w$header$A))
  # fields set by hand in a trace's header are written
  x$header <- list(KA = "Pn", A = 1.5, MAG = 3)
  v <- read_seis(write_sac(x, tempfile()))$header
  expect_identical(v[c("KA", "A", "MAG")], list(KA = "Pn", A = 1.5, MAG = 3))
  x$header <- list(A = "soon")
  expect_error(write_sac(x, tempfile()), "'x$header$A'", fixed = TRUE)
  x$header <- list(KA = "ABCDEFGHIJ")
  expect_error(write_sac(x, tempfile()), "'x$header$KA'", fixed = TRUE)
  x$header <- list(NORID = 1.5)
  expect_error(write_sac(x, tempfile()), "'x$header$NORID'", fixed = TRUE)
})

test_that("a file without reference time writes and reads back without one", {
  f <- sac_fixture(tempfile(), data = 1:3, time = rep(-12345, 6), b = 2)
  x <- suppressWarnings(read_seis(f))
  expect_warning(y <- read_seis(write_sac(x, tempfile())), "no reference time")
  expect_identical(y$header[c("NZYEAR", "B")], list(NZYEAR = NA_integer_, B = 2))
})

test_that("a failed write leaves the original and no partial file", {
  dir <- tempfile("write")
  dir.create(dir)
  target <- file.path(dir, "keep.sac")
  x <- seis_trace(rnorm(100), dt = 0.01, start = "2024-01-01")
  write_sac(x, target)
  original <- readBin(target, "raw", 1e6)
  # a file size limit of 64 kB stands in for a full disk
  big <- seis_trace(rnorm(50000), dt = 0.01, start = "2024-01-01")
  rds <- file.path(dir, "big.rds")
  saveRDS(big, rds)
  script <- sprintf(paste0("library(tremora); x <- readRDS('%s');",
                           "r <- tryCatch(write_sac(x, '%s'), error = function(e) conditionMessage(e));",
                           "cat(r)"), rds, target)
  out <- suppressWarnings(system2("sh", c("-c", shQuote(sprintf(
    "trap '' XFSZ; ulimit -f 64; R_LIBS=%s '%s' --vanilla -e \"%s\"",
    paste(.libPaths(), collapse = ":"), file.path(R.home("bin"), "Rscript"), script))),
    stdout = TRUE, stderr = TRUE))
  expect_match(paste(out, collapse = "\n"), paste0("cannot write '", target, "'"), fixed = TRUE)
  expect_identical(readBin(target, "raw", 1e6), original)
  expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)), c("big.rds", "keep.sac"))
  # a folder that does not exist: an error naming the file
  missing <- file.path(dir, "no", "such.sac")
  expect_error(write_sac(x, missing), paste0("cannot write '", missing, "'"), fixed = TRUE)
  expect_error(write_sac(x, dir), "it is a directory")
  # an overwrite replaces the whole file
  write_sac(big, target)
  expect_identical(file.size(target), 632 + 4 * 50000)
  expect_identical(list.files(dir, pattern = "tremora-", all.files = TRUE), character())
})

test_that("names beyond ASCII round-trip exactly; too long in bytes is an error naming the field", {
  x <- read_seis(sac_fixture(tempfile(), data = c(1, 2, 3)))
  latin1 <- iconv("\u00c5S\u00d6", "UTF-8", "latin1")
  cases <- list(
    list(field = "station", value = "\u00c5S\u00d6"),
    list(field = "network", value = "\u00d8"),
    list(field = "station", value = latin1),
    list(field = "KEVNM", value = "\u00c6r\u00f8sk\u00f8bing"),     # 11 characters, 13 bytes
    list(field = "KA", value = "P\u00f8"))
  for (cs in cases) {
    y <- x
    if (cs$field %in% c("station", "network")) y[[cs$field]] <- cs$value
    else y$header[[cs$field]] <- cs$value
    z <- read_seis(write_sac(y, tempfile()))
    got <- if (cs$field %in% c("station", "network")) z[[cs$field]] else z$header[[cs$field]]
    expect_identical(enc2utf8(got), enc2utf8(cs$value), info = cs$field)
    expect_identical(Encoding(got), if (Encoding(cs$value) == "latin1") "latin1" else "UTF-8",
                     info = cs$field)
  }
  # bytes of a file that are no UTF-8 are read as Latin-1 and written back as they were
  f <- sac_fixture(tempfile(), data = 1:3, kstnm = "\xe9t\xe9")
  g <- write_sac(read_seis(f), tempfile())
  expect_identical(readBin(g, "raw", 632)[441:448], readBin(f, "raw", 632)[441:448])
  too_long <- list(
    list(quote(y$station <- "\u00c5S\u00d6ABCD"),
         "'x$station' must be at most 8 bytes without blanks for SAC (it has 9 bytes in UTF-8)"),
    list(quote(y$header$KA <- strrep("\u00c5", 5)),
         "'x$header$KA' must be at most 8 bytes for SAC (it has 10 in UTF-8)"),
    list(quote(y$header$KEVNM <- strrep("\u00f8", 9)),
         "'x$header$KEVNM' must be at most 16 bytes for SAC (it has 18 in UTF-8)"))
  for (cs in too_long) {
    y <- x
    eval(cs[[1]])
    expect_error(write_sac(y, tempfile()), cs[[2]], fixed = TRUE, info = cs[[2]])
  }
  # miniSEED 2 names are ASCII
  m <- seis_trace(c(1, 2, 3), dt = 0.01, start = as.POSIXct("2024-01-01", tz = "UTC"))
  for (nm in c("network", "station", "location", "channel")) {
    m2 <- m
    m2[[nm]] <- "\u00c5"
    expect_error(write_mseed(m2, tempfile()), sprintf("'%s' is \"\u00c5\", not ASCII", nm),
                 fixed = TRUE, info = nm)
  }
})
