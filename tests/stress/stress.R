# 10,000 reads and 10,000 filterings in one R process, good files mixed
# with damaged ones and refused filter parameters; the resident set must
# stay flat.  Usage: Rscript stress.R REPO_ROOT [ITERATIONS] [MAX_GROWTH_KB]
args <- commandArgs(trailingOnly = TRUE)
root <- args[1]
iterations <- if (length(args) >= 2) as.integer(args[2]) else 10000L
max_growth_kb <- if (length(args) >= 3) as.numeric(args[3]) else 4096
suppressPackageStartupMessages(library(tremora))
for (h in c("helper-fixtures.R", "helper-hostile.R")) source(file.path(root, "tests", "testthat", h))

dir <- tempfile("stress")
dir.create(dir)
at <- function(name) file.path(dir, name)
x <- sin(seq_len(4000) / 7) * 100 + cos(seq_len(4000) / 3)
good <- list(
  list(path = fixture_file(fixture_sac(x), at("good.sac")), fmt = 2L),
  list(path = fixture_file(fixture_sac(x, endian = "big"), at("big.sac")), fmt = 2L),
  list(path = fixture_file(fixture_segy(round(x), format = 0), at("i16.sgy")), fmt = 1L),
  list(path = fixture_file(fixture_segy(round(x * 1000), format = 1), at("i32.sgy")), fmt = 0L))
truncated <- list(path = fixture_file(fixture_sac(x)[1:(632 + 4 * 1000)], at("cut.sac")), fmt = 2L)
bad <- list(
  list(path = fixture_file(fixture_sac(x)[1:600], at("short.sac")), fmt = 2L),
  list(path = fixture_file(fixture_sac(x, npts = -1), at("negative.sac")), fmt = 2L),
  list(path = fixture_file(fixture_sac(x, npts = 2^31 - 1), at("huge.sac")), fmt = 2L),
  list(path = fixture_file(fixture_segy(1:10, format = 7), at("format7.sgy")), fmt = 1L),
  list(path = dir, fmt = 1L),
  list(path = at("absent.sac"), fmt = 2L),
  list(path = at("good.sac"), fmt = 3L))
filters <- list(
  list(order = 4L, band = "BP", proto = "BU", low = 0.01, high = 0.2),
  list(order = 3L, band = "LP", proto = "BE", low = 0, high = 0.1, zero_phase = 1L),
  list(order = 6L, band = "HP", proto = "C1", low = 0.05, high = 0),
  list(order = 5L, band = "BR", proto = "C2", low = 0.1, high = 0.3, zero_phase = 1L),
  list(order = 30L, band = "BP", proto = "BU", low = 0.1, high = 0.2),   # refused
  list(order = 4L, band = "XX", proto = "BU", low = 0.1, high = 0.2),    # refused
  list(order = 4L, band = "BP", proto = "BU", low = NaN, high = 0.2))    # refused

counts <- c(ok = 0, warned = 0, refused = 0, filtered = 0, filter_refused = 0)
step <- function(i) {
  # Mostly good reads; every fifth a damaged file, every tenth a truncated one.
  f <- if (i %% 5 == 0) bad[[(i %/% 5) %% length(bad) + 1]]
       else if (i %% 10 == 1) truncated
       else good[[i %% length(good) + 1]]
  got <- hostile_read(f$path, f$fmt)
  y <- if (inherits(got$out, "error")) {
    counts["refused"] <<- counts["refused"] + 1
    x
  } else {
    counts[if (length(got$warnings)) "warned" else "ok"] <<-
      counts[if (length(got$warnings)) "warned" else "ok"] + 1
    if (!identical(f, truncated) && got$out$n != length(x)) stop("stress: a good file read wrong")
    got$out$y
  }
  fp <- filters[[i %% length(filters) + 1]]
  out <- do.call(hostile_filter, c(list(y), fp))
  if (inherits(out, "error")) counts["filter_refused"] <<- counts["filter_refused"] + 1
  else counts["filtered"] <<- counts["filtered"] + 1
}

# One round over every case first, so that the start figure includes what
# R itself keeps after the first call of each kind, and the most that the C
# allocator holds of R's garbage between two of the collections below.
for (i in 1:200) {
  step(i)
  if (i %% 100 == 0) invisible(gc())
}
invisible(gc(full = TRUE))
rss_start <- hostile_rss_kb()
t0 <- proc.time()[["elapsed"]]
# R collects garbage only when its trigger (tens of MB) is reached, and the
# C allocator keeps what R freed: without a collection now and then the
# resident set follows R's trigger, whatever the library does.
for (i in seq_len(iterations)) {
  step(i)
  if (i %% 100 == 0) invisible(gc())
}
invisible(gc(full = TRUE))
rss_end <- hostile_rss_kb()
elapsed <- proc.time()[["elapsed"]] - t0
unlink(dir, recursive = TRUE)

cat(sprintf("stress: %d reads and %d filterings in %.1f s\n", iterations, iterations, elapsed))
cat(sprintf("stress: reads ok %d, truncated (warned) %d, refused %d; filters run %d, refused %d\n",
            counts[["ok"]], counts[["warned"]], counts[["refused"]], counts[["filtered"]],
            counts[["filter_refused"]]))
cat(sprintf("stress: VmRSS %.0f kB at the start, %.0f kB at the end, growth %.0f kB (limit %.0f kB)\n",
            rss_start, rss_end, rss_end - rss_start, max_growth_kb))
if (counts[["refused"]] == 0 || counts[["warned"]] == 0 || counts[["filter_refused"]] == 0)
  stop("stress: the mix did not include refused and truncated inputs")
if (rss_end - rss_start > max_growth_kb) stop("stress: the resident set grew")
