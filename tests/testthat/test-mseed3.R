# miniSEED 3: records built here byte by byte (helper-mseed3.R), records of
# write_mseed(version = 3), and the real files beside their version 2 twins.

test_that("the CRC-32C of the helper is the standard one", {
  expect_identical(crc32c_of(charToRaw("123456789")), 0xE3069283)
})

test_that("records of every encoding read to their samples, ids, times and headers", {
  x <- c(5, -3, 200, -32768, 32767, 0, 17, -1)
  # Frames from their differences, word by word; the first difference
  # leads from an earlier record, so the samples are X0 and the sums of the
  # rest.
  steim <- function(words, dnibs, codes, widths) {
    d <- unlist(words)
    values <- 1000 + cumsum(c(0, d[-1]))
    packed <- mapply(function(w, width, dnib) pack_word(w, width, dnib), words, widths,
                     dnibs, SIMPLIFY = TRUE)
    frame <- steim_frame(c(values[1], values[length(values)], packed,
                           rep(0, 13 - length(packed))), c(0, 0, codes, rep(0, 13 - length(codes))))
    list(frame, values)
  }
  s1 <- steim(list(c(7, -8, 127, -128), c(32767, -32768), 2^31 - 1 - 1000, c(1, 2, 3, 4)),
              list(NULL, NULL, NULL, NULL), c(1, 2, 3, 1), c(8, 16, 32, 8))
  s2 <- steim(list(c(7, -8, 127, -128), 2^29 - 1, c(511, -512, 3), c(7, -8, 0, 1, 2, 3, -1),
                   c(16383, -16384), c(31, -32, 5, 0, 1), c(15, -16, 2, 3, 4, 5)),
              list(NULL, 1, 3, 2, 2, 0, 1), c(1, 2, 2, 3, 2, 3, 3), c(8, 30, 10, 4, 15, 6, 5))
  cases <- list(
    list(1L, le(x, 2), x),
    list(3L, le(x * 60000, 4), x * 60000),
    list(4L, writeBin(x / 8, raw(), size = 4, endian = "little"), x / 8),
    list(5L, writeBin(x / 3, raw(), size = 8, endian = "little"), x / 3),
    list(10L, s1[[1]], s1[[2]]),
    list(11L, s2[[1]], s2[[2]]))
  for (cs in cases) {
    f <- tempfile(fileext = ".ms3")
    writeBin(ms3_record(cs[[2]], length(cs[[3]]), cs[[1]], ns = 123456789,
                        extra = "{\"FDSN\":{\"Time\":{\"Quality\":90}}}", version = 3L), f)
    tr <- read_seis(f)
    expect_identical(tr$data, as.numeric(cs[[3]]), info = cs[[1]])
    expect_identical(c(tr$network, tr$station, tr$location, tr$channel), c("XX", "TEST", "", "BHZ"))
    expect_identical(tr$start, .POSIXct(as.numeric(as.POSIXct("2024-02-29 12:34:56.123457", tz = "UTC")), tz = "UTC"))
    expect_identical(tr$header$start_ns, "2024-02-29T12:34:56.123456789Z")
    expect_identical(tr$header$extra_headers, "{\"FDSN\":{\"Time\":{\"Quality\":90}}}")
    expect_identical(tr$header$publication_version, 3L)
    expect_identical(tr$dt, 1 / 40)
  }
})

test_that("a damaged record is left out with a warning naming its offset; a cut one too", {
  a <- ms3_record(le(1:4, 4), 4, 3L)
  b <- ms3_record(le(5:8, 4), 4, 3L, damage = TRUE)
  c2 <- ms3_record(le(9:12, 4), 4, 3L, start = c(2024, 60, 12, 34, 56), ns = 2e8)
  f <- tempfile(fileext = ".ms3")
  writeBin(c(a, b, c2), f)
  w <- character()
  s <- withCallingHandlers(read_seis(f, simplify = FALSE), warning = function(cond) {
    w <<- c(w, conditionMessage(cond))
    invokeRestart("muffleWarning")
  })
  expect_length(w, 1L)
  expect_match(w, sprintf("%d bytes at byte offset %d not read: the record's CRC-32C does not match",
                          length(b), length(a)), fixed = TRUE)
  expect_match(w, "stored 0x[0-9a-f]{8}, computed 0x[0-9a-f]{8}")
  # Samples 5-8 are gone: the third record starts a trace of its own.
  expect_identical(lapply(unclass(s), `[[`, "data"), list(as.numeric(1:4), as.numeric(9:12)))
  writeBin(c(a, c2[1:60]), f)
  expect_warning(tr <- read_seis(f),
                 sprintf("60 bytes at byte offset %d not read: the record claims more bytes than lie before the end of the file",
                         length(a)))
  expect_identical(tr$data, as.numeric(1:4))
  # A length damaged to reach over the next record (its CRC fails) leaves
  # that record readable; so does a record cut short with the next one
  # right after it.
  long <- a
  long[37:40] <- le_u32(length(a) - 40 - 19 + length(c2))
  writeBin(c(long, c2), f)
  expect_warning(s <- read_seis(f, simplify = FALSE),
                 sprintf("%d bytes at byte offset 0 not read: the record's CRC-32C", length(a)))
  expect_identical(lapply(unclass(s), `[[`, "data"), list(as.numeric(9:12)))
  writeBin(c(a[1:50], c2), f)
  expect_warning(tr <- read_seis(f), "50 bytes at byte offset 0 not read: the record's CRC-32C")
  expect_identical(tr$data, as.numeric(9:12))
})

test_that("source identifiers map to names both ways", {
  cases <- list(
    list("FDSN:XX_TEST__L_H_Z", c("XX", "TEST", "", "LHZ")),
    list("FDSN:IU_COLA_00_LL_H_Z", c("IU", "COLA", "00", "LL_H_Z")),
    list("FDSN:NETWORK1_STATIONS_LOC1_B_S_S2", c("NETWORK1", "STATIONS", "LOC1", "B_S_S2")),
    list("XFDSN:ANY_THING", c("", "", "", "")))
  for (cs in cases) {
    f <- tempfile(fileext = ".ms3")
    writeBin(ms3_record(le(1:3, 4), 3, 3L, sid = cs[[1]]), f)
    tr <- read_seis(f)
    expect_identical(c(tr$network, tr$station, tr$location, tr$channel), cs[[2]], info = cs[[1]])
    expect_identical(tr$header$sid, cs[[1]])
    if (cs[[2]][4] != "") {
      g <- tempfile(fileext = ".ms3")
      write_mseed(tr, g, version = 3, encoding = "INT32")
      expect_identical(read_seis(g)$header$sid, cs[[1]])
    }
  }
  tr <- seis_trace(1:3, 1, "2020-01-01", channel = "HZ")
  expect_error(write_mseed(tr, tempfile(), version = 3, encoding = "INT32"),
               "'channel' is \"HZ\"; an FDSN source identifier needs three")
  expect_error(write_mseed(tr, tempfile(), version = 4), "'version' must be 2 or 3")
})

test_that("write_mseed(version = 3) reads back in every encoding, intervals exact", {
  set.seed(3)
  base <- round(cumsum(rnorm(3000, sd = 300)))
  for (enc in c("STEIM2", "STEIM1", "INT32", "INT16", "FLOAT32", "FLOAT64")) {
    d <- switch(enc, INT16 = pmax(pmin(base, 32767), -32768), FLOAT32 = base / 4,
                FLOAT64 = base / 3, base)
    for (dt in c(0.01, 0.3, 2.5)) {
      s <- seis_stream(seis_trace(d, dt, "2023-06-30T23:59:59.999999", network = "XX",
                                  station = "ABCDEF", location = "00", channel = "HHZ"),
                       seis_trace(rev(d), dt, "2023-07-01T00:00:00.5", network = "XX",
                                  station = "B", channel = "HHN"))
      f <- tempfile(fileext = ".ms3")
      write_mseed(s, f, encoding = enc, record_length = 512, version = 3)
      back <- read_seis(f)
      expect_identical(lapply(unclass(back), `[[`, "data"), list(d, rev(d)), info = enc)
      expect_identical(lapply(unclass(back), `[[`, "start"), lapply(unclass(s), `[[`, "start"))
      expect_identical(vapply(unclass(back), `[[`, 1, "dt"), c(dt, dt), info = paste(enc, dt))
      expect_identical(vapply(unclass(back), trace_id, ""), c("XX.ABCDEF.00.HHZ", "XX.B..HHN"))
      expect_identical(back[[1]]$header$encoding, enc)
    }
  }
})

test_that("a file of version 3 and version 2 records reads both", {
  a <- seis_trace(as.numeric(1:500), 0.01, "2022-01-01", network = "XX", station = "V3",
                  channel = "BHZ")
  b <- seis_trace(as.numeric(500:1), 0.01, "2022-01-01", network = "XX", station = "V2",
                  channel = "BHZ")
  c3 <- seis_trace(as.numeric(501:700), 0.01, "2022-01-01T00:00:05", network = "XX",
                   station = "V3", channel = "BHZ")
  f3 <- tempfile(fileext = ".ms3")
  f2 <- tempfile(fileext = ".ms2")
  f4 <- tempfile(fileext = ".ms3")
  write_mseed(a, f3, version = 3, encoding = "STEIM2")
  write_mseed(b, f2, encoding = "STEIM1", record_length = 512)
  write_mseed(c3, f4, version = 3, encoding = "INT32")
  both <- tempfile(fileext = ".mseed")
  writeBin(c(readBin(f3, "raw", 1e6), readBin(f2, "raw", 1e6), readBin(f4, "raw", 1e6)), both)
  s <- read_seis(both)
  expect_identical(vapply(unclass(s), trace_id, ""), c("XX.V3..BHZ", "XX.V2..BHZ"))
  # The version 3 records on both sides of the version 2 ones join.
  expect_identical(s[[1]]$data, as.numeric(1:700))
  expect_identical(s[[2]]$data, as.numeric(500:1))
  expect_identical(s[[2]]$header$format_version, 2L)
})

test_that("the real version 3 files read as their version 2 twins", {
  dir <- file.path(test_path("..", ".."), "..", "shared", "data", "mseed3")
  skip_if(!dir.exists(dir), "../shared/data/mseed3 is not there")
  for (b in c("reference-testdata-int16", "reference-testdata-float64",
              "reference-testdata-steim1", "testdata-3channel-signal")) {
    v3 <- read_seis(file.path(dir, paste0(b, ".mseed3")), simplify = FALSE)
    v2 <- read_seis(file.path(dir, paste0(b, ".mseed2")), simplify = FALSE)
    expect_identical(length(v3), length(v2), info = b)
    for (field in c("data", "start", "dt", "network", "station", "location", "channel"))
      expect_identical(lapply(unclass(v3), `[[`, field), lapply(unclass(v2), `[[`, field),
                       info = paste(b, field))
  }
  x <- read_seis(file.path(dir, "testdata-3channel-signal.mseed3"))
  expect_identical(x[[1]]$header$extra_headers, "{\"FDSN\":{\"Time\":{\"Quality\":100}}}")
  expect_identical(x[[1]]$header$publication_version, 4L)
  expect_identical(x[[1]]$header$start_ns, "2010-02-27T06:50:00.069539000Z")
})

test_that("a file that starts with version 2 records and holds version 3 ones reads both", {
  a <- seis_trace(as.numeric(1:300), 0.01, "2022-01-01", network = "XX", station = "V2",
                  channel = "BHZ")
  b <- seis_trace(as.numeric(300:1), 0.01, "2022-01-01", network = "XX", station = "V3",
                  channel = "BHZ")
  f2 <- tempfile(fileext = ".ms2")
  f3 <- tempfile(fileext = ".ms3")
  write_mseed(a, f2, encoding = "INT32", record_length = 512)
  write_mseed(b, f3, version = 3, encoding = "STEIM2")
  both <- tempfile(fileext = ".mseed")
  writeBin(c(readBin(f2, "raw", 1e6), readBin(f3, "raw", 1e6)), both)
  expect_silent(s <- read_seis(both))
  expect_identical(vapply(unclass(s), trace_id, ""), c("XX.V2..BHZ", "XX.V3..BHZ"))
  expect_identical(lapply(unclass(s), `[[`, "data"), list(a$data, b$data))
})

test_that("the bundled standard SEG-Y and miniSEED 3 examples hold the SAC examples' samples", {
  ext <- function(name) system.file("extdata", name, package = "tremora")
  z <- read_seis(ext("local_event.sac"))
  m <- read_seis(ext("local_event.ms3"))
  expect_identical(m$data, z$data)
  expect_identical(m$start, z$start)
  expect_identical(trace_id(m), trace_id(z))
  s <- read_seis(ext("local_event_3c.sgy"))
  from <- .POSIXct(ceiling(as.numeric(z$start)), tz = "UTC")
  sac <- read_seis(ext(c("local_event.sac", "local_event_HHN.sac", "local_event_HHE.sac")),
                   starttime = from, endtime = from + 19.99)
  expect_identical(lapply(unclass(s), `[[`, "data"), lapply(unclass(sac), `[[`, "data"))
  expect_identical(lapply(unclass(s), `[[`, "start"), lapply(unclass(sac), `[[`, "start"))
  # The script that wrote them (and the fuzz seeds) writes them again.
  root <- file.path("..", "..")
  seeds_dir <- tempfile("seeds-")
  dir <- rerun_extdata_script("make_formats_extdata.R", seeds_dir)
  for (name in c("local_event.ms3", "local_event_3c.sgy"))
    expect_identical(unname(tools::md5sum(file.path(dir, name))),
                     unname(tools::md5sum(file.path(root, "inst", "extdata", name))), info = name)
  seeds <- list.files(seeds_dir, recursive = TRUE)
  expect_length(seeds, 8L)
  expect_identical(unname(tools::md5sum(file.path(seeds_dir, seeds))),
                   unname(tools::md5sum(file.path(root, "fuzz", "corpus", seeds))))
  unlink(seeds_dir, recursive = TRUE)
  unlink(dir, recursive = TRUE)
})

test_that("integer records and floating-point ones of one run join into one trace", {
  a <- ms3_record(le(1:4, 4), 4, 3L)
  b <- ms3_record(writeBin(c(0.5, 1.5), raw(), size = 8, endian = "little"), 2, 5L, ns = 1e8)
  c2 <- ms3_record(le(7:8, 2), 2, 1L, ns = 1.5e8)
  f <- tempfile(fileext = ".ms3")
  writeBin(c(a, b, c2), f)
  tr <- read_seis(f)
  expect_identical(tr$data, c(1, 2, 3, 4, 0.5, 1.5, 7, 8))
  expect_identical(tr$header$records, 3)
})

test_that("a long miniSEED 3 read stops on an interrupt", {
  skip_on_cran()
  skip_if_not(hostile_can_spawn(), "needs a Unix system")
  dir <- tempfile("mseed3long")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  # A record, a hole of 256 MB (sparse: no disk) that the reader passes
  # over byte by byte, and a record more.
  one <- ms3_record(le(1:4, 4), 4, 3L)
  p <- file.path(dir, "long.ms3")
  con <- file(p, "wb")
  writeBin(one, con)
  invisible(seek(con, 2^28, rw = "write"))
  writeBin(one, con)
  close(con)
  run <- hostile_interrupt_read(p, "suppressWarnings(read_seis(p))")
  expect_true(run$started)
  got <- run$got
  skip_if(is.null(got))
  expect_identical(got[1], "interrupted", info = run$log)
  expect_identical(got[3], "0", info = run$log)  # no file left open
})

test_that("a window reads only the records it touches, cut as the whole read is", {
  x <- seis_trace(as.numeric(1:20000), 0.01, "2023-01-01T00:00:00.005", network = "XX",
                  station = "W", channel = "HHZ")
  f <- tempfile(fileext = ".ms3")
  write_mseed(x, f, version = 3, encoding = "INT32", record_length = 512)
  from <- as.POSIXct("2023-01-01 00:01:00", tz = "UTC")
  w <- read_seis(f, starttime = from, endtime = from + 10)
  expect_identical(w$data, x$data[6001:7000])
  expect_identical(w$start, from + 0.005)
  # Damage far outside the window is not looked at; inside it, it is.
  b <- readBin(f, "raw", file.size(f))
  b[100] <- xor(b[100], as.raw(1L))
  writeBin(b, f)
  expect_silent(w2 <- read_seis(f, starttime = from, endtime = from + 10))
  expect_identical(w2$data, w$data)
  expect_warning(read_seis(f, endtime = from), "CRC-32C does not match")
  expect_warning(read_seis(f, starttime = from + 1000), "holds no samples from")
})
