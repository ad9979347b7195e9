# seis_map() over 200 one-hour files (360,000 samples each, Steim-2) with 1
# and 8 workers, multisession and multicore, beside a plain
# parallel::mclapply of the same work on 8 processes, in one run (make bench):
#   R_LIBS=build/Rlib Rscript bench/bench_map_hours.R
# Each file: read, band-pass, one number. Wall times, medians of 7 rounds;
# on 8 workers each round of seis_map is followed by one of the plain
# mclapply, and the ratio is the median of the rounds' ratios, so that the
# load of a shared machine, which drifts over seconds, weighs on both alike
# (the spread of those ratios is shown too).
# The last row bounds any scheduler on this machine: 8 forked processes,
# each handed its 25 files before the clock, no chunks, no results sent
# back but one time each; the slowest one's time beside that of one
# process doing 25 files alone.
suppressPackageStartupMessages(library(tremora))
options(tremora.threads = 1L, socketOptions = "no-delay")
dir <- tempfile("hours")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE))
set.seed(5)
t0 <- as.POSIXct("2026-11-03", tz = "UTC")
files <- file.path(dir, sprintf("h%03d.mseed", 1:200))
for (k in seq_along(files)) {
  x <- seis_trace(round(cumsum(rnorm(360000))), 0.01, t0 + 3600 * (k - 1), network = "XX",
                  station = "HOUR", channel = "HHZ")
  write_mseed(x, files[k])
}
work <- function(tr) max(abs(seis_filter(tr, "BP", low = 1, high = 10, zero_phase = TRUE)$data))
by_hand <- function(f) work(read_seis(f))
rounds <- 7L
elapsed <- function(expr) system.time(force(expr()))[["elapsed"]]
best <- function(expr) median(vapply(seq_len(rounds), function(i) elapsed(expr), 0))
ref <- lapply(files, by_hand)
w <- 8L
plain <- function() parallel::mclapply(files, by_hand, mc.cores = w)
rows <- list()
for (plan in c("multisession", "multicore")) {
  future::plan(plan, workers = 1L)
  one <- best(function() seis_map(files, work, progress = FALSE))
  future::plan(plan, workers = w)
  invisible(seis_map(files[1:16], work, progress = FALSE))  # the workers up
  t <- vapply(seq_len(rounds), function(i) {
    c(elapsed(function() seis_map(files, work, progress = FALSE)), elapsed(plain))
  }, c(0, 0))
  same <- identical(unname(seis_map(files, work, progress = FALSE)), ref)
  future::plan("sequential")
  ratio <- t[1, ] / t[2, ]
  rows[[plan]] <- c(one = one, many = median(t[1, ]), hand = median(t[2, ]), ratio = median(ratio),
                    lo = min(ratio), hi = max(ratio), same = same)
}
hand <- median(c(rows$multisession[["hand"]], rows$multicore[["hand"]]))
shares <- split(files, rep(seq_len(w), each = length(files) / w))
alone <- best(function() lapply(shares[[1]], by_hand))
timed <- function(fs) system.time(lapply(fs, by_hand))[["elapsed"]]
together <- median(vapply(seq_len(rounds), function(i) {
  max(unlist(parallel::mclapply(shares, timed, mc.cores = w)))
}, 0))
cat(sprintf("\nseis_map over 200 one-hour files, %d workers (medians of %d rounds)\n", w, rounds))
cat(paste("| plan | 1 worker s | 8 workers s | speed-up (goal: at least 6x) |",
          "against mclapply on 8, rounds' median (lowest-highest) (goal: at most 1.2x) | same |\n"))
cat("|---|---|---|---|---|---|\n")
for (plan in names(rows)) {
  r <- rows[[plan]]
  cat(sprintf("| %s | %.2f | %.2f | %.2fx | %.2fx (%.2f-%.2f) | %s |\n", plan, r[["one"]], r[["many"]],
              r[["one"]] / r[["many"]], r[["ratio"]], r[["lo"]], r[["hi"]],
              if (r[["same"]] == 1) "yes" else "NO"))
}
cat(sprintf("| parallel::mclapply, 8 processes | | %.2f | %.2fx of multisession's 1 worker | 1.00x | |\n",
            hand, rows$multisession[["one"]] / hand))
cat(sprintf(paste("| bound: 8 processes at once, 25 files each, the slowest | %.2f (one process alone) | %.2f |",
                  "%.2fx (8 x alone / slowest) | | |\n"), alone, together, w * alone / together))
