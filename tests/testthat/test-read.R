test_that("read_seis gives the trace of a SAC file", {
  f <- fixture_file(fixture_sac(c(1.5, -2.25, 3.1, 0), delta = 0.025, scale = 2.5,
                                kstnm = "ABCD", kcmpnm = "BHE"), tempfile(fileext = ".sac"))
  x <- read_seis(f)
  expect_s3_class(x, "seis_trace")
  expect_identical(x$data, f32(c(1.5, -2.25, 3.1, 0)))
  expect_identical(x$dt, 0.025)
  expect_identical(length(x$data), 4L)
  expect_identical(x$station, "ABCD")
  expect_identical(x$channel, "BHE")
  expect_identical(x$file, f)
  expect_identical(x$format, "sac")
  expect_identical(attr(x$start, "tzone"), "UTC")
})

test_that("read_seis gives the trace of a SEG-Y file, scaled", {
  f <- fixture_file(fixture_segy(c(8L, -4L, 1000000L), gain = 2L, amp_scale = 0.5, dt32 = 20000,
                                 time = c(2023, 365, 23, 59, 58, 750), station = "SEG1",
                                 channel = "BHN"), tempfile(fileext = ".segy"))
  x <- read_seis(f, format = "segy")
  expect_identical(x$data, c(2, -1, 250000))
  expect_identical(x$dt, 0.02)
  expect_identical(x$station, "SEG1")
  expect_identical(x$channel, "BHN")
  expect_identical(x$format, "segy")
  expect_identical(x$start, utc("2023-12-31 23:59:58.750"))
})

test_that("the interval is the one the file means, not its single-precision rounding", {
  sac <- function(delta) fixture_sac(sin(seq_len(6001)), delta = delta, time = c(2021, 45, 10, 20, 30, 0))
  segy <- function(dt16, dt32) fixture_segy(seq_len(6001), dt16 = dt16, dt32 = dt32,
                                            time = c(2021, 45, 10, 20, 30, 0))
  cases <- list(
    # bytes, the interval meant
    list(sac(0.01), 0.01), list(sac(0.025), 0.025), list(sac(0.004), 0.004),
    list(sac(0.05), 0.05), list(sac(1 / 3), 0.33333334), list(sac(2e-4), 2e-4),
    list(segy(10000, 0), 0.01), list(segy(1, 4000), 0.004), list(segy(0, 1250), 0.00125))
  for (case in cases) {
    x <- read_seis(fixture_file(case[[1]], tempfile()))
    info <- format(case[[2]], digits = 9)
    expect_identical(x$dt, case[[2]], info = info)
    # the sample at whole multiples of the interval is kept by a window there
    k <- 3500
    w <- seis_window(x, k * case[[2]], (k + 10) * case[[2]])
    expect_identical(w$start, utc_time(as.numeric(x$start) + k * case[[2]]), info = info)
    expect_identical(length(w$data), 11L, info = info)
  }
  # a SAC trace and its miniSEED copy have one interval and join
  d <- system.file("extdata", package = "tremora")
  a <- read_seis(file.path(d, "local_event.sac"))
  b <- read_seis(file.path(d, "local_event.mseed"))
  expect_identical(a$dt, b$dt)
  expect_identical(trace_end(a), trace_end(b))
  expect_output(print(c(a, b)), "14:23:05.240 | 0.01 s")
})

test_that("undefined SAC names read as empty", {
  f <- fixture_file(fixture_sac(1:3, kstnm = "-12345", kcmpnm = "-12345"), tempfile())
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
    f <- fixture_file(fixture_sac(0, time = cs$time), tempfile())
    expect_equal(as.numeric(read_seis(f)$start), as.numeric(utc(cs$start)),
                 tolerance = 0, info = cs$start)
  }
  # the last sample of a trace that starts before midnight lies after it
  f <- fixture_file(fixture_sac(numeric(1001), delta = 0.01, time = c(2024, 60, 23, 59, 55, 0)),
                    tempfile())
  s <- summary(read_seis(f))
  expect_equal(as.numeric(s$end), as.numeric(utc("2024-03-01 00:00:05")),
               tolerance = 1e-6)
})

test_that("several files give a stream of traces, one format each or for all", {
  a <- fixture_file(fixture_sac(1:2), tempfile())
  b <- fixture_file(fixture_segy(1:3), tempfile())
  x <- read_seis(c(a, b), format = c("sac", "segy"))
  expect_s3_class(x, "seis_stream")
  expect_length(x, 2)
  expect_identical(vapply(x, `[[`, "", "file"), c(a, b))
  expect_identical(lengths(lapply(x, `[[`, "data")), c(2L, 3L))
  y <- read_seis(c(a, a))
  expect_identical(y[[1]]$data, y[[2]]$data)
})

test_that("a truncated file gives its samples and NA for the rest; one with none is refused", {
  cases <- list(
    list(bytes = fixture_sac(1:3, npts = 10), want = c(1, 2, 3, rep(NA, 7))),
    list(bytes = fixture_segy(c(4L, -5L), nsamp32 = 6), want = c(4, -5, rep(NA, 4))),
    # 16-bit samples, the last one cut in half
    list(bytes = head(fixture_segy(c(7L, 8L, 9L), format = 0), -1), want = c(7, 8, NA)),
    list(bytes = fixture_sac(numeric(), npts = 1000), want = 1000L),
    list(bytes = fixture_segy(integer(), nsamp32 = 50), want = 50L))
  for (case in cases) {
    f <- fixture_file(case$bytes, tempfile())
    if (is.integer(case$want)) {
      expect_error(read_seis(f), sprintf("cannot read '%s': it holds none of the header's %d samples",
                                         f, case$want), fixed = TRUE)
      next
    }
    n <- length(case$want)
    got <- sum(!is.na(case$want))
    expect_warning(x <- read_seis(f),
                   sprintf("'%s' holds %d of the header's %d samples; the rest are NA", f, got, n),
                   fixed = TRUE)
    expect_identical(x$data, case$want)
    # steps that cannot take NA say so rather than give NaN
    expect_error(seis_filter(x, "LP", high = 10), "NA")
  }
})

test_that("a file that cannot be read is an error naming the file", {
  missing_file <- file.path(tempdir(), "no-such-file.sac")
  expect_error(read_seis(missing_file), "no-such-file.sac", fixed = TRUE)
  short <- tempfile()
  writeBin(raw(100), short)
  expect_error(read_seis(short), short, fixed = TRUE)
  expect_error(read_seis(short, format = "segy"), short, fixed = TRUE)
  # the session goes on, and later reads work
  f <- fixture_file(fixture_sac(1), tempfile())
  expect_length(read_seis(f)$data, 1L)
})

test_that("bad arguments to read_seis name the argument", {
  f <- fixture_file(fixture_sac(1), tempfile())
  expect_error(read_seis(42), "'file'")
  expect_error(read_seis(character()), "'file'")
  expect_error(read_seis(NA_character_), "'file'")
  expect_error(read_seis(f, format = "gse"), "'format'")
  expect_error(read_seis(c(f, f, f), format = c("sac", "segy")), "'format'")
})

test_that("the reading routine takes the format codes of the .C entry points", {
  sac <- fixture_file(fixture_sac(c(1, 2)), tempfile())
  segy <- fixture_file(fixture_segy(c(5L, 6L, 7L)), tempfile())
  read <- function(file, format) .Call("tremora_read_trace", file, format, PACKAGE = "tremora")
  expect_identical(read(sac, 2L)$data, c(1, 2))
  for (code in list(0L, 1L, 4L, -1L, 1))
    expect_identical(read(segy, code)$data, c(5, 6, 7))
  expect_error(read(sac, 3L), "no reader")
  expect_error(read(sac, NA_integer_), "'format'")
  expect_error(read(sac, "SAC"), "'format'")
  expect_error(read(c(sac, sac), "sac"), "'file'")
})

test_that("SAC files of either byte order give the first sample's time and full names", {
  cases <- expand.grid(endian = c("little", "big"), b = c(0, 12.5, -3.25), stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    f <- sac_fixture(tempfile(), data = c(1.5, -2, 7), delta = 0.5, b = cs$b,
                     time = c(2024, 60, 23, 59, 50, 250), kstnm = "STATION8", kcmpnm = "HHZ1",
                     endian = cs$endian,
                     set = list(KNETWK = "NETWORK1", KHOLE = "00", KEVNM = "EVENT NAME 16 CH"))
    x <- read_seis(f)
    info <- paste(cs$endian, cs$b)
    expect_identical(x$data, c(1.5, -2, 7), info = info)
    expect_identical(x$start, utc("2024-02-29 23:59:50.25") + cs$b, info = info)
    expect_identical(c(x$network, x$station, x$location, x$channel),
                     c("NETWORK1", "STATION8", "00", "HHZ1"), info = info)
    expect_identical(x$header$KEVNM, "EVENT NAME 16 CH", info = info)
    expect_identical(x$header$B, cs$b, info = info)
    expect_identical(trace_end(x), x$start + 1, info = info)
  }
})

test_that("the SAC header comes by field name, undefined values as NA", {
  floats <- sac_float_at[!names(sac_float_at) %in% c("DELTA", "B", "E")]
  ints <- sac_int_at[!names(sac_int_at) %in% c(paste0("NZ", c("YEAR", "JDAY", "HOUR", "MIN", "SEC", "MSEC")),
                                              "NVHDR", "NPTS", "IFTYPE", "LEVEN")]
  texts <- names(sac_text_at)
  set <- c(as.list(setNames(seq_along(floats) + 0.5, names(floats))),
           as.list(setNames(1000L + seq_along(ints), names(ints))),
           as.list(setNames(paste0("V", seq_along(texts)), texts)))
  f <- sac_fixture(tempfile(), data = 1:2, set = set)
  h <- read_seis(f)$header
  expect_length(h, 70 + 40 + 23)
  expect_identical(h[names(set)], lapply(set, function(v) if (is.integer(v)) v else
                                    if (is.numeric(v)) f32(v) else v))
  # every other field is undefined
  other <- setdiff(names(h), c(names(set), "DELTA", "B", "E", "KSTNM", "KCMPNM", "KEVNM",
                               "NZYEAR", "NZJDAY", "NZHOUR", "NZMIN", "NZSEC", "NZMSEC",
                               "NVHDR", "NPTS", "IFTYPE", "LEVEN"))
  expect_gt(length(other), 60)
  expect_true(all(vapply(h[other], is.na, logical(1))))

  g <- sac_fixture(tempfile(), data = 1, kstnm = "-12345", kcmpnm = "-12345")
  x <- read_seis(g)
  expect_identical(c(x$network, x$station, x$location, x$channel), c("", "", "", ""))
  expect_identical(x$header[c("KSTNM", "KEVNM", "KA")], list(KSTNM = NA_character_,
                                                             KEVNM = NA_character_,
                                                             KA = NA_character_))
})

test_that("names end at a NUL or trailing blanks; other bytes are kept", {
  f <- sac_fixture(tempfile(), data = 1, kstnm = "AB\x01CD", set = list(KNETWK = "N1"))
  con <- file(f, "r+b")
  seek(con, 440 + 160, rw = "write")
  writeBin(c(charToRaw("BH"), as.raw(0), charToRaw("Z    ")), con)
  close(con)
  x <- read_seis(f)
  expect_identical(x$channel, "BH")
  expect_identical(charToRaw(x$station), charToRaw("AB\x01CD"))
})

test_that("an undefined reference time gives the start NA with a warning", {
  for (field in 1:6) {
    time <- c(2024, 60, 23, 59, 59, 500)
    time[field] <- -12345
    f <- sac_fixture(tempfile(), data = 1:3, time = time)
    expect_warning(x <- read_seis(f), "no reference time", info = field)
    expect_true(is.na(x$start))
    expect_identical(x$data, c(1, 2, 3))
    expect_output(print(x), "start NA")
    expect_true(is.na(as.data.frame(seis_stream(x))$end))
  }
})

test_that("format \"auto\" decides by content and refuses what is none of the formats", {
  dir <- tempfile("formats")
  dir.create(dir)
  at <- function(name) file.path(dir, name)
  sac <- sac_fixture(at("a.segy"), data = c(1, 2, 3))          # names say nothing
  segy <- segy_fixture(at("b.sac"), counts = c(4L, 5L, 1:200))
  segy16 <- segy_fixture(at("c"), counts = c(-7L, 8L), format = 0L)
  writeBin(charToRaw(paste(rep("just some text\n", 100), collapse = "")), at("text.sac"))
  writeBin(raw(0), at("empty.sac"))
  writeBin(as.raw(rep(0:255, 8)), at("bytes.sac"))
  exe <- file.path(R.home("bin"), "exec", "R")
  bad_delta <- function(v, name) sac_fixture(at(name), data = 1:4, delta = v)
  bad_interval <- segy_fixture(at("dt0.segy"), counts = 1:3, dt_us = 0L)
  bad_format <- segy_fixture(at("f2.segy"), counts = 1:3, format = 2L)
  none <- "none of the formats read"
  cases <- list(
    list(sac, "auto", "sac"), list(segy, "auto", "segy"), list(segy16, "auto", "segy"),
    list(sac, "sac", "sac"), list(segy, "segy", "segy"),
    list(sac, "segy", "not a SEG-Y file \\(its sample format"),
    list(segy, "sac", "not a SAC file \\(its header version NVHDR is"),
    list(at("text.sac"), "auto", none), list(at("empty.sac"), "auto", none),
    list(at("empty.sac"), "sac", "shorter than a SAC header"),
    list(at("bytes.sac"), "auto", none),
    list(bad_delta(NaN, "nan.sac"), "auto", none),
    list(bad_delta(0, "zero.sac"), "sac", "DELTA is 0"),
    list(bad_delta(-0.01, "neg.sac"), "sac", "DELTA is -0.01"),
    list(bad_delta(Inf, "inf.sac"), "sac", "DELTA is Inf"),
    list(bad_delta(NaN, "nan.sac"), "sac", "DELTA is NaN"),
    list(sac_fixture(at("npts.sac"), data = 1, npts = -5), "sac", "NPTS is -5"),
    list(bad_interval, "auto", none),
    list(bad_interval, "segy", "interval is 0 microseconds"),
    list(bad_format, "segy", "sample format is 2"))
  # executables and libraries of this system: many pass the sample format,
  # interval and count checks of SEG-Y by chance
  binaries <- c(exe, Sys.which(c("sh", "ls", "cat", "gzip", "Rscript")),
                list.files(R.home("lib"), pattern = "\\.so$", full.names = TRUE))
  for (b in unique(binaries[nzchar(binaries) & file.exists(binaries)]))
    cases <- c(cases, list(list(b, "auto", none)))
  cases <- c(cases, list(
    list(segy_fixture(at("hour.segy"), counts = 1:3, time = c(2024, 1, 25, 0, 0, 0)), "segy",
         "its hour field is 25"),
    list(segy_fixture(at("msec.segy"), counts = 1:3, time = c(2024, 1, 0, 0, 0, 1000)), "auto",
         none),
    list(segy_fixture(at("name.segy"), counts = 1:3, station = "A\001B"), "segy",
         "control characters")))
  for (cs in cases) {
    info <- paste(basename(cs[[1]]), cs[[2]])
    if (cs[[3]] %in% c("sac", "segy")) {
      x <- read_seis(cs[[1]], format = cs[[2]])
      expect_identical(x$format, cs[[3]], info = info)
    } else {
      err <- tryCatch(read_seis(cs[[1]], format = cs[[2]]), error = function(e) e)
      expect_s3_class(err, "error")
      expect_match(conditionMessage(err), cs[[1]], fixed = TRUE, info = info)
      expect_match(conditionMessage(err), cs[[3]], info = info)
    }
  }
  # the values, not only the format
  expect_identical(read_seis(segy16)$data, c(-7, 8))
  # an interval read as 0, NaN, negative or infinite never reaches a trace
  for (f in c("nan.sac", "zero.sac", "neg.sac", "inf.sac"))
    expect_error(read_seis(at(f)), at(f), fixed = TRUE)
})

test_that("standard SEG-Y files read with their textual header in any coding", {
  for (text in c("ascii", "ebcdic", "nul")) {
    f <- segy_reel_fixture(tempfile(), text)
    for (format in c("auto", "segy")) {
      s <- suppressWarnings(read_seis(f, format = format))
      expect_equal(s[[1]]$data, sin(1:50), tolerance = 1e-7, info = paste(text, format))
      expect_identical(attr(s, "textual_header")[40],
                       if (text == "nul") "" else "C 1 CLIENT TREMORA TEST LINE 1",
                       info = paste(text, format))
    }
  }
  # A sample format that is not read is refused as such.
  f <- segy_reel_fixture(tempfile(), format = 4L)
  for (format in c("auto", "segy"))
    expect_error(read_seis(f, format = format), "SEG-Y file.*its sample format code is 4; formats 1")
})

test_that("bytes after the samples are reported; 32-bit samples behind format 0 are named", {
  f <- sac_fixture(tempfile(), data = 1:3, trailing = as.raw(1:10))
  expect_warning(x <- read_seis(f), "holds 10 bytes after its header and 3 samples, left unread$")
  expect_identical(x$data, c(1, 2, 3))
  # a file whose format 0 hides 32-bit floats (twice the bytes 16-bit samples need)
  floats <- writeBin(c(0.5, -1.25, 3, 1e6), raw(), size = 4)
  g <- segy_fixture(tempfile(), counts = 1:4, format = 0L, body = floats)
  w <- character()
  y <- withCallingHandlers(read_seis(g), warning = function(cond) {
    w <<- c(w, conditionMessage(cond))
    invokeRestart("muffleWarning")
  })
  expect_length(w, 1)
  expect_match(w, g, fixed = TRUE)
  expect_match(w, "8 bytes after its header and 4 samples, left unread; .* may not be 16-bit")
  expect_length(y$data, 4)
  # other trailing bytes of a 16-bit file say only how many
  h <- segy_fixture(tempfile(), counts = 1:4, format = 0L, trailing = raw(3))
  expect_warning(read_seis(h), "3 bytes after its header and 4 samples, left unread$")
  # spectra and unevenly sampled SAC data hold a second block of values
  for (set in list(list(LEVEN = 0L), list(IFTYPE = 2L), list(IFTYPE = 4L))) {
    u <- sac_fixture(tempfile(), data = 1:3, set = set, trailing = writeBin(c(0, 1, 2), raw(), size = 4))
    w <- character()
    v <- withCallingHandlers(read_seis(u), warning = function(cond) {
      w <<- c(w, conditionMessage(cond))
      invokeRestart("muffleWarning")
    })
    expect_length(w, 1)
    expect_match(w, "is not an evenly sampled time series", info = names(set))
    expect_identical(v$data, c(1, 2, 3))
  }
  # exactly its samples: no warning
  expect_silent(read_seis(segy_fixture(tempfile(), counts = 1:4, format = 0L)))
})

test_that("gzip, bzip2 and xz copies read as their content, named by the user's file", {
  plain <- sac_fixture(tempfile(), data = c(0.25, -8, 3), kstnm = "ZIP1", b = 1.5)
  segy <- segy_fixture(tempfile(), counts = c(9L, -9L))
  for (src in c(plain, segy)) {
    want <- read_seis(src)
    for (type in c("gzip", "bzip2", "xz")) {
      z <- tempfile(fileext = ".bin")
      con <- switch(type, gzip = gzfile(z, "wb"), bzip2 = bzfile(z, "wb"), xz = xzfile(z, "wb"))
      writeBin(readBin(src, "raw", file.size(src)), con)
      close(con)
      x <- read_seis(z)
      expect_identical(x$file, z)
      expect_identical(x[c("data", "dt", "start", "station", "header")],
                       want[c("data", "dt", "start", "station", "header")], info = type)
    }
  }
  before <- list.files(tempdir(), pattern = "^tremora-")
  # damaged or junk content: an error naming the compressed file
  z <- tempfile(fileext = ".gz")
  con <- gzfile(z, "wb")
  writeBin(charToRaw(strrep("not a trace ", 80)), con)
  close(con)
  expect_error(read_seis(z), paste0("'", z, "': it is none of the formats"), fixed = TRUE)
  for (type in c("gzip", "bzip2", "xz")) {
    cut <- tempfile(fileext = paste0(".", type))
    con <- switch(type, gzip = gzfile(cut, "wb"), bzip2 = bzfile(cut, "wb"), xz = xzfile(cut, "wb"))
    writeBin(readBin(plain, "raw", file.size(plain)), con)
    close(con)
    packed <- readBin(cut, "raw", file.size(cut))
    writeBin(packed[1:(length(packed) %/% 2)], cut)
    expect_error(read_seis(cut), paste0("'", cut, "'"), fixed = TRUE, info = type)
  }
  # the temporary copies are gone
  expect_identical(list.files(tempdir(), pattern = "^tremora-"), before)
})

test_that("a directory or a FIFO is refused at once", {
  expect_error(read_seis(tempdir()), "it is a directory")
  fifo <- tempfile()
  skip_if(system2("mkfifo", fifo) != 0L, "mkfifo failed")
  on.exit(unlink(fifo))
  expect_error(read_seis(fifo), paste0("'", fifo, "': not a regular file"), fixed = TRUE)
})

test_that("a folder of mixed files reads with on_error = \"warn\" and stops at the first bad one", {
  dir <- tempfile("mixed")
  dir.create(dir)
  at <- function(name) file.path(dir, name)
  sac_fixture(at("1_little.sac"), data = 1:3, kstnm = "LIT", endian = "little")
  sac_fixture(at("2_big.sac"), data = 1:4, kstnm = "BIG", endian = "big")
  segy_fixture(at("3_trace.segy"), counts = 1:5, station = "SGY")
  con <- gzfile(at("4_packed.sac.gz"), "wb")
  writeBin(readBin(at("1_little.sac"), "raw", 1e4), con)
  close(con)
  writeBin(charToRaw("notes about the deployment\n"), at("5_readme.txt"))
  segy_reel_fixture(at("6_reel.sgy"), format = 4L)
  file.copy(at("2_big.sac"), at("7_big_copy.sac"))
  files <- Sys.glob(file.path(dir, "*"))

  w <- character()
  s <- withCallingHandlers(read_seis(files, on_error = "warn"), warning = function(cond) {
    w <<- c(w, conditionMessage(cond))
    invokeRestart("muffleWarning")
  })
  expect_s3_class(s, "seis_stream")
  expect_identical(vapply(s, `[[`, "", "station"), c("LIT", "BIG", "SGY", "LIT", "BIG"))
  expect_identical(vapply(s, `[[`, "", "file"),
                   at(c("1_little.sac", "2_big.sac", "3_trace.segy", "4_packed.sac.gz",
                        "7_big_copy.sac")))
  failed <- attr(s, "failed")
  expect_identical(failed, data.frame(file = at(c("5_readme.txt", "6_reel.sgy")),
                                      reason = failed$reason, stringsAsFactors = FALSE))
  # Nothing failed: no record of failures.
  expect_null(attr(read_seis(files[1:3], on_error = "warn", simplify = FALSE), "failed"))
  expect_match(failed$reason, "none of the formats", all = FALSE)
  expect_match(failed$reason, "standard SEG-Y file, but its sample format code is 4", all = FALSE)
  expect_length(w, 2)
  expect_match(w[1], at("5_readme.txt"), fixed = TRUE)
  expect_output(print(s), "2 files could not be read")
  # the glob itself gives the same, and the stream survives subsetting
  s2 <- suppressWarnings(read_seis(file.path(dir, "*"), on_error = "warn"))
  expect_identical(as.data.frame(s2), as.data.frame(s))
  expect_identical(attr(s2[1:2], "failed"), failed)

  expect_error(read_seis(files), at("5_readme.txt"), fixed = TRUE)
  expect_error(read_seis(file.path(dir, "*.none")), "no file matches")
  expect_warning(e <- read_seis(c(at("1_little.sac"), file.path(dir, "*.none")), on_error = "warn"),
                 "no file matches")
  expect_length(e, 1)
  expect_s3_class(e, "seis_stream")
})

test_that("starttime and endtime cut by sample, both bounds included", {
  f <- sac_fixture(tempfile(), data = 0:9, delta = 0.5, time = c(2024, 1, 0, 0, 0, 0), b = 2)
  t0 <- utc("2024-01-01 00:00:02")
  cases <- list(
    list(NULL, NULL, 0:9),
    list(t0 + 1, t0 + 2, 2:4),                        # exact sample times, both kept
    list(t0 + 0.9, t0 + 2.1, 2:4),
    list(t0 + 1.1, t0 + 1.9, 3),
    list("2024-01-01 00:00:01", "2024-01-01 00:00:03", 0:2),
    list(t0 + 4.5, NULL, 9),
    list(NULL, t0, 0),
    list(t0 - 100, t0 + 100, 0:9))
  for (cs in cases) {
    x <- read_seis(f, starttime = cs[[1]], endtime = cs[[2]])
    info <- paste(format(cs[[1]]), format(cs[[2]]))
    expect_identical(x$data, as.double(cs[[3]]), info = info)
    expect_identical(x$start, t0 + 0.5 * cs[[3]][1], info = info)
  }
  # nothing in the window: an empty stream and a warning naming the file
  for (w in list(list(t0 + 1.1, t0 + 1.4), list(t0 + 10, NULL), list(NULL, t0 - 0.1))) {
    expect_warning(s <- read_seis(f, starttime = w[[1]], endtime = w[[2]]),
                   paste0("'", f, "' holds no samples"), fixed = TRUE)
    expect_s3_class(s, "seis_stream")
    expect_length(s, 0)
  }
  g <- segy_fixture(tempfile(), counts = 1:10, dt_us = 100000L, time = c(2024, 1, 0, 0, 0, 0))
  expect_identical(read_seis(g, starttime = "2024-01-01 00:00:00.2",
                             endtime = "2024-01-01 00:00:00.4")$data, c(3, 4, 5))
  expect_error(read_seis(f, starttime = t0 + 1, endtime = t0), "'endtime'")
  expect_error(read_seis(f, starttime = "soon"), "'starttime'")
  expect_error(read_seis(f, endtime = NA), "'endtime'")
  expect_error(read_seis(f, starttime = c(t0, t0)), "'starttime'")
})

test_that("every format keeps the same samples and start for the same window", {
  # One trace in every format read_seis reads: whole-second start and
  # whole counts, which each of them stores exactly.
  n <- 50L
  y <- as.double(seq_len(n) * 7L - 200L)
  time <- c(2021, 45, 10, 20, 30)
  t0 <- utc("2021-02-14 10:20:30")
  d <- tempfile("formats")
  dir.create(d)
  at <- function(name) file.path(d, name)
  files <- c(
    sac = fixture_file(fixture_sac(y, delta = 0.01, time = c(time, 0)), at("a.sac")),
    su = fixture_file(fixture_su(y, dt = 10000L, time = time), at("a.su")),
    passcal = fixture_file(fixture_segy(y, format = 1, dt32 = 10000, time = c(time, 0)),
                           at("a.segy")),
    segy = at("a.sgy"), mseed2 = at("a.mseed"), mseed3 = at("a.ms3"))
  tr <- seis_trace(y, 0.01, t0, network = "XX", station = "STA", channel = "HHZ")
  suppressWarnings(write_segy(tr, files[["segy"]]))
  write_mseed(tr, files[["mseed2"]])
  write_mseed(tr, files[["mseed3"]], version = 3)
  # Windows in microseconds after t0 (NA: open); the samples each keeps are
  # those whose time k * 10000 us lies in it, by whole numbers here.
  windows <- list(
    inside = c(100000, 200000), whole = c(0, 490000), last = c(490000, NA),
    first = c(NA, 0), between = c(105000, 214900), off_edges = c(100001, 199999),
    before_start = c(-1e6, 20000), open_start = c(NA, 50000), open_end = c(450000, NA),
    past_end = c(490001, NA), after = c(1e6, 2e6), before = c(-2e6, -1e6), tiny = c(100001, 100002))
  k <- 0:(n - 1)
  for (w in names(windows)) {
    lo <- windows[[w]][1]
    hi <- windows[[w]][2]
    keep <- k[(is.na(lo) | k * 10000 >= lo) & (is.na(hi) | k * 10000 <= hi)]
    s <- if (!is.na(lo)) t0 + lo / 1e6
    e <- if (!is.na(hi)) t0 + hi / 1e6
    for (f in names(files)) {
      info <- paste(w, f)
      if (!length(keep)) {
        expect_warning(got <- read_seis(files[[f]], starttime = s, endtime = e),
                       paste0("'", files[[f]], "' holds no samples from"), fixed = TRUE,
                       info = info)
        expect_length(got, 0)
        next
      }
      got <- suppressWarnings(read_seis(files[[f]], starttime = s, endtime = e))
      if (inherits(got, "seis_stream")) got <- got[[1L]]
      expect_identical(got$data, y[keep + 1L], info = info)
      expect_identical(got$start, t0 + keep[1] / 100, info = info)
      expect_identical(got$dt, 0.01, info = info)
    }
  }
})

test_that("select keeps the traces whose NET.STA.LOC.CHA matches", {
  a <- sac_fixture(tempfile(), data = 1, kstnm = "AAA", kcmpnm = "HHZ", set = list(KNETWK = "XX"))
  b <- sac_fixture(tempfile(), data = 2, kstnm = "BBB", kcmpnm = "HHN", set = list(KNETWK = "XX",
                                                                                 KHOLE = "10"))
  c <- segy_fixture(tempfile(), counts = 3L, station = "CCC", channel = "BHZ")
  cases <- list(list("XX.*", c(1, 2)), list("*.*.*.HHZ", 1), list("*.???.*.??Z", c(1, 3)),
                list("XX.BBB.10.HHN", 2), list(".CCC..BHZ", 3), list(c("*.AAA.*", "*.CCC.*"), c(1, 3)),
                list("YY.*", numeric()), list("XX.BBB..HHN", numeric()))
  for (cs in cases) {
    if (length(cs[[2]])) s <- read_seis(c(a, b, c), select = cs[[1]], simplify = FALSE)
    else expect_warning(s <- read_seis(c(a, b, c), select = cs[[1]]), "matches 'select'")
    expect_identical(vapply(s, function(t) t$data, 0), cs[[2]], info = paste(cs[[1]], collapse = " "))
  }
  expect_error(read_seis(a, select = 1), "'select'")
  expect_error(read_seis(a, select = NA_character_), "'select'")
})

test_that("a select or a window that leaves nothing warns once, naming the file", {
  a <- sac_fixture(tempfile(), data = 1:10, time = c(2024, 1, 0, 0, 0, 0), kstnm = "AAA",
                   set = list(KNETWK = "XX"))
  g <- segy_fixture(tempfile(), counts = 1:10, time = c(2024, 1, 0, 0, 0, 0), station = "CCC")
  m <- tempfile()
  write_mseed(ms_trace(1:10, start = "2024-01-01", station = "DDD"), m)
  quiet_read <- function(...) {
    w <- character()
    s <- withCallingHandlers(read_seis(...), warning = function(e) {
      w <<- c(w, conditionMessage(e))
      invokeRestart("muffleWarning")
    })
    list(s = s, w = w)
  }
  for (f in c(a, g, m)) {
    cases <- list(
      list(list(select = "YY.*"), sprintf("no trace of '%s' matches 'select' (YY.*)", f)),
      list(list(select = c("YY.*", "ZZ.*")), "matches 'select' (YY.*, ZZ.*)"),
      # the id matches, the window holds nothing: the window's warning alone
      list(list(select = "*", starttime = "2024-06-01"), sprintf("'%s' holds no samples from", f)),
      list(list(starttime = "2024-06-01"), sprintf("'%s' holds no samples from 2024-06-01", f)))
    for (cs in cases) {
      r <- do.call(quiet_read, c(list(f), cs[[1]]))
      info <- paste(f, deparse(cs[[1]]))
      expect_length(r$s, 0)
      expect_length(r$w, 1)
      expect_match(r$w, cs[[2]], fixed = TRUE, all = TRUE, info = info)
    }
  }
  # Several files of which none matches: one warning for them all.
  r <- quiet_read(c(a, g, m), select = "YY.*")
  expect_length(r$w, 1)
  expect_match(r$w, sprintf("no trace of the 3 files read ('%s', '%s', '%s') matches", a, g, m),
               fixed = TRUE)
  # One that matches: the others pass silently, as a selection should.
  r <- quiet_read(c(a, g, m), select = "*.DDD.*")
  expect_length(r$w, 0)
  expect_identical(r$s$data, as.double(1:10))
  # Case is ignored, by the matcher of SAC and SEG-Y traces and by the
  # miniSEED reader's own.
  for (cs in list(list("*.ddd.*", m), list("xx.aaa.*", a), list("*.ccc.*", g))) {
    r <- quiet_read(c(a, g, m), select = cs[[1]])
    expect_length(r$w, 0)
    expect_identical(r$s$file, cs[[2]], info = cs[[1]])
  }
  # A file that fails does not hide that the others held no match.
  bad <- tempfile()
  writeBin(as.raw(1:200), bad)
  r <- quiet_read(c(a, bad, m), select = "YY.*", on_error = "warn")
  expect_length(r$w, 2)
  expect_match(r$w[1], bad, fixed = TRUE)
  expect_identical(r$w[2], sprintf("no trace of the 2 files read ('%s', '%s') matches 'select' (YY.*)",
                                   a, m))
})

test_that("miniSEED records are recognised by their fixed header", {
  record <- function(start) c(charToRaw(start), raw(48 - nchar(start, "bytes")))
  cases <- list(list("000001D ", "mseed"), list("     1R ", "mseed"), list("000123Q ", "mseed"),
                list("000001M ", "mseed"), list("000001X ", NA_character_),
                list("00a001D ", NA_character_), list("000001DX", NA_character_))
  for (cs in cases)
    expect_identical(tremora:::detect_format(record(cs[[1]]), 4096), cs[[2]], info = cs[[1]])
  nul <- c(raw(6), charToRaw("D"), raw(41))
  expect_identical(tremora:::detect_format(nul, 4096), "mseed")
  expect_identical(tremora:::detect_format(record("000001D ")[1:40], 40), NA_character_)
})

test_that("Debian's sac2mseed and mseed2sac files read with the right names and times", {
  local_converter_dir("debian")
  sac_fixture("in.sac", data = f32(sin(1:500) * 100), delta = 0.02,
              time = c(2023, 200, 12, 0, 0, 125), kstnm = "DEB1", kcmpnm = "BHZ")
  expect_identical(system2("sac2mseed", c("-n", "NT", "-l", "00", "-e", "4", "-o", "x.mseed", "in.sac"),
                           stdout = FALSE, stderr = FALSE), 0L)
  expect_identical(tremora:::detect_format(readBin("x.mseed", "raw", 48), file.size("x.mseed")),
                   "mseed")
  expect_identical(system2("mseed2sac", "x.mseed", stdout = FALSE, stderr = FALSE), 0L)
  back <- setdiff(list.files(pattern = "\\.SAC$"), "in.sac")
  expect_length(back, 1)
  y <- read_seis(back)
  expect_identical(c(y$network, y$station, y$location, y$channel), c("NT", "DEB1", "00", "BHZ"))
  expect_identical(y$data, f32(sin(1:500) * 100))
  expect_identical(y$start, utc("2023-07-19 12:00:00.125"))
})

test_that("Seismic Unix traces read as IEEE floats in either byte order", {
  data <- c(-12, -31, -40, 0.5, -1.25e-7)
  cases <- data.frame(
    endian = c("little", "big", "little", "big", "big", "little"),
    year = c(2011, 2011, 11, 11, 95, 69),
    full = c(2011, 2011, 2011, 2011, 1995, 2069),
    code = c(0L, 5L, 0L, 0L, 5L, 0L),
    format = c("auto", "auto", "su", "auto", "su", "auto"),
    dt = c(4000L, 40000L, 10000L, 4000L, 2L, 65000L), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    c <- cases[i, ]
    f <- fixture_file(fixture_su(data, dt = c$dt, time = c(c$year, 88, 10, 38, 30), code = c$code,
                                 endian = c$endian))
    w <- character()
    x <- withCallingHandlers(read_seis(f, format = c$format), warning = function(cond) {
      w <<- c(w, conditionMessage(cond))
      invokeRestart("muffleWarning")
    })
    info <- paste(c, collapse = " ")
    expect_identical(x$data, f32(data), info = info)
    expect_identical(x$format, "su", info = info)
    expect_identical(x$header$byte_order, c$endian, info = info)
    expect_identical(x$dt, c$dt / 1e6, info = info)
    expect_identical(as.numeric(x$start),
                     as.numeric(as.POSIXct(sprintf("%d-01-01 10:38:30", c$full), tz = "UTC")) +
                       87 * 86400, info = info)
    if (c$year < 100) {
      expect_length(w, 1)
      expect_match(w, sprintf("'%s' gives the two-digit year %d, read as %d", f, c$year, c$full),
                   fixed = TRUE, info = info)
    } else {
      expect_length(w, 0)
    }
  }
  # time fields all 0: no start, said so
  f <- fixture_file(fixture_su(data, time = c(0, 0, 0, 0, 0), endian = "big"))
  expect_warning(x <- read_seis(f), "has no start time (its time fields are all 0)", fixed = TRUE)
  expect_true(is.na(x$start))
  expect_identical(x$data, f32(data))
})

test_that("files that only look like Seismic Unix traces are read or refused as before", {
  sized <- function(bytes, extra) fixture_file(c(bytes, raw(extra)))
  su <- fixture_su(1:4)
  # a 16-bit PASSCAL trace keeps its integers
  x <- read_seis(segy_fixture(tempfile(), counts = c(-12, -31, -40, 5), format = 0L))
  expect_identical(x$format, "segy")
  expect_identical(x$data, c(-12, -31, -40, 5))
  # a Seismic Unix trace read as SEG-Y when asked: 16-bit integers, and a warning naming "su"
  expect_warning(read_seis(fixture_file(su), format = "segy"),
                 "may not be 16-bit (format = \"su\" reads them as IEEE floats)", fixed = TRUE)
  cases <- list(
    list(sized(fixture_su(1:4, code = 5L), 3), "auto", "none of the formats read"),
    list(sized(fixture_su(1:4, code = 5L), 3), "segy", "its sample format is 5"),
    list(sized(su, 4), "su", "holds 260 bytes, not 240 + 4 x 4 samples = 256"),
    list(sized(su[1:250], 0), "su", "holds 250 bytes, not 240 + 4 x 4 samples = 256"),
    list(fixture_file(fixture_su(1:4, code = 2L)), "su", "field at byte 204 is 2, not 0 or 5"),
    list(fixture_file(fixture_su(1:4, dt = 1L)), "su", "interval dt is 1 microseconds"),
    list(fixture_file(fixture_su(1:4, time = c(2011, 400, 0, 0, 0))), "su", "its day field is 400"),
    list(fixture_file(su[1:100]), "su", "shorter than a trace header"),
    # several traces would pass for a 16-bit SEG-Y trace
    list(fixture_file(rep(fixture_su(1:4, endian = "big"), 3)), "auto",
         "it is a Seismic Unix file of 3 traces of 4 samples; only single traces are read"),
    list(fixture_file(rep(su, 2)), "su", "a Seismic Unix file of 2 traces"),
    # 257 samples and an interval whose two bytes are equal read alike in
    # both orders, and the time fields are 0
    list(fixture_file(fixture_su(rep(1, 257), dt = 0x1010L, time = rep(0, 5))), "su",
         "plausibly in either byte order (ns 257)"))
  for (c in cases) {
    expect_error(read_seis(c[[1]], format = c[[2]]), c[[3]], fixed = TRUE, info = c[[3]])
    expect_error(read_seis(c[[1]], format = c[[2]]), c[[1]], fixed = TRUE, info = c[[3]])
  }
})

test_that("a cut trace starts at its first sample's time to the microsecond, at any rate", {
  # At 7 Hz sample k lies k * 1e6 / 7 us after the start, never on a half
  # microsecond; seconds since 1970 in a double carry a quarter microsecond
  # of rounding, so a sum taken there lands on the wrong microsecond for
  # about one sample in seven.  At 16 kHz every odd sample lies on a half
  # microsecond, which every cut rounds away from zero.
  t0 <- utc("2021-02-14 10:20:30.25")
  d <- tempfile("rates")
  dir.create(d)
  for (rate in c(7, 16000)) {
    tr <- seis_trace(as.double(1:400), 1 / rate, t0, network = "XX", station = "STA",
                     channel = "HHZ")
    files <- c(mseed2 = file.path(d, "a.mseed"), mseed3 = file.path(d, "a.ms3"))
    write_mseed(tr, files[["mseed2"]])
    write_mseed(tr, files[["mseed3"]], version = 3)
    k <- 1:300
    exact <- .POSIXct((round(as.numeric(t0) * 1e6) + floor(k * 1e6 / rate + 0.5)) / 1e6,
                      tz = "UTC")
    for (f in names(files)) {
      got <- vapply(k, function(i) {
        as.numeric(read_seis(files[[f]], starttime = exact[i])$start)
      }, 0)
      expect_identical(got, as.numeric(exact), info = paste(rate, f))
    }
    got <- vapply(k, function(i) as.numeric(seis_window(tr, exact[i])$start), 0)
    expect_identical(got, as.numeric(exact), info = paste(rate, "seis_window"))
  }
})
