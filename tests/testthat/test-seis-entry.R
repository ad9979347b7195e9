# The .C entry points CALL_GETSEIS and CALL_SETSEIS, through real R.

getseis <- function(file, fmt, y = double(16)) {
  .C("CALL_GETSEIS", file, as.integer(fmt), y = as.double(y), n = -1L, dt = -1,
     tvec = rep(-1L, 4), tsec = -1, PACKAGE = "tremora")
}

setseis <- function(file, fmt, sta = "      ", cmp = "      ") {
  .C("CALL_SETSEIS", file, as.integer(fmt), n = -1L, dt = -1, tvec = rep(-1L, 4),
     tsec = -1, sta = sta, cmp = cmp, PACKAGE = "tremora")
}

native <- .Platform$endian
other_endian <- if (native == "little") "big" else "little"

extdata <- function(name) {
  f <- system.file("extdata", name, package = "tremora")
  expect_true(nzchar(f))
  f
}

samples_in_file <- function(file, offset, n, what, size) {
  con <- file(file, "rb")
  on.exit(close(con))
  readBin(con, "raw", offset)
  readBin(con, what, n = n, size = size, endian = native)
}

test_that("the bundled SAC file reads with its header values and samples", {
  f <- extdata("local_event.sac")
  h <- setseis(f, 2)
  expect_equal(h$n, 6000L)
  expect_identical(h$dt, f32(0.01))          # the header's float, widened
  expect_false(h$dt == 0.01)
  expect_identical(h$tvec, c(2026L, 307L, 14L, 22L))
  expect_identical(h$tsec, 5.25)
  expect_identical(h$sta, "TRM01")
  expect_identical(h$cmp, "HHZ")
  g <- getseis(f, 2, y = double(h$n))
  expect_identical(g[c("n", "dt", "tvec", "tsec")], h[c("n", "dt", "tvec", "tsec")])
  expect_identical(g$y, samples_in_file(f, 632, 6000, "double", 4))
})

test_that("the bundled SEG-Y files read with their header values and scaled samples", {
  cases <- list(
    list(name = "local_event_int32.segy", what = "integer", size = 4, factor = 1),
    list(name = "local_event_int16.segy", what = "integer", size = 2, factor = 16 / 2)
  )
  ys <- list()
  for (cs in cases) {
    f <- extdata(cs$name)
    h <- setseis(f, 1)
    expect_equal(h$n, 6000L)
    expect_identical(h$dt, f32(0.01))
    expect_identical(h$tvec, c(2026L, 307L, 14L, 22L))
    expect_identical(h$tsec, 5.25)
    expect_identical(h$sta, "TRM01")
    expect_identical(h$cmp, "HHZ")
    g <- getseis(f, 1, y = double(h$n))
    expect_identical(g$y, samples_in_file(f, 240, 6000, cs$what, cs$size) * cs$factor)
    ys[[cs$name]] <- g$y
  }
  # The three files carry one trace: the 16-bit one within half its step.
  sac <- getseis(extdata("local_event.sac"), 2, y = double(6000))$y
  expect_identical(ys[[1]], sac)
  expect_lte(max(abs(ys[[2]] - sac)), 4)
})

test_that("the format code selects the reader", {
  seg <- fixture_file(fixture_segy(c(-1L, 7L, 300L), dt32 = 4000L), tempfile(fileext = ".segy"))
  for (fmt in c(0, 1, 4, -1, 99)) {
    g <- getseis(seg, fmt, y = double(3))
    expect_identical(g$n, 3L)
    expect_identical(g$dt, f32(0.004))
    expect_identical(g$y, c(-1, 7, 300))
  }
  sac <- fixture_file(fixture_sac(c(0.5, -0.25)), tempfile(fileext = ".sac"))
  expect_identical(getseis(sac, 2, y = double(2))$y, c(0.5, -0.25))
  # The SEG-Y file read as SAC is shorter than a SAC header.
  expect_error(getseis(seg, 2, y = double(3)), "the file is shorter than its header", fixed = TRUE)
  for (entry in list(getseis, setseis))
    expect_error(entry(sac, 3), "^format code 3 selects no reader$")
})

test_that("start time, interval and names reach R as the files give them", {
  time <- c(2024, 45, 10, 20, 30, 500)
  sac <- fixture_file(fixture_sac(1:4, delta = 0.025, time = time, kstnm = "ABCDEF", kcmpnm = "HH1"),
                      tempfile(fileext = ".sac"))
  seg <- fixture_file(fixture_segy(1:4, dt32 = 25000L, time = time, station = "ABCDEF", channel = "HH1"),
                      tempfile(fileext = ".segy"))
  for (x in list(list(sac, 2), list(seg, 0))) {
    h <- setseis(x[[1]], x[[2]])
    expect_identical(h$tvec, c(2024L, 45L, 10L, 20L))
    expect_identical(h$tsec, 30.5)
    expect_identical(h$dt, f32(0.025))
    expect_identical(h$sta, "ABCDEF")        # 6 characters fill the field
    expect_identical(h$cmp, "HH1")
    # A shorter buffer than the contract asks for receives the name cut to it.
    short <- setseis(x[[1]], x[[2]], sta = "  ", cmp = "")
    expect_identical(short$sta, "AB")
    expect_identical(short$cmp, "")
  }
})

test_that("a trace of no samples leaves y untouched", {
  sac <- fixture_file(fixture_sac(numeric(0)), tempfile(fileext = ".sac"))
  seg <- fixture_file(fixture_segy(integer(0)), tempfile(fileext = ".segy"))
  for (x in list(list(sac, 2), list(seg, 1))) {
    g <- getseis(x[[1]], x[[2]], y = c(5, 6))
    expect_identical(g$n, 0L)
    expect_identical(g$y, c(5, 6))
  }
})

test_that("a SAC file in the other byte order reads like the native one", {
  x <- c(1.5, -2.25, 1024, 0.125)
  a <- fixture_file(fixture_sac(x, delta = 0.02, kstnm = "TRM01"), tempfile(fileext = ".sac"))
  b <- fixture_file(fixture_sac(x, delta = 0.02, kstnm = "TRM01", endian = other_endian),
                    tempfile(fileext = ".sac"))
  expect_false(identical(readBin(a, "raw", 700), readBin(b, "raw", 700)))
  ga <- getseis(a, 2, y = double(4))
  gb <- getseis(b, 2, y = double(4))
  expect_identical(gb, replace(ga, 1, list(b)))
  expect_identical(gb$y, x)
  expect_identical(setseis(b, 2)[c("sta", "cmp")], list(sta = "TRM01", cmp = "HHZ"))
})

test_that("samples that end early are zeros, with a warning naming the file", {
  sac <- tempfile(fileext = ".sac")
  fixture_file(fixture_sac(c(4, 5, 6, 7), npts = 10), sac)
  seg <- tempfile(fileext = ".segy")
  fixture_file(fixture_segy(c(4L, 5L, 6L, 7L), nsamp32 = 10), seg)
  for (x in list(list(sac, 2), list(seg, 1))) {
    msg <- sprintf("'%s' holds 4 of the header's 10 samples", x[[1]])
    expect_warning(g <- getseis(x[[1]], x[[2]], y = double(10)), msg, fixed = TRUE)
    expect_identical(g$n, 10L)
    expect_identical(g$y, c(4, 5, 6, 7, rep(0, 6)))
    expect_warning(h <- setseis(x[[1]], x[[2]]), msg, fixed = TRUE)
    expect_identical(h$n, 10L)
  }
})

test_that("unreadable files are R errors that name the file and the reason", {
  dir <- tempfile("tremora")
  dir.create(dir)
  path <- function(name) file.path(dir, name)
  writeBin(as.raw(1:100), path("short"))
  fixture_file(fixture_sac(numeric(0), npts = -5), path("negative.sac"))
  fixture_file(fixture_sac(1, npts = .Machine$integer.max), path("huge.sac"))
  fixture_file(fixture_segy(integer(0), nsamp32 = -1), path("negative.segy"))
  fixture_file(fixture_segy(1L, nsamp32 = .Machine$integer.max), path("huge.segy"))
  fixture_file(fixture_segy(1:3, format = 2L), path("format.segy"))
  cases <- list(
    list(path("nothing.sac"), 2, "cannot open the file ("),
    list(path("nothing.segy"), 0, "cannot open the file ("),
    list(dir, 2, "read error ("),
    list(dir, 1, "read error ("),
    list(path("short"), 2, "the file is shorter than its header"),
    list(path("short"), 1, "the file is shorter than its header"),
    list(path("negative.sac"), 2, "the header's sample count is unusable"),
    list(path("huge.sac"), 2, "the header's sample count is unusable"),
    list(path("negative.segy"), 1, "the header's sample count is unusable"),
    list(path("huge.segy"), 1, "the header's sample count is unusable"),
    list(path("format.segy"), 1, "unknown SEG-Y sample format")
  )
  for (cs in cases) {
    expected <- sprintf("cannot read '%s': %s", cs[[1]], cs[[3]])
    for (entry in list(getseis, setseis)) {
      e <- tryCatch(entry(cs[[1]], cs[[2]]), error = function(e) e)
      expect_s3_class(e, "error")
      expect_true(startsWith(conditionMessage(e), expected), info = conditionMessage(e))
    }
  }
  # The session goes on and reads the next file.
  ok <- fixture_file(fixture_sac(c(1, 2)), path("ok.sac"))
  expect_identical(getseis(ok, 2, y = double(2))$y, c(1, 2))
})

test_that("CALL_GETSEIS takes n > 0 as the room in y and writes nothing beyond it", {
  x <- c(1.5, -2, 3.25, 4, -5.5)
  when <- c(2024, 45, 10, 20, 30, 500)
  sac <- fixture_file(fixture_sac(x, time = when), tempfile(fileext = ".sac"))
  seg <- fixture_file(fixture_segy(c(10L, -20L, 30L, 40L, 50L), time = when),
                      tempfile(fileext = ".segy"))
  getseis_room <- function(file, fmt, y, room) {
    .C("CALL_GETSEIS", file, as.integer(fmt), y = as.double(y), n = as.integer(room), dt = -1,
       tvec = rep(-1L, 4), tsec = -1, PACKAGE = "tremora")
  }
  # room: n as passed; fits: whether the samples are written.
  cases <- list(
    list(room = 0, y = 5, fits = TRUE),      # no room given: y is trusted
    list(room = -1, y = 5, fits = TRUE),
    list(room = 5, y = 5, fits = TRUE),
    list(room = 9, y = 9, fits = TRUE),
    list(room = 4, y = 4, fits = FALSE),
    list(room = 1, y = 1, fits = FALSE))
  for (f in list(list(sac, 2, x), list(seg, 1, c(10, -20, 30, 40, 50)))) {
    for (cs in cases) {
      info <- sprintf("%s room %d", f[[1]], cs$room)
      y0 <- -as.double(seq_len(cs$y))
      w <- character()
      g <- withCallingHandlers(getseis_room(f[[1]], f[[2]], y0, cs$room),
                               warning = function(c) {
                                 w <<- c(w, conditionMessage(c))
                                 invokeRestart("muffleWarning")
                               })
      expect_identical(g$n, 5L, info = info)
      if (cs$fits) {
        expect_identical(w, character(), info = info)
        expect_identical(g$y, c(f[[3]], y0[-(1:5)]), info = info)
        expect_identical(g$tvec, c(2024L, 45L, 10L, 20L), info = info)
      } else {
        expect_identical(w, sprintf(paste0("'%s' holds 5 samples, more than the %d that y has room ",
                                           "for: none were written, n is the file's count"),
                                    f[[1]], cs$room), info = info)
        expect_identical(g$y, y0, info = info)
        expect_identical(g[c("dt", "tvec", "tsec")], list(dt = -1, tvec = rep(-1L, 4), tsec = -1),
                         info = info)
      }
    }
  }
})

test_that("a file that grows between CALL_SETSEIS and CALL_GETSEIS is a warning, not an overrun", {
  path <- tempfile(fileext = ".sac")
  fixture_file(fixture_sac(1:100), path)
  h <- setseis(path, 2)
  expect_identical(h$n, 100L)
  fixture_file(fixture_sac(1:150), path)                      # the acquisition wrote on
  expect_warning(g <- .C("CALL_GETSEIS", path, 2L, y = double(h$n), n = h$n, dt = double(1),
                         tvec = integer(4), tsec = double(1), PACKAGE = "tremora"),
                 "holds 150 samples, more than the 100 that y has room for", fixed = TRUE)
  expect_identical(g$n, 150L)
  expect_identical(g$y, double(100))
  # Asked again with the room the file needs, it reads.
  g <- .C("CALL_GETSEIS", path, 2L, y = double(g$n), n = g$n, dt = double(1), tvec = integer(4),
          tsec = double(1), PACKAGE = "tremora")
  expect_identical(g$y, as.double(1:150))
})

test_that("a FIFO, a socket or a device is refused at once, by every reader", {
  skip_if_not(hostile_can_spawn(), "needs a Unix system with mkfifo")
  fifo <- tempfile("fifo")
  expect_identical(system2("mkfifo", shQuote(fifo)), 0L)
  on.exit(unlink(fifo))
  # In a child process: a reader that waited for a writer would hang.
  child <- hostile_spawn(c(
    sprintf("p <- %s", deparse(fifo)),
    "msg <- function(expr) tryCatch({ expr; 'no error' }, error = conditionMessage)",
    "result(c(",
    "  msg(.C('CALL_GETSEIS', p, 2L, y = double(1), n = 0L, dt = 0, tvec = integer(4), tsec = 0, PACKAGE = 'tremora')),",
    "  msg(.C('CALL_GETSEIS', p, 1L, y = double(1), n = 1L, dt = 0, tvec = integer(4), tsec = 0, PACKAGE = 'tremora')),",
    "  msg(.C('CALL_SETSEIS', p, 0L, n = 0L, dt = 0, tvec = integer(4), tsec = 0, sta = '      ', cmp = '      ', PACKAGE = 'tremora')),",
    "  msg(read_seis(p, format = 'sac')), msg(read_seis(p, format = 'segy'))))"))
  got <- hostile_child_result(child, 60)
  expect_false(is.null(got), info = paste(readLines(child$log), collapse = "\n"))
  wanted <- sprintf("cannot read '%s': not a regular file (a FIFO, socket or device)", fifo)
  expect_length(got, 5)
  for (m in got) expect_true(grepl(wanted, m, fixed = TRUE), info = m)
  # Character devices never block; refused the same way here.
  for (dev in c("/dev/null", "/dev/zero")) {
    if (!file.exists(dev)) next
    wanted <- sprintf("cannot read '%s': not a regular file", dev)
    expect_error(getseis(dev, 2), wanted, fixed = TRUE)
    expect_error(setseis(dev, 1), wanted, fixed = TRUE)
    expect_error(read_seis(dev, format = "sac"), wanted, fixed = TRUE)
  }
  unlink(child$dir, recursive = TRUE)
})

test_that("a long read stops on an interrupt, with its file closed", {
  skip_on_cran()
  skip_if_not(hostile_can_spawn(), "needs a Unix system")
  dir <- tempfile("sparse")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  reads <- list(
    # 5e8 samples read into nothing: 2 GB of file, no memory.
    list(npts = 5e8, call = paste(".C('CALL_SETSEIS', p, 2L, n = 0L, dt = 0, tvec = integer(4),",
                                  "tsec = 0, sta = '      ', cmp = '      ', PACKAGE = 'tremora')")),
    # Into R's vector: 1.25e8 samples (a vector of 1 GB, written only in part).
    list(npts = 1.25e8, call = "read_seis(p, format = 'sac')"))
  for (rd in reads) {
    p <- hostile_sparse_sac(file.path(dir, "long.sac"), rd$npts)
    run <- hostile_interrupt_read(p, rd$call)
    expect_true(run$started)
    got <- run$got
    info <- paste(rd$call, run$log)
    expect_false(is.null(got), info = info)
    if (is.null(got)) next
    took <- as.numeric(got[2])
    # A read that finished before the signal went out proves nothing.
    if (got[1] == "completed" && took < 0.2) next
    expect_identical(got[1], "interrupted", info = info)
    expect_lt(took, 0.2 + 3)                   # within about a second of the signal
    expect_identical(got[3], "0", info = info) # no file left open
    # The interrupt reached the handler that was waiting for it, and
    # nothing else: R's error option did not run on the way.
    expect_identical(got[4], "FALSE", info = info)
    unlink(p)
  }
})
