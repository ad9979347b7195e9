# Every R entry point once on each kind of input, small enough to run
# under valgrind: good, refused and truncated files, good and refused
# filter parameters.  Usage: R -d valgrind -f memcheck.R --args REPO_ROOT
args <- commandArgs(trailingOnly = TRUE)
root <- args[length(args)]
suppressPackageStartupMessages(library(tremora))
for (h in c("helper-fixtures.R", "helper-hostile.R")) source(file.path(root, "tests", "testthat", h))

dir <- tempfile("memcheck")
dir.create(dir)
at <- function(name) file.path(dir, name)
x <- sin(seq_len(300) / 7) * 100
t21 <- as.numeric(as.POSIXct("2021-02-14 10:20:31", tz = "UTC"))  # inside the fixtures' SAC traces
files <- list(
  good_sac = list(fixture_file(fixture_sac(x), at("good.sac")), 2L, "ok"),
  big_endian = list(fixture_file(fixture_sac(x, endian = "big"), at("big.sac")), 2L, "ok"),
  empty_sac = list(fixture_file(fixture_sac(numeric(0)), at("empty.sac")), 2L, "ok"),
  segy16 = list(fixture_file(fixture_segy(round(x), format = 0), at("i16.sgy")), 0L, "ok"),
  segy32 = list(fixture_file(fixture_segy(round(x), format = 1), at("i32.sgy")), 1L, "ok"),
  truncated_sac = list(fixture_file(fixture_sac(x)[1:700], at("cut.sac")), 2L, "warn"),
  truncated_segy = list(fixture_file(fixture_segy(round(x), format = 0)[1:300], at("cut.sgy")), 1L, "warn"),
  short_sac = list(fixture_file(fixture_sac(x)[1:631], at("short.sac")), 2L, "error"),
  short_segy = list(fixture_file(fixture_segy(round(x))[1:239], at("short.sgy")), 1L, "error"),
  negative = list(fixture_file(fixture_sac(x, npts = -1), at("neg.sac")), 2L, "error"),
  huge = list(fixture_file(fixture_segy(1:4, nsamp32 = 2^31 - 1), at("huge.sgy")), 1L, "error"),
  format7 = list(fixture_file(fixture_segy(1:4, format = 7), at("f7.sgy")), 1L, "error"),
  directory = list(dir, 2L, "error"),
  missing = list(at("absent.sac"), 1L, "error"),
  no_reader = list(at("good.sac"), 3L, "error"))

if (.Platform$OS.type == "unix" && nzchar(Sys.which("mkfifo")) &&
    system2("mkfifo", shQuote(at("fifo"))) == 0L)
  files$fifo <- list(at("fifo"), 2L, "error")
if (file.exists("/dev/null")) files$device <- list("/dev/null", 1L, "error")

failures <- character()
for (name in names(files)) {
  f <- files[[name]]
  got <- hostile_read(f[[1]], f[[2]])
  kind <- if (inherits(got$out, "error")) "error" else if (length(got$warnings)) "warn" else "ok"
  if (kind != f[[3]]) failures <- c(failures, sprintf("%s: %s, want %s", name, kind, f[[3]]))
  call <- tryCatch(.Call("tremora_read_trace", f[[1]], f[[2]], PACKAGE = "tremora"),
                   error = function(e) e, warning = function(w) w)
  ckind <- if (inherits(call, "error")) "error" else if (inherits(call, "warning")) "warn" else "ok"
  if (ckind != f[[3]]) failures <- c(failures, sprintf("%s (.Call): %s, want %s", name, ckind, f[[3]]))
}

# A warning handler that leaves the call (or warnings turned into errors)
# unwinds out of the entry point: nothing may be left allocated then.
for (name in c("truncated_sac", "truncated_segy")) {
  f <- files[[name]]
  for (warn in c(0, 2)) {
    old <- options(warn = warn)
    for (entry in c("CALL_GETSEIS", "CALL_SETSEIS")) {
      r <- tryCatch(
        if (entry == "CALL_GETSEIS")
          .C(entry, f[[1]], f[[2]], y = double(length(x)), n = integer(1), dt = double(1),
             tvec = integer(4), tsec = double(1), PACKAGE = "tremora")
        else
          .C(entry, f[[1]], f[[2]], n = integer(1), dt = double(1), tvec = integer(4),
             tsec = double(1), sta = strrep(" ", 6), cmp = strrep(" ", 6), PACKAGE = "tremora"),
        warning = function(w) w, error = function(e) e)
      if (!inherits(r, "condition"))
        failures <- c(failures, sprintf("%s %s warn=%d: no condition", name, entry, warn))
    }
    r <- tryCatch(.Call("tremora_read_trace", f[[1]], f[[2]], PACKAGE = "tremora"),
                  warning = function(w) w, error = function(e) e)
    if (!inherits(r, "condition"))
      failures <- c(failures, sprintf("%s .Call warn=%d: no condition", name, warn))
    options(old)
  }
}

# A file that grows between CALL_SETSEIS and CALL_GETSEIS: with its room
# given, CALL_GETSEIS warns and writes nothing past y; given enough, it reads.
grown <- at("grown.sac")
invisible(fixture_file(fixture_sac(x[1:100]), grown))
h <- .C("CALL_SETSEIS", grown, 2L, n = integer(1), dt = double(1), tvec = integer(4),
        tsec = double(1), sta = strrep(" ", 6), cmp = strrep(" ", 6), PACKAGE = "tremora")
invisible(fixture_file(fixture_sac(x), grown))
got <- hostile_catch(.C("CALL_GETSEIS", grown, 2L, y = double(h$n), n = h$n, dt = double(1),
                        tvec = integer(4), tsec = double(1), PACKAGE = "tremora"))
if (inherits(got$value, "error") || length(got$warnings) != 1L || got$value$n != length(x) ||
    !identical(got$value$y, double(100)))
  failures <- c(failures, "grown file: no warning, or samples written past y")
for (warn in c(0, 2)) {
  old <- options(warn = warn)
  r <- tryCatch(.C("CALL_GETSEIS", grown, 2L, y = double(1), n = 1L, dt = double(1),
                   tvec = integer(4), tsec = double(1), PACKAGE = "tremora"),
                warning = function(w) w, error = function(e) e)
  if (!inherits(r, "condition")) failures <- c(failures, sprintf("grown file warn=%d: no condition", warn))
  options(old)
}
got <- .C("CALL_GETSEIS", grown, 2L, y = double(length(x)), n = length(x), dt = double(1),
          tvec = integer(4), tsec = double(1), PACKAGE = "tremora")
if (!identical(got$y, f32(x))) failures <- c(failures, "grown file: samples differ once room is given")

filters <- list(
  list(order = 4L, band = "BP", proto = "BU", ok = TRUE),
  list(order = 3L, band = "LP", proto = "BE", high = 0.2, zero_phase = 1L, ok = TRUE),
  list(order = 20L, band = "BR", proto = "C1", ok = TRUE),
  list(order = 5L, band = "HP", proto = "C2", low = 0.2, zero_phase = 1L, ok = TRUE),
  list(order = 0L, band = "LP", proto = "BU", ok = TRUE),
  list(order = 21L, band = "BP", proto = "BU", ok = FALSE),
  list(order = 4L, band = "bp", proto = "BU", ok = FALSE),
  list(order = 4L, band = "BP", proto = "", ok = FALSE),
  list(order = 4L, band = "BP", proto = "BU", low = NaN, ok = FALSE),
  list(order = 4L, band = "BP", proto = "BU", interval = 0, ok = FALSE),
  list(order = 4L, band = "BP", proto = "C2", atten = 1, ok = FALSE))
for (fp in filters) {
  want <- fp$ok
  fp$ok <- NULL
  out <- do.call(hostile_filter, c(list(x), fp))
  if (inherits(out, "error") == want)
    failures <- c(failures, sprintf("jfilt %s %s order %d: %s", fp$band, fp$proto, fp$order,
                                    if (want) conditionMessage(out) else "not refused"))
}
# The other .Call routines: a design handed back, any cascade run, day
# numbers; each once as it should be called and once refused.
long_x <- rep_len(x, 600000)
calls <- list(
  list(quote(.Call("tremora_sections", 4L, "BP", "C1", 30, 0.3, 0.1, 0.4, 1, "single", PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_sections", 4L, "BP", "C1", 30, 0.3, 0.4, 0.1, 1, "single", PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_sections", 4L, NA_character_, 1:3, 30, 0.3, 0.1, 0.4, 1, "single", PACKAGE = "tremora")), FALSE),
  # the designer's rules worded in R's names, a stream's traces appended
  list(quote(.Call("tremora_check_design", 4L, "BP", "BU", 30, 0.3, 0.1, 0.4, 1, "single", "",
                   PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_check_design", "4", "BP", "C1", "a", NA, TRUE, 1:2, 1e-60, "single",
                   " (for the trace X)", PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_sos_apply", x, matrix(c(0.5, 0.25, 0.125, 1, -0.5, 0.25), 1), TRUE, "single",
                   1L, PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_sos_apply", x, matrix(NaN, 2, 6), FALSE, "single", 1L, PACKAGE = "tremora")), TRUE),
  # a Chebyshev design with its ripple and stop band; a single-precision
  # design refused as inaccurate; a double one on the pipelined path
  list(quote(.Call("tremora_sections", 4L, "BP", "C2", 30, 1, 0.1, 0.4, 1, "double", PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_sections", 4L, "HP", "BU", 30, 1, 0.005, 0, 0.005, "single", PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_filter", long_x, 8L, "BP", "BU", 30, 1, 0.05, 0.4, 1, TRUE, FALSE, "double",
                   1L, NULL, PACKAGE = "tremora")), TRUE),
  # a decimation; refused for an NA; a sum beyond the doubles (NULL)
  list(quote(.Call("tremora_decimate", x, matrix(c(0.5, 0.25, 0.125, 1, -0.5, 0.25), 1), 3L, 1, "X", 2L,
                   PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_decimate", c(x, NA), matrix(c(0.5, 0.25, 0.125, 1, -0.5, 0.25), 1), 3L, 1,
                   "X", 1L, PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_decimate", c(1e308, 1e308), matrix(c(0.5, 0.25, 0.125, 1, -0.5, 0.25), 1),
                   2L, 1, "X", 1L, PACKAGE = "tremora")), TRUE),
  # write_mseed's sample check: kept, refused for a fraction, for a step
  list(quote(.Call("tremora_mseed_sample_check", x, "FLOAT32", PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_mseed_sample_check", c(round(x), 0.5), "STEIM2", PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_mseed_sample_check", c(0, 2^29), "STEIM2", PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_mseed_sample_check", 1:3, "INT32", PACKAGE = "tremora")), FALSE),
  # the same with the samples as the packer takes them: integers, floats,
  # a refusal, and a thread count refused
  list(quote(.Call("tremora_mseed_samples", round(x), "STEIM2", 2L, PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_mseed_samples", x, "FLOAT32", 1L, PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_mseed_samples", c(round(x), 0.5), "INT16", 1L, PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_mseed_samples", x, "STEIM2", 0L, PACKAGE = "tremora")), FALSE),
  # the paths timed at first use, a table, one path, and a refused name
  list(quote(.Call("tremora_cascade_path", "timed", PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_cascade_path", "avx", PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_cascade_path", "avx1024", PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_cascade_path", NULL, PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_sos_apply", x, matrix(0, 41, 6), FALSE, "single", 1L, PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_sos_apply", x, 1:6, FALSE, "single", 1L, PACKAGE = "tremora")), FALSE),
  # long enough for the output to be faulted in on a second thread, once
  # filtered and once refused while that thread runs
  list(quote(.Call("tremora_sos_apply", long_x, matrix(c(0.5, 0.25, 0.125, 1, -0.5, 0.25), 1), FALSE,
                   "single", 2L, PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_filter", list(long_x, c(long_x, NaN)), 4L, "BP", "BU", 30, 0.3, 0.1, 0.4, 1,
                   FALSE, TRUE, "double", 2L, NULL, PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_filter", x, 4L, "BP", "BU", 30, 0.3, 0.1, 0.4, 1, TRUE, TRUE, "single",
                   2L, NULL, PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_filter", list(x, x[1:10], numeric(0)), 4L, "BP", "BU", 30, 0.3, 0.1, 0.4,
                   1, FALSE, TRUE, "single", 2L, NULL, PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_filter", list(x, c(x, NaN)), 4L, "BP", "BU", 30, 0.3, 0.1, 0.4, 1, FALSE,
                   TRUE, "single", 2L, c("a", "b"), PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_filter", x, 8L, "HP", "BE", 30, 0.3, 5e-5, 0, 1, FALSE, TRUE, "single",
                   1L, NULL, PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_filter", x, 8L, "HP", "BE", 30, 0.3, 5e-5, 0, 1, TRUE, TRUE, "double",
                   1L, NULL, PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_julian_day", c(2021L, NA, -4712L), c(3L, 1L, 1L), c(1L, 1L, 1L),
                   PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_julian_day", 2021L, 1:2, 1L, PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_days_to_year", c(2021, NA, -4712, 0.5, Inf), PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_year_and_day", c(0, NA, -1e6, 1e13, 18000.5), PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_year_and_day", 1L, PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_window_bounds", 1.6e9, 6.25e-5, 1.6e9 - 1, NULL, PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_window_bounds", 1.6e9, 0, NULL, NULL, PACKAGE = "tremora")), FALSE),
  # a file that cannot be read is the R error naming it as the user did
  # read_seis's look and read in one: refusals come back as its reason or
  # message; the trace is cut to the window while it is read
  list(quote(.Call("tremora_read_seis", at("good.sac"), "sac", "good.sac", FALSE, NULL, NULL,
                   NULL, 1L, FALSE, PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_read_seis", at("good.sac"), "auto", "good.sac", FALSE, t21, t21 + 0.505,
                   NULL, 1L, FALSE, PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_read_seis", at("cut.sac"), "auto", "cut.sac", FALSE, t21 - 0.004, NULL,
                   NULL, 1L, FALSE, PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_read_seis", at("good.sac"), "auto", "good.sac", FALSE, 0, 1,
                   NULL, 1L, FALSE, PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_read_seis", at("absent.sac"), "sac", "absent.sac", FALSE, NULL, NULL,
                   NULL, 1L, FALSE, PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_read_seis", dir, "auto", "dir", FALSE, NULL, NULL,
                   NULL, 1L, FALSE, PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_read_seis", at("good.sac"), 2L, "good.sac", FALSE, NULL, NULL,
                   NULL, 1L, FALSE, PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_read_seis", at("good.sac"), "auto", "good.sac", FALSE, "soon", NULL,
                   NULL, 1L, FALSE, PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_file_head", at("good.sac"), 3840L, "good.sac", PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_read_seis", fixture_file(fixture_su(x, endian = "big"), at("big.su")),
                   "su", "big.su", FALSE, 1e9 + 0.5, NULL, NULL, 1L, FALSE, PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_read_seis", at("good.sac"), "su", "good.sac", FALSE, NULL, NULL,
                   NULL, 1L, FALSE, PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_read_seis", at("i16.sgy"), "segy", "i16.sgy", FALSE, NULL, 1e9,
                   NULL, 1L, FALSE, PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_file_head", dir, 3840L, "dir", PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_file_head", at("good.sac"), 5000L, "good.sac", PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_identify", fixture_su(x), 240 + 4 * length(x), "auto", FALSE, "x.su",
                   PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_identify", raw(10), NA_real_, "segy", TRUE, "x", PACKAGE = "tremora")),
       TRUE),
  list(quote(.Call("tremora_identify", raw(10), 10, "wav", FALSE, "x", PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_sac_header_bytes", list(DELTA = 0.5, KSTNM = "ABCDEFGH", NPTS = 3L),
                   TRUE, "h", PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_sac_header_bytes", list(KA = "too long a pick"), FALSE, "h",
                   PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_sac_reference", c(2021, 45, 10, 20, 30, 500), PACKAGE = "tremora")),
       TRUE),
  list(quote(.Call("tremora_sac_reference", c(2021L, NA, 10L, 20L, 30L, 500L),
                   PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_sac_reference", "2021", PACKAGE = "tremora")), FALSE),
  # event detection: every STA/LTA form, triggers, many series on threads,
  # correlation and matching, each also refused
  list(quote(.Call("tremora_sta_lta", x, 5, 50, 3L, PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_sta_lta", x, 5, 50, 2L, PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_sta_lta", c(x, NA), 5, 50, 1L, PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_sta_lta", x, 50, 5, 0L, PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_sta_lta_list", list(x, x[1:60], numeric(0)), c(5, 5, 5), c(50, 50, 50), 1L, 2L,
                   PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_sta_lta_list", list(x, c(x, NaN)), c(5, 5), c(50, 50), 3L, 2L,
                   PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_trigger_onset", abs(x) / 20, 3, 1, 4, TRUE, PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_trigger_onset", "a", 3, 1, 0, FALSE, PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_sta_lta_triggers", list(x, x[1:100], numeric(0)), c(5, 5, 5), c(50, 50, 50),
                   c(0, 10, 0), 0L, 1.5, 0.5, FALSE, 2L, PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_sta_lta_triggers", list(x, c(x, Inf)), c(5, 5), c(50, 50), c(0, 0), 0L,
                   1.5, 0.5, FALSE, 2L, PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_xcorr", x, x[1:77], 20, TRUE, PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_xcorr", x, numeric(0), 20, TRUE, PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_match", x, x[20:60], PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_match", x[1:10], x, PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_keep_file_attributes", at("good.sac"), at("big.sac"),
                   PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_keep_file_attributes", at("absent.sac"), at("big.sac"),
                   PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_keep_file_attributes", NA_character_, at("big.sac"),
                   PACKAGE = "tremora")), FALSE))
for (cl in calls) {
  r <- tryCatch(eval(cl[[1]]), error = function(e) e)
  if (inherits(r, "error") == cl[[2]])
    failures <- c(failures, paste(deparse(cl[[1]])[1], if (cl[[2]]) conditionMessage(r) else "not refused"))
}

quietly <- function(expr) suppressWarnings(tryCatch(expr, error = function(e) e))

# The event functions as R users call them, plots with picks and triggers.
ev_stream <- seis_stream(seis_trace(x, 0.01, "2026-01-01", station = "A"),
                         seis_trace(rev(x), 0.01, "2026-01-01", station = "B"))
ev <- quietly(seis_coincidence(ev_stream, on = 1.5, off = 0.5, sum = 1, sta = 0.05, lta = 0.5,
                               max_length = 0.3, templates = list(.A.. = ev_stream[[1]]),
                               similarity = 0.5))
if (inherits(ev, "error")) failures <- c(failures, paste("seis_coincidence", conditionMessage(ev)))
tr <- quietly(seis_trigger_onset(seis_sta_lta(ev_stream, 0.05, 0.5, "z_detect"), 1, 0.5))
pl <- quietly({ pdf(NULL); plot(ev_stream, triggers = tr); plot(ev_stream[[1]], triggers = tr); dev.off() })
if (inherits(pl, "error")) failures <- c(failures, paste("plot with triggers", conditionMessage(pl)))
mm <- quietly(seis_match(ev_stream[[1]], seis_window(ev_stream[[1]], 0.5, 1), 0.8))
if (inherits(mm, "error")) failures <- c(failures, paste("seis_match", conditionMessage(mm)))

# read_seis over every file (content decides the format), a compressed
# copy, and write_sac of what it read.
s <- quietly(read_seis(vapply(files, `[[`, "", 1L), on_error = "warn"))
if (!inherits(s, "seis_stream") || length(s) < 5L)
  failures <- c(failures, "read_seis of the files gave no stream of their traces")
con <- gzfile(at("good.sac.gz"), "wb")
writeBin(readBin(at("good.sac"), "raw", 1e5), con)
close(con)
packed <- quietly(read_seis(at("good.sac.gz")))
if (inherits(packed, "error")) failures <- c(failures, "read_seis of a gzip copy failed")
# the second of each pair replaces the first, and .gz is written compressed
for (order in c("little", "big", "big")) {
  w <- quietly(write_sac(s[[1]], at(paste0("written_", order, ".sac.gz")), byte_order = order))
  if (inherits(w, "error")) failures <- c(failures, paste("write_sac", order, conditionMessage(w)))
}

empty <- hostile_filter(numeric(0))
if (inherits(empty, "error")) failures <- c(failures, "jfilt of 0 samples refused")
invisible(.C("jchar", "BP", "BU", PACKAGE = "tremora"))
invisible(.C("jchar", "B", "C2X", PACKAGE = "tremora"))

# miniSEED: writes, then reads of good and damaged files, whole, cut to a
# window and selected; refused writes leave nothing.
ms <- seis_trace(round(1000 * sin(seq_len(2000) / 9)), 0.01, "2024-03-01 00:00:00.123456",
                 network = "XX", station = "MEM", location = "00", channel = "HHZ")
ms_good <- at("good.mseed")
write_mseed(ms, ms_good, record_length = 512)
write_mseed(ms, at("int32.mseed"), encoding = "INT32", record_length = 256, byte_order = "little")
ms_bytes <- readBin(ms_good, "raw", file.size(ms_good))
ms_damaged <- list(
  ok = ms_bytes, int32 = readBin(at("int32.mseed"), "raw", file.size(at("int32.mseed"))),
  truncated = ms_bytes[1:(length(ms_bytes) - 100)],
  junk = c(ms_bytes, as.raw(1:50)), stray = c(ms_bytes[1:512], as.raw(0x20), ms_bytes[-(1:512)]),
  frames = replace(ms_bytes, 600:700, as.raw(0x55)),
  # A record claiming 65536 bytes and 2000 samples before the next header.
  overclaim = replace(ms_bytes[1:1024], c(55, 31, 32), as.raw(c(16, 0x07, 0xD0))),
  cut_frames = ms_bytes[1:(length(ms_bytes) - 300)],
  refused = replace(ms_bytes[1:512], 23:24, as.raw(c(0x01, 0x90))),
  count = replace(ms_bytes, 512 + 31:32, as.raw(c(0x40, 0))),
  nothing = as.raw(1:100))
for (name in names(ms_damaged)) {
  f <- fixture_file(ms_damaged[[name]], at(paste0(name, ".mseed")))
  for (args in list(list(), list(starttime = ms$start + 5, endtime = ms$start + 6),
                    list(select = "XX.MEM.*.HH?"))) {
    r <- tryCatch(suppressWarnings(do.call(read_seis, c(list(f, format = "mseed"), args))),
                  error = function(e) e)
    if (inherits(r, "error") != (name %in% c("nothing", "refused")))
      failures <- c(failures, sprintf("mseed %s: %s", name,
                                      if (inherits(r, "error")) conditionMessage(r) else "read"))
  }
}
# read_seis's look reads a miniSEED file from the file it opened: whole, cut
# and selected, a read that fails, refused patterns; the file is closed
# every time.
ms_cut <- fixture_file(ms_bytes[1:100], at("cut_first.mseed"))
ms_looks <- list(
  list(ms_good, NULL, NULL, TRUE), list(ms_good, as.numeric(ms$start) + 5, "XX.MEM.*", TRUE),
  list(ms_cut, NULL, NULL, FALSE), list(ms_good, NULL, NA_character_, FALSE),
  list(ms_good, NULL, 1L, FALSE))
fds <- function() if (file.exists("/proc/self/fd")) length(list.files("/proc/self/fd")) else 0L
fds_before <- fds()
for (lk in ms_looks) {
  r <- tryCatch(.Call("tremora_read_seis", lk[[1]], "auto", lk[[1]], FALSE, lk[[2]], NULL, lk[[3]],
                      2L, FALSE, PACKAGE = "tremora"), error = function(e) e)
  if (inherits(r, "error") == lk[[4]] || (lk[[4]] && length(r$record$traces) != 1L))
    failures <- c(failures, paste("read_seis's look at", basename(lk[[1]]),
                                  if (inherits(r, "error")) conditionMessage(r) else "not refused"))
}
if (fds() != fds_before) failures <- c(failures, "read_seis's look at miniSEED left a file open")
# A read long enough that its samples are converted on two threads, whole
# and cut to a window that starts mid-record.
long_trace <- seis_trace(round(1000 * sin(seq_len(1100000) / 50)), 0.01, ms$start, station = "LONG")
# Written on one thread and, its Steim records packed side by side, on two.
old_threads <- tremora_threads(1)
write_mseed(long_trace, at("long1.mseed"), record_length = 4096)
tremora_threads(2)
write_mseed(long_trace, at("long.mseed"), record_length = 4096)
if (!identical(readBin(at("long.mseed"), "raw", file.size(at("long.mseed"))),
               readBin(at("long1.mseed"), "raw", file.size(at("long1.mseed")))))
  failures <- c(failures, "mseed write of a long trace on two threads")
r <- tryCatch(list(read_seis(at("long.mseed")),
                   read_seis(at("long.mseed"), starttime = ms$start + 0.555)),
              error = function(e) e)
tremora_threads(if (is.na(old_threads)) NA else old_threads)
if (inherits(r, "error") || !identical(r[[1]]$data, long_trace$data) ||
    !identical(r[[2]]$data, long_trace$data[-(1:56)]))
  failures <- c(failures, "mseed read of a long trace on two threads")
# The archive entry points on the same files: the header scan (two
# threads), the window's bytes, and reads of ranges that start mid-record,
# run past the end or hold nothing.
ms_files <- at(paste0(names(ms_damaged), ".mseed"))
scan <- .Call("tremora_mseed_scan", ms_files, 2L, PACKAGE = "tremora")
if (!identical(scan$files$kind[names(ms_damaged) == "nothing"], "other"))
  failures <- c(failures, "mseed scan: a file without records taken as miniSEED")
wb <- .Call("tremora_mseed_window_bytes", ms_files, as.numeric(ms$start) + 5,
            as.numeric(ms$start) + 6, PACKAGE = "tremora")
ranges <- list(c(0, 512), c(100, 1000), c(1e6, 10), c(512, 0), c(0, 1e6))
for (f in ms_files) {
  r <- tryCatch(suppressWarnings(.Call("tremora_mseed_read_ranges", rep(f, length(ranges)),
                                       vapply(ranges, `[`, 0, 1), vapply(ranges, `[`, 0, 2),
                                       NULL, NULL, NULL, PACKAGE = "tremora")),
                error = function(e) e)
}
if (requireNamespace("RSQLite", quietly = TRUE)) {
  db <- at("index.sqlite")
  suppressWarnings(seis_index(dir, db))
  q <- seis_query(db, "XX.MEM.*", ms$start + 5, ms$start + 6)
  r <- tryCatch(suppressWarnings(read_seis(q)), error = function(e) e)
  if (inherits(r, "error")) failures <- c(failures, paste("read_seis of a query:", conditionMessage(r)))
  sds <- at("sds")
  write_sds(ms, sds, record_length = 512)
  r <- read_sds(sds, "XX.MEM.00.HHZ", ms$start + 5, ms$start + 6)
  if (length(r) != 1L) failures <- c(failures, "read_sds of a window")
}
for (enc in c("STEIM1", "INT16", "FLOAT32")) {
  r <- tryCatch(write_mseed(ms, at("w.mseed"), encoding = enc), error = function(e) e)
  if (inherits(r, "error")) failures <- c(failures, paste("write_mseed", enc, conditionMessage(r)))
}
r <- tryCatch(write_mseed(seis_trace(c(1, 0.5), 1, 0), at("bad.mseed")), error = function(e) e)
if (!inherits(r, "error") || file.exists(at("bad.mseed")))
  failures <- c(failures, "write_mseed of fractions not refused")

# The signal tools, at short lengths and on a refused NA, where their
# edges lie.
sig <- seis_trace(sin(seq_len(37) / 3), dt = 0.01, start = "2024-01-01T00:00:00Z", network = "XX",
                  station = "MEM", channel = "HHZ")
sig3 <- seis_stream(sig, sig, sig)
sig3[[2]]$channel <- "HHN"
sig3[[3]]$channel <- "HHE"
signal_calls <- list(
  function() seis_resample(sig, 40), function() seis_resample(sig, 250, "none"),
  function() seis_interpolate(sig, 130, start = sig$start + 0.003, method = "cubic"),
  function() seis_interpolate(sig, 100, start = sig$start + 0.003, method = "lanczos", a = 30),
  function() seis_rotate(sig3, "ZNE->LQT", back_azimuth = 10, inclination = 5),
  function() seis_differentiate(sig), function() seis_integrate(sig, "spline"),
  function() seis_envelope(sig), function() seis_smooth(sig, 1),
  function() seis_detrend(sig, "spline", order = 3, dspline = 10),
  function() seis_window(sig, -1, 1, pad = TRUE, fill = 0),
  function() seis_demean(replace(sig, "data", list(c(NA, sig$data[-1])))),
  function() seis_detrend(sig), function() seis_taper(sig, 0.5, side = "right"))
for (k in seq_along(signal_calls)) {
  r <- tryCatch(signal_calls[[k]](), error = function(e) e)
  if (inherits(r, "error")) failures <- c(failures, paste("signal call", k, conditionMessage(r)))
}
bad_sig <- sig
bad_sig$data[3] <- NA
if (!inherits(tryCatch(seis_envelope(bad_sig), error = function(e) e), "error"))
  failures <- c(failures, "seis_envelope of NA samples not refused")
bad_sig$data[5] <- Inf
if (!inherits(tryCatch(seis_detrend(bad_sig), error = function(e) e), "error"))
  failures <- c(failures, "seis_detrend of an infinite sample not refused")
# The spectra: Welch, spectrogram and noise densities on 2 threads, and
# refused for an NA sample (the error raised after the check, nothing held).
psd_trace <- seis_trace(c(x, rev(x), x), dt = 0.05, start = "2024-01-01", station = "MEM")
psd_na <- psd_trace
psd_na$data[400] <- NA
old_threads <- tremora_threads(2)
psd_calls <- list(
  list(quote(seis_psd(psd_trace)), TRUE),
  list(quote(seis_psd(psd_trace, segment = 3.55, window = "blackman", detrend = "none")), TRUE),
  list(quote(seis_psd(psd_na)), FALSE),
  list(quote(seis_spectrogram(psd_trace, segment = 1)), TRUE),
  list(quote(seis_spectrogram(psd_na, segment = 1)), FALSE),
  list(quote(seis_ppsd(psd_trace, inv = NULL, ppsd_length = 20)), TRUE),
  list(quote(seis_ppsd(psd_na, inv = NULL, ppsd_length = 10)), TRUE))
for (cl in psd_calls) {
  r <- tryCatch(eval(cl[[1]]), error = function(e) e)
  if (inherits(r, "error") == cl[[2]])
    failures <- c(failures, paste(deparse(cl[[1]])[1], if (cl[[2]]) conditionMessage(r) else "not refused"))
}
tremora_threads(old_threads)
# Station metadata and responses: StationXML, RESP and SAC PZ read; a
# response evaluated, removed (trace and stream on two threads), simulated;
# refused inputs unwind out of the entry points.
source(file.path(root, "tests", "testthat", "helper-stationxml.R"))
shared <- file.path(root, "..", "shared", "data", "metadata")
pzs <- sx_stage(1, sx_pz("LAPLACE (RADIANS/SECOND)", 1, c(0, 0), c(-1 + 1i, -1 - 1i), output = "V"), gain = 10)
fir <- sx_stage(2, sx_fir(c(0.1, 0.2, 0.4), "ODD", input = "V"), rate = 100, correction = 0.02)
lst <- sx_stage(3, sx_list(c(0.001, 100), c(1, 1), c(0, 0), input = "COUNTS"))
inv <- read_inventory(sx_file(sx_document(sx_channel(c(pzs, fir, lst)))))
inv <- c(inv, read_inventory(sx_file(sx_document(sx_channel(c(pzs, fir, lst), code = "HHN")), ".xml"), level = "channel"))
for (f in c("IUANMO.resp", "RESP.NZ.CRLZ.10.HHZ"))
  if (file.exists(file.path(shared, f))) invisible(read_resp(file.path(shared, f)))
if (file.exists(file.path(shared, "IU_ANMO_00_BHZ.sacpz")))
  invisible(read_sacpz(file.path(shared, "IU_ANMO_00_BHZ.sacpz")))
r <- seis_response(inv, "XX.STA.00.HHZ", "2020-06-01", c(0.01, 1, 10))
tr <- seis_trace(sin(seq_len(301) / 5), dt = 0.01, start = as.POSIXct("2020-06-01", tz = "UTC"),
                 network = "XX", station = "STA", location = "00", channel = "HHZ")
old_threads <- tremora_threads(2)
y <- seis_remove_response(seis_stream(tr, tr, tr), inv, pre_filt = c(0.1, 0.2, 20, 40))
tremora_threads(if (is.na(old_threads)) NA else old_threads)
y <- seis_remove_response(tr, inv, water_level = NULL, output = "DISP", pre_filt = c(0.1, 0.2, 20, 40))
y <- seis_remove_sensitivity(tr, inv)
y <- seis_simulate(tr, paz_remove = list(poles = c(-1 + 1i, -1 - 1i), zeros = c(0, 0), gain = 1, sensitivity = 10),
                   paz_simulate = list(poles = c(-6.283 + 4.712i, -6.283 - 4.712i), zeros = c(0, 0), gain = 1,
                                       sensitivity = 2080))
refused <- list(
  quote(read_inventory(sx_file("<FDSNStationXML><Network"))),
  quote(seis_response(inv, "XX.STA.00.HHZ", "2020-06-01", 1000)),
  quote(seis_response(sx_inventory(sx_stage(1, sx_polynomial())), "XX.STA.00.HHZ", "2020-06-01", 1)),
  quote(.Call("tremora_response", list(list(kind = 9)), 1, 0L, 1, FALSE, PACKAGE = "tremora")),
  quote(.Call("tremora_response", list(list(kind = 4, numerator = 1)), 1, 0L, 1, FALSE, PACKAGE = "tremora")),
  quote(.Call("tremora_remove_response", list(1:3), list(list()), 1, 0L, 1, double(), double(), TRUE,
              TRUE, 0.05, 1L, NULL, PACKAGE = "tremora")))
for (q in refused)
  if (!inherits(tryCatch(eval(q), error = function(e) e), "error"))
    failures <- c(failures, paste("not refused:", deparse(q)[1]))
# Standard SEG-Y (the reel rule, segyio's reading, write_segy) and
# miniSEED 3 (reading good, damaged and cut records; writing).
sg <- at("reel.sgy")
write_segy(seis_stream(seis_trace(x, 0.01, "2020-01-01"), seis_trace(-x, 0.01, "2020-01-01")), sg)
sg_bytes <- readBin(sg, "raw", file.size(sg))
reel_cases <- list(
  list(function() read_seis(sg), "ok"),
  list(function() read_seis(sg, traces = 2), "ok"),
  list(function() read_seis(sg, traces = 3), "error"),
  list(function() read_seis(fixture_file(sg_bytes[-length(sg_bytes)], at("cut.sgy"))), "error"),
  list(function() { b <- sg_bytes; b[3226] <- as.raw(4L); read_seis(fixture_file(b, at("f4.sgy"))) }, "error"),
  list(function() read_seis(sg, starttime = "2020-01-01T00:00:01", endtime = "2020-01-01T00:00:02"),
       "ok"),
  list(function() read_seis(sg, starttime = "2021-01-01"), "warn"),
  list(function() .Call("tremora_segy_read", sg, sg_bytes[1:3840], length(sg_bytes), c(2, 1),
                        "sg", NULL, NULL, PACKAGE = "tremora"), "ok"),
  list(function() .Call("tremora_segy_read", sg, sg_bytes[1:3840], length(sg_bytes), c(2, 1),
                        "sg", 1577836801, 1577836802, PACKAGE = "tremora"), "ok"),
  list(function() .Call("tremora_segy_read", sg, raw(10), 10, NULL, "sg", NULL, NULL,
                        PACKAGE = "tremora"), "ok"),
  list(function() write_segy(seis_trace(c(x, NA), 0.01, "2020-01-01"), at("bad.sgy")), "error"),
  list(function() write_segy(read_seis(sg), at("again.sgy")), "ok"),
  list(function() .Call("tremora_segy_fields", PACKAGE = "tremora"), "ok"))
ms3 <- at("v3.ms3")
write_mseed(ms, ms3, version = 3, record_length = 512)
write_mseed(ms, at("v3i.ms3"), version = 3, encoding = "INT32", record_length = 256)
ms3_bytes <- readBin(ms3, "raw", file.size(ms3))
damaged <- ms3_bytes
damaged[200] <- xor(damaged[200], as.raw(1L))
reel_cases <- c(reel_cases, list(
  list(function() read_seis(ms3), "ok"),
  list(function() read_seis(at("v3i.ms3"), starttime = ms$start + 1), "ok"),
  list(function() read_seis(fixture_file(damaged, at("crc.ms3"))), "warn"),
  list(function() read_seis(fixture_file(ms3_bytes[1:700], at("cut.ms3"))), "warn"),
  list(function() read_seis(fixture_file(c(ms3_bytes, ms_bytes), at("mixed.ms3"))), "ok"),
  list(function() .Call("tremora_mseed3_read", at("absent.ms3"), "absent.ms3", NULL, NULL, PACKAGE = "tremora"), "error"),
  list(function() read_seis(ms3, starttime = ms$start + 0.5, endtime = ms$start + 1.5), "ok"),
  list(function() write_mseed(seis_trace(1:3, 1, 0, channel = "Z"), at("b.ms3"), version = 3), "error")))
for (i in seq_along(reel_cases)) {
  kind <- tryCatch({
    reel_cases[[i]][[1]]()
    "ok"
  }, warning = function(w) "warn", error = function(e) "error")
  if (kind != reel_cases[[i]][[2]])
    failures <- c(failures, sprintf("reel/mseed3 case %d: %s, want %s", i, kind, reel_cases[[i]][[2]]))
  # Warnings turned into errors leave the entry points by a long jump.
  old <- options(warn = 2)
  invisible(tryCatch(reel_cases[[i]][[1]](), error = function(e) e))
  options(old)
}

unlink(dir, recursive = TRUE)
if (length(failures)) {
  cat("memcheck: wrong results:\n", paste0("  ", failures, "\n"), sep = "")
  quit(status = 1)
}
cat("memcheck: every entry point ran on", length(files), "files,", length(filters) + 1,
    "filter settings and", length(calls), "other .Call uses and", length(psd_calls), "spectra\n")
