# Every R entry point once on each kind of input, small enough to run
# under valgrind: good, refused and truncated files, good and refused
# filter parameters.  Usage: R -d valgrind -f memcheck.R --args REPO_ROOT
args <- commandArgs(trailingOnly = TRUE)
root <- args[length(args)]
suppressPackageStartupMessages(library(tremora))
source(file.path(root, "tests", "testthat", "helper-hostile.R"))

dir <- tempfile("memcheck")
dir.create(dir)
at <- function(name) file.path(dir, name)
x <- sin(seq_len(300) / 7) * 100
files <- list(
  good_sac = list(hostile_write(hostile_sac(x), at("good.sac")), 2L, "ok"),
  big_endian = list(hostile_write(hostile_sac(x, endian = "big"), at("big.sac")), 2L, "ok"),
  empty_sac = list(hostile_write(hostile_sac(numeric(0)), at("empty.sac")), 2L, "ok"),
  segy16 = list(hostile_write(hostile_segy(round(x), format = 0), at("i16.sgy")), 0L, "ok"),
  segy32 = list(hostile_write(hostile_segy(round(x), format = 1), at("i32.sgy")), 1L, "ok"),
  truncated_sac = list(hostile_write(hostile_sac(x)[1:700], at("cut.sac")), 2L, "warn"),
  truncated_segy = list(hostile_write(hostile_segy(round(x), format = 0)[1:300], at("cut.sgy")), 1L, "warn"),
  short_sac = list(hostile_write(hostile_sac(x)[1:631], at("short.sac")), 2L, "error"),
  short_segy = list(hostile_write(hostile_segy(round(x))[1:239], at("short.sgy")), 1L, "error"),
  negative = list(hostile_write(hostile_sac(x, npts = -1), at("neg.sac")), 2L, "error"),
  huge = list(hostile_write(hostile_segy(1:4, nsamp32 = 2^31 - 1), at("huge.sgy")), 1L, "error"),
  format7 = list(hostile_write(hostile_segy(1:4, format = 7), at("f7.sgy")), 1L, "error"),
  directory = list(dir, 2L, "error"),
  missing = list(at("absent.sac"), 1L, "error"),
  no_reader = list(at("good.sac"), 3L, "error"))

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
calls <- list(
  list(quote(.Call("tremora_sections", 4L, "BP", "C1", 30, 0.3, 0.1, 0.4, 1, "single", PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_sections", 4L, "BP", "C1", 30, 0.3, 0.4, 0.1, 1, "single", PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_sections", 4L, NA_character_, 1:3, 30, 0.3, 0.1, 0.4, 1, "single", PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_sos_apply", x, matrix(c(0.5, 0.25, 0.125, 1, -0.5, 0.25), 1), TRUE, "single",
                   PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_sos_apply", x, matrix(NaN, 2, 6), FALSE, "single", PACKAGE = "tremora")), TRUE),
  list(quote(.Call("tremora_sos_apply", x, matrix(0, 41, 6), FALSE, "single", PACKAGE = "tremora")), FALSE),
  list(quote(.Call("tremora_sos_apply", x, 1:6, FALSE, "single", PACKAGE = "tremora")), FALSE),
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
  list(quote(.Call("tremora_julian_day", 2021L, 1:2, 1L, PACKAGE = "tremora")), FALSE))
for (cl in calls) {
  r <- tryCatch(eval(cl[[1]]), error = function(e) e)
  if (inherits(r, "error") == cl[[2]])
    failures <- c(failures, paste(deparse(cl[[1]])[1], if (cl[[2]]) conditionMessage(r) else "not refused"))
}

empty <- hostile_filter(numeric(0))
if (inherits(empty, "error")) failures <- c(failures, "jfilt of 0 samples refused")
invisible(.C("jchar", "BP", "BU", PACKAGE = "tremora"))
invisible(.C("jchar", "B", "C2X", PACKAGE = "tremora"))

unlink(dir, recursive = TRUE)
if (length(failures)) {
  cat("memcheck: wrong results:\n", paste0("  ", failures, "\n"), sep = "")
  quit(status = 1)
}
cat("memcheck: every entry point ran on", length(files), "files,", length(filters) + 1,
    "filter settings and", length(calls), "other .Call uses\n")
