# Benchmark rows of the processing steps and the plots, run by `make bench`
# after the build (R_LIBS pointing at build/Rlib):
#   Rscript bench/bench_process.R
# Environment: BENCH_PROCESS_ROUNDS (default 5), BENCH_PROCESS_DETREND_N
# (samples of the long detrend, default 1e8; needs about 3 GB).
suppressMessages(library(tremora))

rounds <- as.integer(Sys.getenv("BENCH_PROCESS_ROUNDS", "5"))
detrend_n <- as.numeric(Sys.getenv("BENCH_PROCESS_DETREND_N", "1e8"))

median_seconds <- function(f, rounds) {
  t <- vapply(seq_len(rounds), function(i) {
    gc(FALSE)
    system.time(f())[["elapsed"]]
  }, 0)
  stats::median(t)
}

rows <- list()
row <- function(what, samples, seconds, note = "") {
  rows[[length(rows) + 1L]] <<- data.frame(what = what, samples = format(samples, big.mark = ","),
                                           seconds = sprintf("%.3f", seconds), note = note)
}

# A day at 100 Hz: noise, a microseism, an event.
make_day <- function() {
  set.seed(1)
  n <- 8640000
  time <- (seq_len(n) - 1) / 100
  day <- rnorm(n) * 50 + 2000 * sin(2 * pi * time / 3600)
  burst <- 4000000:4200000
  day[burst] <- day[burst] + 3e4 * sin(seq(0, 2000, length.out = length(burst))) *
    exp(-seq(0, 10, length.out = length(burst)))
  seis_trace(day, dt = 0.01, start = "2026-11-03 00:00:00", network = "XX",
             station = "DAY", channel = "HHZ")
}
x <- make_day()
n <- length(x$data)

# The day's steps and their floor in a fresh R process, round by round side
# by side: here, after the plots, R's x + 0 can land on pages freed earlier
# and already faulted in (4 ms instead of some 30), which a session's first
# large step does not find.
day_rows <- local({
  child <- function(rounds) {
    suppressMessages(library(tremora))
    x <- make_day()
    counts <- x
    counts$data <- round(x$data)
    aa <- filter_sections("LP", "C1", high = 10, order = 12, dt = 0.01, atten = 100,
                          transition = 0.25, precision = "double")
    cuts <- c(1, 2000000, 4000000, 6000000, length(x$data) + 1)
    pieces <- do.call(c, lapply(1:4, function(i) {
      first <- cuts[i] + if (i > 1) 50 else 0
      tr <- x
      tr$data <- x$data[first:(cuts[i + 1] - 1)]
      tr$start <- x$start + (first - 1) * x$dt
      tr
    }))
    steps <- list(floor = function() x$data + 0,
                  demean = function() seis_demean(x),
                  detrend = function() seis_detrend(x),
                  taper = function() seis_taper(x),
                  merge = function() seis_merge(pieces),
                  decimate = function() seis_decimate(x, 4),
                  counts = function() seis_decimate(counts, 4),
                  cascade = function() sos_apply(x$data, aa, zero_phase = TRUE),
                  mean = function() mean(x$data),
                  in_r = function() tremora:::decimate_in_r(x, 4L))
    t <- vapply(seq_len(rounds), function(i) vapply(steps, function(f) {
      gc(FALSE)
      system.time(f())[["elapsed"]]
    }, 0), numeric(length(steps)))
    cat(sprintf("%s %.6f\n", names(steps), apply(t, 1, stats::median)), sep = "")
  }
  script <- tempfile(fileext = ".R")
  writeLines(c(paste("make_day <-", paste(deparse(make_day), collapse = "\n")),
               paste("child <-", paste(deparse(child), collapse = "\n")),
               sprintf("child(%d)", rounds)), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE)
  unlink(script)
  parts <- strsplit(out, " ", fixed = TRUE)
  t <- stats::setNames(as.numeric(vapply(parts, `[`, "", 2)), vapply(parts, `[`, "", 1))
  wanted <- c("floor", "demean", "detrend", "taper", "merge", "decimate", "counts", "cascade",
              "mean", "in_r")
  if (!all(wanted %in% names(t)) || anyNA(t[wanted]))
    stop("the fresh R process for the day's rows gave: ", paste(out, collapse = " | "))
  t
})
png_file <- tempfile(fileext = ".png")
on.exit(unlink(png_file))
plot_png <- function(obj, ...) {
  grDevices::png(png_file, width = 1200, height = 500, res = 110)
  on.exit(grDevices::dev.off())
  plot(obj, ...)
}
row("plot.seis_trace, a day at 100 Hz, 1200x500 png", n,
    median_seconds(function() plot_png(x, time = "clock"), rounds), "goal: under 1 s")
s <- c(x, x, x)
s[[2]]$channel <- "HHN"
s[[3]]$channel <- "HHE"
row("plot.seis_stream, three such days", 3 * n,
    median_seconds(function() plot_png(s, time = "clock"), rounds))
rm(s)
# The line through every sample, for comparison, on a tenth of the day.
tenth <- seis_window(x, 0, 8640 - 0.01)
row("plot.default(type = \"l\") of every sample, a tenth of the day", length(tenth$data),
    median_seconds(function() {
      grDevices::png(png_file, width = 1200, height = 500, res = 110)
      on.exit(grDevices::dev.off())
      plot((seq_along(tenth$data) - 1) * tenth$dt, tenth$data, type = "l")
    }, 1L), "one round")
row("plot.seis_trace of the same tenth", length(tenth$data),
    median_seconds(function() plot_png(tenth), rounds))
rm(tenth)
# The day's steps from the fresh process above; for seis_decimate also what
# bounds it (R's mean, whose bits it keeps: two passes in long double, each
# addition waiting on the one before; the anti-alias cascade, order 12, zero
# phase, as sos_apply runs it), and the R form the compiled step replaced.
fresh <- function(what, key, goal = NULL) {
  t <- day_rows[[key]]
  row(what, n, t, sprintf("%.2fx of x + 0 beside it%s", t / day_rows[["floor"]],
                          if (is.null(goal)) "" else sprintf(" (goal: at most %sx)", goal)))
}
row("floor: x + 0 on the day's samples, a fresh R process", n, day_rows[["floor"]])
fresh("seis_demean, a day", "demean", "1.5")
fresh("seis_detrend linear, a day", "detrend", "2")
fresh("seis_taper Hann 5 %, a day", "taper", "1.5")
fresh("seis_merge, a day in four pieces (three gaps)", "merge", "1.5")
fresh("seis_decimate by 4, a day", "decimate", "2")
fresh("seis_decimate by 4, the day in whole numbers (raw counts)", "counts", "2")
fresh("  R's mean() of the day", "mean")
fresh("  its cascade alone: sos_apply(zero_phase = TRUE), a day", "cascade")
fresh("  seis_decimate by 4 in R (the form replaced), a day", "in_r")
# An hour of the day against copying its samples; the gaps of the day in
# four pieces (three gaps of 50 samples), against x + 0.
hour_copy <- median_seconds(function() for (k in 1:20) x$data[360001:720000], rounds) / 20
row("floor: copying an hour's samples", 360000, hour_copy)
hour <- median_seconds(function() for (k in 1:20) seis_window(x, 3600, 7200 - 0.01), rounds) / 20
row("seis_window, an hour of the day", 360000, hour,
    sprintf("%.2fx of copying them (goal: at most 1.5x)", hour / hour_copy))
cuts <- c(1, 2000000, 4000000, 6000000, n + 1)
pieces <- do.call(c, lapply(1:4, function(i) {
  first <- cuts[i] + if (i > 1) 50 else 0
  tr <- x
  tr$data <- x$data[first:(cuts[i + 1] - 1)]
  tr$start <- x$start + (first - 1) * x$dt
  tr
}))
stopifnot(nrow(seis_gaps(pieces)) == 3L)
gaps <- median_seconds(function() for (k in 1:100) seis_gaps(pieces), rounds) / 100
row("seis_gaps, a day in four pieces", n, gaps,
    sprintf("%.2f ms (goal: at most 1 ms), %.3fx of x + 0", 1e3 * gaps, gaps / day_rows[["floor"]]))
rm(x, pieces)

# The long detrend: an exact line on a large offset, where what is left is
# the rounding of the samples (an ulp of 1e6 is 1.2e-10), and the same line
# by the uncentred normal equations for comparison.
if (detrend_n > 0) {
  y <- 1e6 + 0.25 * (seq_len(detrend_n) - 1)
  tr <- seis_trace(y, dt = 0.01, start = "2026-11-03 00:00:00")
  r <- NULL
  seconds <- system.time(r <- seis_detrend(tr)$data)[["elapsed"]]
  left <- max(abs(r))
  rm(r, tr)
  i <- seq_len(detrend_n) - 1
  naive <- local({
    sx <- sum(i)
    sy <- sum(y)
    sxx <- sum(i * i)
    sxy <- sum(i * y)
    b <- (detrend_n * sxy - sx * sy) / (detrend_n * sxx - sx * sx)
    a <- (sy - b * sx) / detrend_n
    max(abs(y - a - b * i))
  })
  rm(y, i)
  row("seis_detrend, an exact line 1e6 + 0.25 i", detrend_n, seconds,
      sprintf("largest residual %.3g (uncentred normal equations: %.3g)", left, naive))
}

# The fixed cost of read_seis on one file: a SAC file of 100 samples, read
# 2000 times (its R code, the format check and the header's fields).
small <- tempfile(fileext = ".sac")
write_sac(seis_trace(as.double(1:100), 0.01, "2026-11-03 00:00:00"), small)
row("read_seis of a SAC file of 100 samples, 2000 times", 100,
    median_seconds(function() for (k in 1:2000) read_seis(small), rounds),
    "divide by 2 for ms per read")
unlink(small)

# read_seis linear in the number of files: 1,000 and 10,000 miniSEED files
# of 100 samples each, time per file (goal: within 1.5x of each other).
many_dir <- tempfile("many")
dir.create(many_dir)
many <- file.path(many_dir, sprintf("f%05d.mseed", 1:10000))
one <- seis_trace(as.double(1:100), 0.01, "2026-11-03 00:00:00", network = "XX", station = "MANY",
                  channel = "HHZ")
for (k in seq_along(many)) {
  one$start <- as.POSIXct("2026-11-03", tz = "UTC") + 2 * (k - 1)
  write_mseed(one, many[k], encoding = "INT32", record_length = 512)
}
per_file <- vapply(c(1000L, 10000L), function(k)
  median_seconds(function() read_seis(many[seq_len(k)]), min(rounds, 3L)) / k, 0)
row("read_seis of 1,000 miniSEED files of 100 samples, per file", 100, per_file[1],
    sprintf("%.3f ms per file", 1e3 * per_file[1]))
row("read_seis of 10,000 such files, per file", 100, per_file[2],
    sprintf("%.3f ms per file, %.2fx of 1,000 files' (goal: at most 1.5x)", 1e3 * per_file[2],
            per_file[2] / per_file[1]))
unlink(many_dir, recursive = TRUE)

out <- do.call(rbind, rows)
cat(sprintf("\nProcessing and plots (R %s, %s), medians of %d rounds:\n\n",
            getRversion(), R.version$platform, rounds))
cat("| what | samples | seconds | note |\n|---|---|---|---|\n")
cat(sprintf("| %s | %s | %s | %s |\n", out$what, out$samples, out$seconds, out$note), sep = "")
