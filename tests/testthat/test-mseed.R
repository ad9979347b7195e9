# miniSEED: writing and reading back through libmseed, windows and
# selections while reading, Debian's converters as peers, damaged files.

same_trace <- function(y, x) {
  expect_s3_class(y, "seis_trace")
  expect_identical(y$data, x$data)
  expect_identical(as.numeric(y$start), as.numeric(x$start))
  expect_identical(y$dt, x$dt)
  expect_identical(c(y$network, y$station, y$location, y$channel),
                   c(x$network, x$station, x$location, x$channel))
  expect_identical(y$format, "mseed")
}

test_that("every encoding, record length and byte order round-trips exactly", {
  ints <- ms_wave(3000, amp = 30000)
  cases <- expand.grid(encoding = c("STEIM2", "STEIM1", "INT32", "INT16", "FLOAT32", "FLOAT64"),
                       record_length = c(256, 512, 4096, 8192), byte_order = c("big", "little"),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    data <- switch(cs$encoding, FLOAT32 = f32(ints / 7), FLOAT64 = ints / 7 + 1e-9, ints)
    x <- ms_trace(data, start = utc("2024-02-29 23:59:59.987654"), dt = 0.005)
    f <- tempfile(fileext = ".mseed")
    expect_identical(write_mseed(x, f, encoding = cs$encoding, record_length = cs$record_length,
                                 byte_order = cs$byte_order), f)
    expect_equal(file.size(f) %% cs$record_length, 0)
    y <- read_seis(f)
    same_trace(y, x)
    expect_identical(y$header[c("encoding", "reclen", "byteorder")],
                     list(encoding = cs$encoding, reclen = as.integer(cs$record_length),
                          byteorder = cs$byte_order))
    unlink(f)
  }
})

test_that("extreme values of each integer encoding arrive exactly", {
  cases <- list(
    list(encoding = "INT16", data = c(-32768, 32767, 0, -1, 1)),
    list(encoding = "INT32", data = c(-2^31, 2^31 - 1, 0, -2^31, 2^31 - 1)),
    list(encoding = "STEIM1", data = c(2^31 - 1, 0, -2^31 + 1, 0)),
    # Steim-2 differences at both ends of 30 bits, near both ends of 32-bit values.
    list(encoding = "STEIM2", data = c(2^31 - 1, 2^31 - 1 - 2^29, 2^31 - 2)),
    list(encoding = "STEIM2", data = c(-2^31, -2^31 + 2^29 - 1, -2^31 + 1)))
  for (cs in cases) {
    x <- ms_trace(rep(cs$data, 50))
    f <- tempfile()
    write_mseed(x, f, encoding = cs$encoding, record_length = 256)
    expect_identical(read_seis(f)$data, x$data, info = cs$encoding)
    unlink(f)
  }
})

test_that("microsecond starts survive, with blockette 1001 only where needed", {
  cases <- data.frame(
    start = c("2024-01-01 00:00:00.000001", "2024-01-01 00:00:00.123456",
              "2023-12-31 23:59:59.999999", "2024-06-30 12:00:00.5", "2024-06-30 12:00:00.2"),
    dt = c(0.01, 0.025, 1, 0.01, 0.5),
    b1001 = c(TRUE, TRUE, TRUE, FALSE, FALSE), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    x <- ms_trace(ms_wave(900), start = utc(cases$start[i]), dt = cases$dt[i])
    b <- ms_bytes(x, record_length = 256)
    y <- read_seis(ms_file(b))
    same_trace(y, x)
    # Blockette 1001 at the second blockette position of the first record.
    types <- c(readBin(b[49:50], "integer", size = 2, endian = "big"),
               readBin(b[57:58], "integer", size = 2, endian = "big"))
    expect_identical(1001L %in% types, cases$b1001[i], info = cases$start[i])
  }
})

test_that("several channels, gaps and overlaps give one trace per segment", {
  t0 <- utc("2024-03-01 00:00:00")
  z1 <- ms_trace(ms_wave(1000), start = t0)
  z2 <- ms_trace(ms_wave(500, 50), start = t0 + 20)              # a gap of 10 s
  z3 <- ms_trace(ms_wave(300, 70), start = t0 + 22)              # overlaps z2
  n1 <- ms_trace(ms_wave(800, 90), start = t0, channel = "HHN")
  e1 <- ms_trace(ms_wave(800, 10), start = t0 + 0.004, channel = "HHE", location = "")
  s <- seis_stream(z1, z2, z3, n1, e1)
  f <- tempfile()
  write_mseed(s, f, record_length = 512)
  r <- read_seis(f)
  expect_s3_class(r, "seis_stream")
  ids <- vapply(r, function(t) paste(t$channel, length(t$data), format(t$start, "%OS3")), "")
  want <- vapply(list(z1, z2, z3, n1, e1),
                 function(t) paste(t$channel, length(t$data), format(t$start, "%OS3")), "")
  expect_setequal(ids, want)
  for (x in list(z1, z2, z3, n1, e1)) {
    k <- which(ids == paste(x$channel, length(x$data), format(x$start, "%OS3")))
    same_trace(r[[k]], x)
  }
  # Records that continue each other join, whatever order the file has.
  a <- ms_trace(ms_wave(2000), start = t0)
  b <- ms_bytes(a, record_length = 256)
  recs <- split(b, rep(seq_len(length(b) / 256), each = 256))
  y <- read_seis(ms_file(unlist(rev(recs), use.names = FALSE)))
  same_trace(y, a)
})

test_that("windows cut by sample with both bounds included, select by pattern", {
  t0 <- utc("2024-03-01 10:00:00.003")
  x <- ms_trace(ms_wave(6000), start = t0, dt = 0.01)
  f <- tempfile()
  write_mseed(x, f, record_length = 512)
  times <- as.numeric(t0) + (seq_along(x$data) - 1) * 0.01
  cases <- list(
    list(s = t0 + 10, e = t0 + 11),                  # bounds on samples: 101 of them
    list(s = t0 + 10.004, e = t0 + 10.996),          # between samples
    list(s = t0 - 100, e = t0 + 0.5),                # starts before the data
    list(s = t0 + 59.5, e = t0 + 1000),              # ends after
    list(s = NULL, e = t0 + 3),
    list(s = t0 + 59.99, e = NULL),                  # the last sample alone
    list(s = t0 + 5, e = t0 + 5))                    # one sample
  for (cs in cases) {
    keep <- rep(TRUE, length(times))
    if (!is.null(cs$s)) keep <- keep & times >= as.numeric(cs$s) - 1e-7
    if (!is.null(cs$e)) keep <- keep & times <= as.numeric(cs$e) + 1e-7
    y <- read_seis(f, starttime = cs$s, endtime = cs$e)
    expect_identical(y$data, x$data[keep])
    expect_lt(abs(as.numeric(y$start) - times[keep][1]), 1e-6)
  }
  r <- ms_read(f, starttime = t0 + 100, endtime = t0 + 200)
  expect_length(r$value, 0)
  expect_match(r$warnings, f, fixed = TRUE, all = FALSE)

  s <- seis_stream(ms_trace(1:100, network = "XX", station = "ABC", channel = "HHZ"),
                   ms_trace(1:100, network = "XX", station = "ABC", channel = "HHN"),
                   ms_trace(1:100, network = "YY", station = "DEF", location = "", channel = "BHZ"))
  g <- tempfile()
  write_mseed(s, g)
  sel <- list(list(p = "XX.ABC.00.HHZ", ids = "XX.ABC.00.HHZ"),
              list(p = "*.*.*.HH?", ids = c("XX.ABC.00.HHN", "XX.ABC.00.HHZ")),
              list(p = c("YY.*", "*.HHN"), ids = c("XX.ABC.00.HHN", "YY.DEF..BHZ")),
              list(p = "YY.DEF..BHZ", ids = "YY.DEF..BHZ"),
              list(p = "XX.AB?.*.*Z", ids = "XX.ABC.00.HHZ"))
  for (cs in sel) {
    y <- read_seis(g, select = cs$p, simplify = FALSE)
    expect_setequal(vapply(y, tremora:::trace_id, ""), cs$ids)
  }
  r <- ms_read(g, select = "ZZ.*")
  expect_length(r$value, 0)
  expect_match(r$warnings, g, fixed = TRUE, all = FALSE)
})

test_that("records outside the window are not unpacked", {
  x <- ms_trace(ms_wave(5000), start = utc("2024-03-01 00:00:00"))
  b <- ms_bytes(x, record_length = 512)
  b[64 + 100:140] <- as.raw(0x55)            # damage the first record's frames
  f <- ms_file(b)
  whole <- ms_read(f)
  expect_match(whole$warnings, "byte offset 0 not read", all = FALSE)
  later <- ms_read(f, starttime = x$start + 40, endtime = x$start + 45)
  expect_length(later$warnings, 0)
  expect_identical(later$value[[1]]$data, x$data[4001:4501])
  other <- ms_read(f, select = "XX.ABC.00.HHN")
  expect_false(any(grepl("offset 0 not read", other$warnings)))
})

test_that("write_mseed refuses what the encoding would change, naming the keeper", {
  f <- tempfile()
  cases <- list(
    list(x = ms_trace(c(1, 2.5, 3)), enc = "STEIM2", msg = "not whole.*\"FLOAT32\""),
    list(x = ms_trace(c(1, 0.1, 3)), enc = "STEIM1", msg = "not whole.*\"FLOAT64\""),
    list(x = ms_trace(c(1, NA, 3)), enc = "INT32", msg = "not whole.*\"FLOAT64\""),
    list(x = ms_trace(c(1, 32768)), enc = "INT16", msg = "16 bits.*\"FLOAT32\""),
    list(x = ms_trace(c(1, 2^31)), enc = "INT32", msg = "32 bits.*\"FLOAT32\""),
    list(x = ms_trace(c(0, 2^29)), enc = "STEIM2", msg = "30 bits.*\"FLOAT32\""),
    list(x = ms_trace(c(2^31 - 1, -2^31)), enc = "STEIM1", msg = "differences.*32 bits"),
    list(x = ms_trace(c(1, 0.1)), enc = "FLOAT32", msg = "single-precision.*\"FLOAT64\""),
    list(x = ms_trace(1:3, network = "ABC"), enc = "STEIM2", msg = "'network'"),
    list(x = ms_trace(1:3, station = "ABCDEF"), enc = "STEIM2", msg = "'station'"),
    list(x = ms_trace(1:3, location = "001"), enc = "STEIM2", msg = "'location'"),
    list(x = ms_trace(1:3, channel = "HHZZ"), enc = "STEIM2", msg = "'channel'"),
    list(x = ms_trace(1:3, station = "A B"), enc = "STEIM2", msg = "'station'"),
    list(x = ms_trace(numeric()), enc = "STEIM2", msg = "no samples"))
  for (cs in cases) {
    expect_error(write_mseed(cs$x, f, encoding = cs$enc), cs$msg, info = cs$msg)
    expect_false(file.exists(f))
  }
  # Intervals the header's rate factor and multiplier keep exactly, and not.
  for (dt in c(1/3, 1/7, 0.004, 0.0125, 1e-4, 1/3000, 60, 86400)) {
    x <- ms_trace(1:10, dt = dt)
    write_mseed(x, f)
    expect_identical(read_seis(f)$dt, dt)
  }
  unlink(f)
  expect_error(write_mseed(ms_trace(1:10, dt = 0.0123456789), f),
               "keep dt = 0.012345679012345678 s, not 0.0123456789 s")
  expect_error(write_mseed(ms_trace(1:10, dt = 1e-7), f), "at most 1 MHz")
  # SAC's single-precision 0.01 and 0.025 are written as what they stand for.
  for (dt in c(0.01, 0.025)) {
    write_mseed(ms_trace(1:10, dt = f32(dt)), f)
    expect_identical(read_seis(f)$dt, dt)
  }
  unlink(f)
  expect_false(file.exists(f))
  x <- ms_trace(1:10)
  expect_error(write_mseed(x, f, record_length = 1000), "'record_length'")
  expect_error(write_mseed(x, f, record_length = 128), "'record_length'")
  expect_error(write_mseed(x, f, record_length = 2^21), "'record_length'")
  expect_error(write_mseed(x, f, byte_order = "middle"), "'byte_order'")
  expect_error(write_mseed(x, f, encoding = "STEIM3"), "'encoding'")
  expect_error(write_mseed(list(1), f), "'x'")
  expect_error(write_mseed(x, c(f, f)), "'file'")
  # Values FLOAT64 keeps untouched, NA and infinities included.
  y <- ms_trace(c(0.1, NA, Inf, -Inf, 1e300, -0))
  write_mseed(y, f, encoding = "FLOAT64")
  expect_identical(read_seis(f)$data, y$data)
  unlink(f)
})

test_that("an existing file is replaced and a failed write leaves nothing", {
  dir <- tempfile("ms-")
  dir.create(dir)
  f <- file.path(dir, "a.mseed")
  big <- ms_trace(ms_wave(20000))
  write_mseed(big, f)
  small <- ms_trace(1:10)
  write_mseed(small, f, record_length = 256)
  expect_equal(file.size(f), 256)
  same_trace(read_seis(f), small)
  expect_error(write_mseed(small, file.path(dir, "no", "such.mseed")), "no/such.mseed")
  target <- file.path(dir, "taken")
  dir.create(target)
  file.create(file.path(target, "inside"))
  expect_error(write_mseed(small, target), "taken")
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE), c("a.mseed", "taken"))
  unlink(dir, recursive = TRUE)
})

test_that("Debian's mseed2sac and sac2mseed agree with our files", {
  local_converter_dir("peer-")
  # Our files through mseed2sac: the same samples in SAC.
  t0 <- utc("2024-05-05 05:05:05.25")
  for (enc in c("STEIM2", "STEIM1", "INT32", "INT16", "FLOAT32")) {
    x <- ms_trace(if (enc == "FLOAT32") f32(ms_wave(3000) / 3) else ms_wave(3000, 20000),
                  start = t0, station = "PEER", channel = "BHZ")
    write_mseed(x, "ours.mseed", encoding = enc, record_length = 512, byte_order = "little")
    status <- system2("mseed2sac", c("-O", "ours.mseed"), stdout = FALSE, stderr = FALSE)
    expect_identical(status, 0L)
    sac <- list.files(".", "\\.SAC$")
    expect_length(sac, 1)
    y <- read_seis(sac)
    expect_identical(y$data, x$data, info = enc)
    expect_identical(as.numeric(y$start), as.numeric(x$start))
    unlink(sac)
  }
  # Debian's sac2mseed on SAC files: our reader gives the SAC samples.
  sac_fixture("in.sac", ms_wave(5000, 100000), delta = 0.02, kstnm = "SACIN",
              time = c(2024, 100, 1, 2, 3, 456))
  src <- read_seis("in.sac")
  for (opt in list(c("-e", "11", "-s", "1"), c("-e", "10", "-s", "1", "-r", "512"),
                   c("-e", "3", "-s", "1", "-b", "0"), c("-e", "4", "-r", "256"))) {
    unlink("out.mseed")
    status <- system2("sac2mseed", c(opt, "-o", "out.mseed", "in.sac"), stdout = FALSE,
                      stderr = FALSE)
    expect_identical(status, 0L)
    y <- read_seis("out.mseed")
    expect_identical(y$data, src$data, info = paste(opt, collapse = " "))
    expect_identical(as.numeric(y$start), as.numeric(src$start))
    expect_identical(y$dt, 0.02)
    expect_identical(y$station, "SACIN")
  }
})

test_that("damaged files give warnings naming the file, or an error, and reading goes on", {
  x <- ms_trace(ms_wave(3000), start = utc("2024-03-01 00:00:00"))
  b <- ms_bytes(x, record_length = 512)
  n <- length(b)
  rec_samples <- function(bytes) {
    # Samples per record of the undamaged file, from its headers.
    vapply(seq(0, length(bytes) - 512, by = 512), function(o)
      readBin(bytes[o + 31:32], "integer", size = 2, signed = FALSE, endian = "big"), 0L)
  }
  per <- rec_samples(b)
  last <- n - 512
  set <- function(bytes, at, values) {
    bytes[at + seq_along(values)] <- as.raw(values)
    bytes
  }
  cases <- list(
    list(what = "truncated last record", bytes = b[1:(n - 100)],
         warn = sprintf("offset %d is cut short by the end of the file.*0 lost", last),
         samples = 3000),
    list(what = "record length too small", bytes = set(b, ms_reclen_byte(b, 0), 8),
         warn = "256 bytes at byte offset 256.*not part", samples = 3000 - per[1]),
    list(what = "record swallowing the next", bytes = set(b, ms_reclen_byte(b, 1024), 10),
         warn = "offset 1024 claims 1024 bytes.*512 bytes on", samples = 3000),
    list(what = "last record swallowing past the end",
         bytes = set(b, ms_reclen_byte(b, last - 512), 11),
         warn = sprintf("offset %d claims 2048 bytes", last - 512), samples = 3000),
    list(what = "corrupt Steim frames", bytes = set(b, 512 + 64 + 16, rep(0x55, 40)),
         warn = "libmseed.*Steim", samples = NA),
    list(what = "zero sample rate", bytes = set(b, 1024 + 32, c(0, 0, 0, 0)),
         warn = "512 bytes at byte offset 1024.*sample rate", samples = 3000 - per[3]),
    list(what = "more samples than the frames hold", bytes = set(b, 1536 + 30, c(0x20, 0)),
         warn = "512 bytes at byte offset 1536.*cannot be decoded", samples = 3000 - per[4]),
    list(what = "junk after the last record", bytes = c(b, as.raw(1:77)),
         warn = sprintf("77 bytes at byte offset %d", n), samples = 3000),
    list(what = "a stray byte", bytes = c(b[1:1024], as.raw(0x20), b[1025:n]),
         warn = "1 byte at byte offset 1024", samples = 3000),
    list(what = "junk before the first record", bytes = c(as.raw(rep(0x41, 100)), b),
         warn = "100 bytes at byte offset 0", samples = 3000, format = "mseed"))
  for (cs in cases) {
    f <- ms_file(cs$bytes)
    r <- ms_read(f, format = if (is.null(cs$format)) "auto" else cs$format)
    expect_null(r$error, info = cs$what)
    expect_match(r$warnings, f, fixed = TRUE, all = TRUE, info = cs$what)
    expect_match(r$warnings, cs$warn, all = FALSE, info = cs$what)
    got <- sum(vapply(r$value, function(t) length(t$data), 0L))
    if (!is.na(cs$samples)) expect_identical(got, as.integer(cs$samples), info = cs$what)
    for (t in r$value) expect_true(all(is.finite(t$data)), info = cs$what)
  }
  # Hand-made INT32 records: a rate that is zero or negative, a count that
  # lies about the data, an overlong count at the end of the file.
  good <- ms_record(1:32)
  expect_identical(read_seis(ms_file(good))$data, as.double(1:32))
  # Records written byte by byte in 16-bit integers, current and older code.
  for (enc in c(1L, 32L)) {
    v <- c(-32768, -1, 0, 1, 32767, round(seq(-500, 500, length.out = 59)))
    y <- read_seis(ms_file(ms_record(v, encoding = enc)))
    expect_identical(y$data, v, info = enc)
    expect_identical(y$dt, 0.01)
    expect_identical(format(y$start, "%Y-%j %H:%M:%OS3"), "2024-061 12:00:00.000")
  }
  raw_cases <- list(
    list(what = "negative rate in blockette 100", bytes = ms_record(1:32, b100 = -50),
         warn = "sample rate"),
    list(what = "zero rate factor", bytes = ms_record(1:32, fact = 0L, mult = 0L),
         warn = "sample rate"),
    list(what = "INT32 count beyond the record", bytes = ms_record(1:32, nsamp = 5000L),
         warn = "cannot be decoded"))
  for (cs in raw_cases) {
    f <- ms_file(c(good, cs$bytes, ms_record(33:64, sequence = 3L, time = c(2024L, 61L, 12L, 0L, 1L, 0L))))
    r <- ms_read(f)
    expect_null(r$error, info = cs$what)
    expect_match(r$warnings, paste0("256 bytes at byte offset 256.*", cs$warn), all = FALSE,
                 info = cs$what)
    expect_identical(unlist(lapply(r$value, `[[`, "data")), as.double(1:64), info = cs$what)
  }
  # Nothing miniSEED in it: an error naming the file.
  for (bytes in list(as.raw(1:200), raw(0), charToRaw(strrep("000000D ", 40)))) {
    f <- ms_file(bytes)
    r <- ms_read(f, format = "mseed")
    expect_match(r$error, f, fixed = TRUE)
    # raised from the user's call, not from the reader's helper
    e <- tryCatch(read_seis(f, format = "mseed"), error = function(e) e)
    expect_null(conditionCall(e))
  }
  # And the session goes on.
  same_trace(read_seis(ms_file(b)), x)
})

test_that("libmseed never writes to the console", {
  x <- ms_trace(ms_wave(3000))
  b <- ms_bytes(x, record_length = 512)
  b[512 + 64 + 16 + 1:40] <- as.raw(0x55)
  f <- ms_file(b)
  script <- tempfile(fileext = ".R")
  writeLines(c("library(tremora)",
               sprintf("r <- suppressWarnings(read_seis('%s'))", f),
               sprintf("w <- tryCatch(read_seis('%s'), warning = function(w) conditionMessage(w))", f),
               "stopifnot(grepl('libmseed', w))"), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE,
                 stderr = TRUE, env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  expect_null(attr(out, "status"))
  expect_identical(out, character())
})

test_that("the bundled example is the SAC example in miniSEED", {
  m <- read_seis(system.file("extdata", "local_event.mseed", package = "tremora"))
  s <- read_seis(system.file("extdata", "local_event.sac", package = "tremora"))
  expect_identical(m$data, s$data)
  expect_identical(as.numeric(m$start), as.numeric(s$start))
  expect_identical(trace_id_of <- tremora:::trace_id(m), tremora:::trace_id(s))
  dir <- rerun_extdata_script("make_mseed_extdata.R")
  expect_identical(unname(tools::md5sum(file.path(dir, "local_event.mseed"))),
                   unname(tools::md5sum(file.path("..", "..", "inst", "extdata",
                                                  "local_event.mseed"))))
  unlink(dir, recursive = TRUE)
})

test_that("libmseed's environment overrides do not change what is read", {
  x <- ms_trace(ms_wave(1500), channel = "BHZ")
  f <- tempfile()
  write_mseed(x, f, record_length = 512, byte_order = "little")
  vars <- c(UNPACK_DATA_FORMAT = "3", UNPACK_DATA_FORMAT_FALLBACK = "1",
            UNPACK_HEADER_BYTEORDER = "1", UNPACK_DATA_BYTEORDER = "1")
  for (v in names(vars)) {
    do.call(Sys.setenv, as.list(vars[v]))
    y <- read_seis(f)
    Sys.unsetenv(v)
    same_trace(y, x)
  }
  unlink(f)
})

test_that("a long miniSEED read stops on an interrupt, with its file closed", {
  skip_on_cran()
  skip_if_not(hostile_can_spawn(), "needs a Unix system")
  dir <- tempfile("mseedlong")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  # 200 records of samples, a hole of 64 GB (sparse: no disk) that the
  # reader passes over at some GB a second, and one record more: the signal
  # comes while the trace list holds samples, long before the read could end.
  one <- ms_bytes(ms_trace(ms_wave(4000)), encoding = "INT32", record_length = 512)
  p <- file.path(dir, "long.mseed")
  con <- file(p, "wb")
  for (i in 1:200) writeBin(one, con)
  invisible(seek(con, 2^36, rw = "write"))
  writeBin(one, con)
  close(con)
  run <- hostile_interrupt_read(p, "read_seis(p)")
  expect_true(run$started)
  got <- run$got
  info <- run$log
  expect_false(is.null(got), info = info)
  skip_if(is.null(got))
  expect_identical(got[1], "interrupted", info = info)
  expect_lt(as.numeric(got[2]), 0.2 + 3)      # within about a second of the signal
  expect_identical(got[3], "0", info = info)  # no file left open
  expect_identical(got[4], "FALSE", info = info)
})

test_that("a record is decoded only from the bytes read of it, the same on every read", {
  # Two Steim-1 records; the first claims 65536 bytes and 2000 samples, but
  # the next record starts 512 bytes on, and its frames hold far fewer.
  x <- ms_trace(ms_wave(600, amp = 30000, step = 0.9))
  b <- ms_bytes(x, encoding = "STEIM1", record_length = 512)[1:1024]
  second <- read_seis(ms_file(b[513:1024]))$data
  b[ms_reclen_byte(b, 0) + 1] <- as.raw(16)
  b[31:32] <- writeBin(2000L, raw(), size = 2, endian = "big")
  f <- ms_file(b)
  reads <- lapply(1:5, function(i) ms_read(f))
  for (r in reads) {
    expect_identical(r, reads[[1]])
    expect_null(r$error)
    expect_match(r$warnings, "offset 0 claims 65536 bytes", all = FALSE)
    expect_match(r$warnings, "512 bytes at byte offset 0 not read: .*cannot be decoded",
                 all = FALSE)
    expect_identical(r$value[[1]]$data, second)
  }
  # The fuzzer's seed of the same case reads alike.
  seed <- file.path("..", "..", "fuzz", "corpus", "mseed", "steim1-overclaim.ms")
  skip_if_not(file.exists(seed), "not in the source tree")
  r <- ms_read(seed)
  expect_match(r$warnings, "512 bytes at byte offset 0 not read", all = FALSE)
  expect_length(r$value, 1)
})

test_that("header fields out of range refuse their record, naming the field", {
  t <- c(2024L, 61L, 12L, 0L, 0L, 0L)
  at <- function(i, v) replace(t, i, v)
  cases <- list(
    list(time = at(1, 0L), warn = "year is 0 \\(allowed: 1900-2100\\)"),
    list(time = at(1, 1899L), warn = "year is 1899"),
    list(time = at(1, 2101L), warn = "year is 2101"),
    list(time = at(1, 2106L), warn = "year is 2106"),
    list(time = at(2, 0L), warn = "day of year is 0"),
    list(time = c(2023L, 366L, t[3:6]), warn = "day of year is 366 .*leap"),
    list(time = at(2, 367L), warn = "day of year is 367"),
    list(time = at(2, 999L), warn = "day of year is 999"),
    list(time = at(3, 24L), warn = "hour is 24 \\(allowed: 0-23\\)"),
    list(time = at(4, 60L), warn = "minute is 60"),
    list(time = at(5, 61L), warn = "second is 61"),
    list(time = at(6, 10000L), warn = "fraction of a second \\(0.0001 s\\) is 10000"),
    list(fact = 0L, mult = 1L, warn = "sample rate factor is 0"),
    list(fact = 200L, mult = 0L, warn = "sample rate multiplier is 0"))
  good <- ms_record(1:32)
  after <- ms_record(33:64, sequence = 3L, time = c(2024L, 61L, 12L, 0L, 1L, 0L))
  for (cs in cases) {
    bad <- ms_record(101:132, sequence = 2L, time = if (is.null(cs$time)) t else cs$time,
                     fact = if (is.null(cs$fact)) 100L else cs$fact,
                     mult = if (is.null(cs$mult)) 1L else cs$mult)
    f <- ms_file(c(good, bad, after))
    r <- ms_read(f)
    expect_null(r$error, info = cs$warn)
    expect_match(r$warnings, paste0("^'", f, "': 256 bytes at byte offset 256 not read: ",
                                    "a record whose ", cs$warn), all = FALSE, info = cs$warn)
    expect_identical(unlist(lapply(r$value, `[[`, "data")), as.double(1:64), info = cs$warn)
  }
  # In range at the edges: a leap day 366, a leap second, the last fraction.
  for (time in list(c(2024L, 366L, 23L, 59L, 60L, 9999L), c(1900L, 1L, 0L, 0L, 0L, 0L))) {
    r <- ms_read(ms_file(ms_record(1:32, time = time)))
    expect_length(r$warnings, 0)
    expect_identical(r$value[[1]]$data, as.double(1:32))
  }
})

test_that("names with characters miniSEED does not allow are kept, with a warning", {
  name_case <- function(station, channel = "HHZ") {
    b <- ms_record(1:32)
    b[9:13] <- station
    b[16:18] <- charToRaw(channel)
    b
  }
  cases <- list(
    list(station = charToRaw("A*B  "), warn = "station name \"A\\*B  \""),
    list(station = as.raw(c(0x41, 0x01, 0x42, 0x20, 0x20)), warn = "station name \"A\\\\x01B  \""),
    list(station = as.raw(c(0x41, 0x00, 0x42, 0x20, 0x20)), warn = "station name \"A\\\\x00B  \""),
    list(station = as.raw(c(0x41, 0xE9, 0x20, 0x20, 0x20)), warn = "station name \"A\\\\xE9   \""),
    list(station = charToRaw("abc  "), warn = "station name \"abc  \""),
    list(station = charToRaw("A B  "), warn = "station name \"A B  \""),
    list(station = charToRaw("ABC  "), channel = "H?Z", warn = "channel name \"H\\?Z\""))
  for (cs in cases) {
    f <- ms_file(c(name_case(cs$station, if (is.null(cs$channel)) "HHZ" else cs$channel),
                   ms_record(33:64, sequence = 2L, time = c(2024L, 61L, 12L, 0L, 0L, 32L * 100L)) ))
    r <- ms_read(f)
    expect_null(r$error, info = cs$warn)
    w <- grep("name", r$warnings, value = TRUE)
    expect_length(w, 1)
    expect_match(w, paste0("^'", f, "': the record at byte offset 0 has the ", cs$warn), info = cs$warn)
    expect_match(w, "kept as read")
    firsts <- vapply(r$value, function(t) t$data[1], 0)
    expect_setequal(firsts, c(1, 33))
  }
  # Padding with spaces or NULs is no fault.
  for (pad in list(charToRaw("AB   "), as.raw(c(0x41, 0x42, 0, 0, 0)))) {
    r <- ms_read(ms_file(name_case(pad)))
    expect_length(r$warnings, 0)
    expect_identical(r$value[[1]]$station, "AB")
  }
})

test_that("a file whose records are all refused is an error, listed with on_error = 'warn'", {
  x <- ms_trace(ms_wave(1000))
  b <- ms_bytes(x, record_length = 512)
  zero <- b
  for (o in seq(0, length(b) - 512, by = 512)) zero[o + 33:36] <- as.raw(0)  # rate factor 0
  files <- list(all_refused = ms_file(zero),
                bad_day = ms_file(ms_record(1:32, time = c(2024L, 400L, 0L, 0L, 0L, 0L))))
  for (nm in names(files)) {
    f <- files[[nm]]
    r <- ms_read(f)
    expect_null(r$value, info = nm)
    expect_match(r$error, sprintf("cannot read '%s': %s", f,
                                  c(all_refused = sprintf("none of its %d miniSEED records could be read",
                                                          length(b) %/% 512),
                                    bad_day = "its only miniSEED record could not be read")[[nm]]),
                 fixed = TRUE, info = nm)
    got <- hostile_catch(read_seis(c(f, system.file("extdata", "local_event.mseed",
                                                       package = "tremora")), on_error = "warn"))
    s <- got$value
    expect_s3_class(s, "seis_stream")
    expect_length(s, 1)
    expect_identical(attr(s, "failed")$file, f, info = nm)
    expect_match(attr(s, "failed")$reason, "could (not )?be read", info = nm)
  }
  # Records there are but none in the window: a warning, no error.
  r <- ms_read(ms_file(b), starttime = x$start + 1000)
  expect_null(r$error)
})

test_that("a last record cut short is read as far as its whole frames or samples go", {
  x <- ms_trace(ms_wave(3000, amp = 20000, step = 0.3))
  for (enc in c("STEIM1", "STEIM2", "INT32", "INT16", "FLOAT64")) {
    d <- if (enc == "FLOAT64") x$data / 3 else x$data
    b <- ms_bytes(ms_trace(d), encoding = enc, record_length = 512)
    n <- length(b)
    last <- n - 512
    per_last <- readBin(b[last + 31:32], "integer", size = 2, signed = FALSE, endian = "big")
    before <- length(d) - per_last
    data_at <- readBin(b[last + 45:46], "integer", size = 2, signed = FALSE, endian = "big")
    size <- c(INT32 = 4, INT16 = 2, FLOAT64 = 8)[enc]
    for (keep in c(64 + 64 * 2, 64 + 64 * 2 + 37, 64 + 64 * 4)) {
      r <- ms_read(ms_file(b[seq_len(last + keep)]))
      info <- paste(enc, keep)
      expect_null(r$error, info = info)
      got <- unlist(lapply(r$value, `[[`, "data"))
      expect_gt(length(got), before)
      expect_identical(got, d[seq_along(got)], info = info)
      if (!is.na(size)) {
        expect_identical(length(got) - before, as.integer(min(per_last, (keep - data_at) %/% size)),
                         info = info)
      }
      lost <- length(d) - length(got)
      expect_match(r$warnings, sprintf(
        "byte offset %d is cut short by the end of the file \\(%d of its 512 bytes\\): %d of its %d samples read, %d lost",
        last, keep, per_last - lost, per_last, lost), all = FALSE, info = info)
    }
    # Bytes of a partial frame add nothing; one frame more adds samples.
    k <- function(keep) length(unlist(lapply(ms_read(ms_file(b[seq_len(last + keep)]))$value,
                                             `[[`, "data")))
    if (enc %in% c("STEIM1", "STEIM2")) {
      expect_identical(k(64 + 128), k(64 + 128 + 63), info = enc)
      expect_gt(k(64 + 192), k(64 + 128))
    }
  }
  # A record cut before its first whole frame: its bytes are skipped as before.
  b <- ms_bytes(x, encoding = "STEIM2", record_length = 512)
  r <- ms_read(ms_file(b[seq_len(length(b) - 512 + 100)]))
  expect_match(r$warnings, "100 bytes at byte offset .*end of the file", all = FALSE)
  # A file of one such record: an error saying so.
  f <- ms_file(b[1:100])
  r <- ms_read(f)
  expect_identical(r$error, sprintf(paste(
    "cannot read '%s': no miniSEED record could be read; the record at byte offset 0 is cut",
    "short by the end of the file before its first whole frame or sample"), f))
  # One record claiming more than the file holds: its samples, and the count lost.
  one <- ms_bytes(ms_trace(1:1000), encoding = "INT32", record_length = 4096)
  data_at <- readBin(one[45:46], "integer", size = 2, signed = FALSE, endian = "big")
  kept <- (1000 - data_at) %/% 4
  r <- ms_read(ms_file(one[1:1000]))
  expect_identical(r$value[[1]]$data, as.double(seq_len(kept)))
  expect_match(r$warnings, sprintf("1000 of its 4096 bytes\\): %d of its 1000 samples read, %d lost",
                                   kept, 1000 - kept))
})

test_that("write_mseed's compiled sample check refuses what the vector checks refused, with their words", {
  # The vector form the compiled pass replaced, as the oracle.
  vector_check <- function(d, encoding, what) {
    if (encoding == "FLOAT64") return(invisible())
    single <- function() {
      back <- readBin(writeBin(d, raw(), size = 4L), "double", n = length(d), size = 4L)
      all((back == d) %in% TRUE | (is.nan(d) & is.nan(back)))
    }
    refuse <- function(reason) {
      keeps <- if (encoding != "FLOAT32" && single()) "FLOAT32" else "FLOAT64"
      stop(sprintf("%s holds %s, which %s cannot keep; encoding = \"%s\" keeps them",
                   what, reason, encoding, keeps), call. = FALSE)
    }
    if (encoding == "FLOAT32") {
      if (!single()) refuse("values that are not single-precision numbers")
      return(invisible())
    }
    if (!all(is.finite(d)) || any(d != trunc(d))) refuse("values that are not whole numbers")
    lim <- if (encoding == "INT16") 2^15 else 2^31
    if (any(d < -lim | d >= lim))
      refuse(sprintf("whole numbers beyond %d bits", if (encoding == "INT16") 16L else 32L))
    if (encoding %in% c("STEIM1", "STEIM2") && length(d) > 1L) {
      dl <- if (encoding == "STEIM1") 2^31 else 2^29
      dd <- diff(d)
      if (any(dd < -dl | dd >= dl))
        refuse(sprintf("differences between neighbouring samples beyond %d bits",
                       if (encoding == "STEIM1") 32L else 30L))
    }
    invisible()
  }
  outcome <- function(f) tryCatch({ f; "ok" }, error = conditionMessage)
  cases <- list(
    whole = c(0, 1, -5, 32767, -32768), int16_edge = c(32768, 0), int16_low = c(-32769, 0),
    int32_edge = c(2^31 - 1, -2^31), int32_over = c(2^31, 0), int32_under = c(-2^31 - 1, 0),
    fraction = c(1, 2.5, 3), half_float = c(0.1, 0.5), float_exact = c(0.5, 0.25, -1e30),
    na = c(1, NA, 3), nan = c(1, NaN, 3), inf = c(1, Inf), neg_inf = c(-Inf, 2),
    float_over = c(1e300, 1), steim2_step = c(-2^29, 2^29), steim2_step_ok = c(0, 2^29 - 1),
    steim2_down = c(2^29, -1), steim1_step = c(-2^31, 2^31 - 1), one = 7, tiny = 1e-320,
    fraction_and_beyond = c(2^40, 0.5), beyond_and_step = c(2^31, 0, 2^30))
  for (nm in names(cases)) for (enc in c("STEIM2", "STEIM1", "INT32", "INT16", "FLOAT32", "FLOAT64")) {
    d <- cases[[nm]]
    expect_identical(outcome(tremora:::check_mseed_samples(d, enc, "'x'")),
                     outcome(vector_check(d, enc, "'x'")), info = paste(nm, enc))
  }
})

test_that("a long read gives the same samples on one thread and on several, whole or cut", {
  # Long enough (> 1e6 samples) that the conversion is split between
  # threads; a window that starts mid-record moves every piece's first sample.
  n <- 1300001L
  data <- ms_wave(n, amp = 30000, step = 0.013) + rep_len(c(0L, 3L, -7L), n)
  cases <- list(STEIM2 = data, INT32 = data, FLOAT32 = data / 4, FLOAT64 = data / 3)
  x0 <- ms_trace(data)
  start <- x0$start + 1234.567
  end <- x0$start + 12000.01
  old <- tremora_threads()
  on.exit(tremora_threads(old), add = TRUE)
  for (enc in names(cases)) {
    f <- tempfile(fileext = ".mseed")
    write_mseed(ms_trace(cases[[enc]]), f, encoding = enc, record_length = 4096)
    tremora_threads(1)
    one <- read_seis(f)
    one_cut <- read_seis(f, starttime = start, endtime = end)
    tremora_threads(3)
    several <- read_seis(f)
    several_cut <- read_seis(f, starttime = start, endtime = end)
    unlink(f)
    expect_identical(several$data, as.double(cases[[enc]]), info = enc)
    expect_identical(several$data, one$data, info = enc)
    expect_identical(several_cut$data, one_cut$data, info = enc)
    expect_identical(several_cut$start, one_cut$start, info = enc)
    expect_gt(length(several_cut$data), 1e6)
  }
})

test_that("files and refusals are those of the one-pass writer of doubles, on threads or not", {
  # The writer before the samples were converted in the check and packed on
  # threads: the compiled check alone, then the doubles handed to the writer,
  # which converts them and packs with msr_pack, on one thread.
  plain_write <- function(x, file, encoding, record_length, byte_order) {
    traces <- if (inherits(x, "seis_stream")) unclass(x) else list(x)
    out <- lapply(seq_along(traces), function(k) {
      tr <- traces[[k]]
      what <- if (length(traces) > 1L) sprintf("trace %d of 'x'", k) else "'x'"
      if (!length(tr$data))
        stop(sprintf("%s holds no samples: miniSEED cannot keep an empty trace", what),
             call. = FALSE)
      tremora:::check_mseed_samples(tr$data, encoding, what)
      list(tr$data, tr$network, tr$station, tr$location, tr$channel,
           round(as.numeric(tr$start) * 1e6), tr$dt)
    })
    .Call(tremora:::tremora_mseed_write, file, out, tremora:::mseed_encodings[[encoding]],
          as.integer(record_length), byte_order == "big", 1L)
    readBin(file, "raw", file.size(file))
  }
  outcome <- function(f) tryCatch(f, error = function(e) conditionMessage(e))
  long <- ms_wave(1200000, amp = 30000, step = 0.0021) + rep_len(c(0, 5, -3, 11), 1200000)
  cases <- list(
    list("long", ms_trace(long), "STEIM2", 4096, "big"),
    list("long", ms_trace(long), "STEIM1", 512, "little"),
    list("long odd start and rate", ms_trace(long, start = "1969-12-31 23:59:59.123457",
                                             dt = 1 / 3), "STEIM2", 256, "big"),
    list("stream", seis_stream(ms_trace(long), ms_trace(rev(long), station = "DEF")),
         "STEIM2", 4096, "little"),
    list("short", ms_trace(ms_wave(5000)), "STEIM2", 512, "big"),
    list("int16", ms_trace(ms_wave(300000, amp = 32767)), "INT16", 4096, "big"),
    list("int32", ms_trace(long), "INT32", 1024, "little"),
    list("float32", ms_trace(long / 8), "FLOAT32", 4096, "big"),
    list("float64", ms_trace(long / 3), "FLOAT64", 512, "little"),
    list("NA", ms_trace(replace(long, 900000, NA)), "STEIM2", 4096, "big"),
    list("Inf", ms_trace(replace(long, 3, Inf)), "INT32", 4096, "big"),
    list("fraction", ms_trace(replace(long, 1100000, 0.5)), "STEIM1", 4096, "big"),
    list("fraction float", ms_trace(replace(long / 8, 700000, 0.1)), "FLOAT32", 4096, "big"),
    list("beyond 16 bits", ms_trace(replace(ms_wave(10), 10, 40000)), "INT16", 512, "big"),
    list("beyond 32 bits", ms_trace(replace(long, 1199999, 2^31)), "STEIM2", 4096, "big"),
    list("step", ms_trace(replace(long, 600000, 2^29 + 20000)), "STEIM2", 4096, "big"),
    list("fraction after a step", ms_trace(replace(replace(long, 1000, 2^30), 1100000, 1.5)),
         "STEIM2", 4096, "big"),
    list("empty", ms_trace(numeric(0)), "STEIM2", 4096, "big"))
  old <- tremora_threads()
  on.exit(tremora_threads(old), add = TRUE)
  for (cs in cases) {
    f <- tempfile(fileext = ".mseed")
    g <- tempfile(fileext = ".mseed")
    want <- outcome(plain_write(cs[[2]], g, cs[[3]], cs[[4]], cs[[5]]))
    for (threads in c(1, 3)) {
      tremora_threads(threads)
      got <- outcome({
        write_mseed(cs[[2]], f, encoding = cs[[3]], record_length = cs[[4]], byte_order = cs[[5]])
        readBin(f, "raw", file.size(f))
      })
      expect_identical(got, want, info = paste(cs[[1]], cs[[3]], threads))
    }
    unlink(c(f, g))
  }
})

test_that("records long enough for more than 65,535 samples keep every sample", {
  # The header counts a record's samples in 16 bits: a record that held
  # more lost the rest to every reader.
  cases <- list(
    list("STEIM2", 2^20, numeric(200000)), list("STEIM2", 2^16, as.double(rep(0:1, 100000))),
    list("STEIM1", 2^17, numeric(300000)), list("INT16", 2^18, as.double(seq_len(200000) %% 7)),
    list("INT32", 2^19, as.double(seq_len(200000))), list("FLOAT32", 2^20, seq_len(300000) / 4),
    list("FLOAT64", 2^20, seq_len(200000) / 3))
  for (cs in cases) {
    x <- ms_trace(cs[[3]], start = "2024-03-01 00:00:00.123456")
    f <- tempfile(fileext = ".mseed")
    write_mseed(x, f, encoding = cs[[1]], record_length = cs[[2]])
    y <- read_seis(f)
    unlink(f)
    expect_identical(y$data, x$data, info = paste(cs[[1]], cs[[2]]))
    expect_identical(y$start, x$start, info = paste(cs[[1]], cs[[2]]))
  }
})

test_that("records decoded side by side give what the record-by-record read gives", {
  # Each file read both ways, on 1 thread and on 3: the same traces (samples,
  # times, headers), the same warnings in the same order, the same error.
  # `side` says whether the side-by-side decode takes the file (else the
  # file is read record by record either way).
  read_way <- function(f, by_record, threads, start = NULL, end = NULL, select = NULL) {
    old <- tremora_threads(threads)
    on.exit(tremora_threads(old))
    w <- character()
    v <- withCallingHandlers(
      tryCatch(tremora:::read_mseed_traces(f, start, end, select, record_by_record = by_record),
               error = function(e) conditionMessage(e)),
      warning = function(c) {
        w <<- c(w, conditionMessage(c))
        invokeRestart("muffleWarning")
      })
    side <- isTRUE(attr(v, "side_by_side"))
    attr(v, "side_by_side") <- NULL
    list(value = v, warnings = w, side = side)
  }
  records <- function(b, reclen) split(b, rep(seq_len(length(b) %/% reclen), each = reclen))
  # Steim frames' first and last values (X0, Xn) of the record at offset o.
  steim_const <- function(b, o, which, v) {
    at <- o + 64 + 4 * which
    b[at + 1:4] <- writeBin(as.integer(v), raw(), size = 4, endian = "big")
    b
  }
  n <- 70000L
  wave <- ms_wave(n, amp = 20000, step = 0.011) + rep_len(c(0L, 5L, -3L, 1L), n)
  t0 <- utc("2024-03-01 00:00:00")
  day <- function(enc, order = "big", data = wave, reclen = 512L, ...) {
    ms_bytes(ms_trace(data, start = t0, ...), encoding = enc, record_length = reclen,
             byte_order = order)
  }
  three <- lapply(c("HHZ", "HHN", "HHE"), function(ch) records(day("STEIM2", channel = ch), 512L))
  interleaved <- unlist(lapply(seq_along(three[[1]]), function(k) c(three[[1]][[k]], three[[2]][[k]],
                                                                    three[[3]][[k]])))
  names(interleaved) <- NULL
  s2 <- day("STEIM2")
  damaged <- steim_const(steim_const(steim_const(s2, 512, 2, 77), 5 * 512, 2, -9), 7 * 512, 1, 4)
  gap <- c(s2, ms_bytes(ms_trace(wave, start = t0 + n * 0.01 + 30), encoding = "STEIM2",
                        record_length = 512))
  overlap <- c(s2, ms_bytes(ms_trace(wave, start = t0 + n * 0.01 - 30), encoding = "STEIM2",
                            record_length = 512))
  float_after_int <- c(day("INT32", data = wave[1:35000]),
                       ms_bytes(ms_trace(wave[35001:n] / 4, start = t0 + 350), encoding = "FLOAT32",
                                record_length = 512))
  s2_records <- records(s2, 512L)
  mid <- t0 + 123.456
  cases <- list(
    list(what = "Steim-2", bytes = s2, side = TRUE),
    list(what = "Steim-1", bytes = day("STEIM1"), side = TRUE),
    list(what = "Steim-2 little-endian", bytes = day("STEIM2", "little"), side = TRUE),
    list(what = "Steim-1 little-endian", bytes = day("STEIM1", "little"), side = TRUE),
    list(what = "INT16", bytes = day("INT16", data = round(wave / 2)), side = TRUE),
    list(what = "INT32 little-endian", bytes = day("INT32", "little"), side = TRUE),
    list(what = "FLOAT32", bytes = day("FLOAT32", data = wave / 4), side = TRUE),
    list(what = "FLOAT64 little-endian", bytes = day("FLOAT64", "little", data = wave / 7),
         side = TRUE),
    list(what = "three channels, records interleaved", bytes = interleaved, side = TRUE),
    list(what = "three channels, a window cut mid-record", bytes = interleaved,
         start = mid, end = mid + 200.005, side = TRUE),
    list(what = "three channels, one selected", bytes = interleaved, select = "XX.ABC.00.HHN",
         side = TRUE),
    list(what = "a window cut mid-record", bytes = s2, start = mid, end = mid + 0.015, side = TRUE),
    list(what = "damaged integration constants", bytes = damaged, side = TRUE),
    list(what = "a gap", bytes = gap, side = TRUE),
    list(what = "the last record cut short", bytes = s2[1:(length(s2) - 300)], side = TRUE),
    list(what = "junk and a stray byte", bytes = c(as.raw(1:99), s2[1:5120], as.raw(0x20),
                                                   s2[5121:length(s2)]), side = TRUE),
    list(what = "an overlap", bytes = overlap, side = TRUE),
    list(what = "records out of order", bytes = unlist(rev(s2_records), use.names = FALSE),
         side = FALSE),
    list(what = "FLOAT32 records after INT32 ones", bytes = float_after_int, side = FALSE),
    list(what = "16-bit DWWSSN records", bytes = ms_record(1:60, encoding = 32L), side = FALSE),
    list(what = "no record", bytes = as.raw(1:200), side = FALSE))
  for (cs in cases) {
    f <- ms_file(cs$bytes)
    ref <- read_way(f, TRUE, 1, cs$start, cs$end, cs$select)
    expect_false(ref$side, info = cs$what)
    for (threads in c(1, 3)) {
      got <- read_way(f, FALSE, threads, cs$start, cs$end, cs$select)
      info <- paste(cs$what, threads, "threads")
      expect_identical(got$side, cs$side, info = info)
      expect_identical(got$value, ref$value, info = info)
      expect_identical(got$warnings, ref$warnings, info = info)
    }
    unlink(f)
  }
  # The damaged constants are told, record by record, in the records' order.
  d <- read_way(ms_file(damaged), FALSE, 3)
  expect_length(grep("integrity check for Steim2 failed", d$warnings), 3)
  expect_match(d$warnings[1], "Xn=77$")
  expect_match(d$warnings[2], "Xn=-9$")
})
