# miniSEED reading speed and memory, in one run (make bench):
#   R_LIBS=build/Rlib Rscript bench/bench_mseed.R [build] [rounds]
# A day of 100 Hz samples (8.64e6) written as Steim-2 in 4096-byte records is
# read, in turn, by the C baseline (bench_mseed_baseline: ms_readtracelist
# with unpacking, then one conversion into a fresh double array), by
# read_seis() on 4 threads and on 1 (tremora_threads()), by the reader with
# libmseed decoding and joining each record in turn (as it read before the
# records were decoded side by side), and by read_seis() for one hour of
# it; then files with a hole
# of 2 GB and 256 MB of random bytes between two records, by libmseed alone
# and by read_seis().  Medians over the
# rounds, warm page cache.  Peak memory is the rise of the resident-set peak
# (VmHWM, reset through /proc/self/clear_refs) over one read_seis().
args <- commandArgs(trailingOnly = TRUE)
build <- if (length(args) >= 1) args[[1]] else "build"
rounds <- if (length(args) >= 2) as.integer(args[[2]]) else 7L
suppressPackageStartupMessages(library(tremora))
baseline <- file.path(build, "bench", "bench_mseed_baseline")
if (!file.exists(baseline)) stop("no ", baseline, " (make build)")

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                 "mseed_day.R"))
f <- tempfile(fileext = ".mseed")
on.exit(unlink(f))
write_mseed(x, f, encoding = "STEIM2", record_length = 4096)
rm(x)
invisible(gc())

status_kb <- function(field) {
  s <- readLines("/proc/self/status")
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", grep(paste0("^", field, ":"), s, value = TRUE)))
}
elapsed <- function(expr) {
  invisible(gc())
  t <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t
}

hour_start <- t0 + 12 * 3600
hour_end <- hour_start + 3600 - 0.01
y <- read_seis(f)                                    # warms the page cache
stopifnot(length(y$data) == n, identical(y$data, as.double(data)))
rm(y)
c_time <- r_time <- r1_time <- rr_time <- h_time <- numeric(rounds)
threads_before <- tremora_threads(4)
for (r in seq_len(rounds)) {
  out <- system2(baseline, c(f, "1"), stdout = TRUE)
  fields <- strsplit(out, " ")[[1]]
  stopifnot(as.numeric(fields[2]) == n)
  c_time[r] <- as.numeric(fields[1])
  r_time[r] <- elapsed(y <- read_seis(f))
  rm(y)
  tremora_threads(1)
  r1_time[r] <- elapsed(y <- read_seis(f))
  rm(y)
  tremora_threads(4)
  rr_time[r] <- elapsed(y <- tremora:::read_mseed_traces(f, record_by_record = TRUE))
  rm(y)
  h_time[r] <- elapsed(h <- read_seis(f, starttime = hour_start, endtime = hour_end))
  stopifnot(length(h$data) == 360000L)
  rm(h)
}

invisible(gc())
rss0 <- status_kb("VmRSS")
writeLines("5", "/proc/self/clear_refs")
y <- read_seis(f)
peak_kb <- status_kb("VmHWM") - rss0
rm(y)

med <- function(v) stats::median(v)
ratio <- med(r_time) / med(c_time)
ratio1 <- med(r1_time) / med(c_time)
speedup <- med(r_time) / med(h_time)
peak_per_sample <- peak_kb * 1024 / n
cat(sprintf("miniSEED: %d samples, Steim-2, 4096-byte records, %.1f MB file, medians of %d rounds\n",
            n, file.size(f) / 1e6, rounds))
cat("| read | ms | ns per sample | ratio |\n|---|---|---|---|\n")
cat(sprintf("| C: ms_readtracelist + one conversion to double | %.1f | %.2f | 1.00 |\n",
            1e3 * med(c_time), 1e9 * med(c_time) / n))
cat(sprintf("| R: read_seis(), the whole day, 4 threads | %.1f | %.2f | %.2f (target at most 0.5) |\n",
            1e3 * med(r_time), 1e9 * med(r_time) / n, ratio))
cat(sprintf("| R: read_seis(), the whole day, 1 thread | %.1f | %.2f | %.2f (target at most 1.1) |\n",
            1e3 * med(r1_time), 1e9 * med(r1_time) / n, ratio1))
cat(sprintf("| R: the whole day decoded and joined record by record by libmseed, 4 threads | %.1f | %.2f | %.2f |\n",
            1e3 * med(rr_time), 1e9 * med(rr_time) / n, med(rr_time) / med(c_time)))
cat(sprintf("| R: read_seis(starttime, endtime), one hour | %.1f | %.2f | %.1fx faster than the day (target at least 10x) |\n",
            1e3 * med(h_time), 1e9 * med(h_time) / 360000, speedup))
cat(sprintf("peak memory of read_seis(), the whole day, 4 threads: %.1f bytes per sample (the result 8; target at most 12)\n",
            peak_per_sample))
tremora_threads(threads_before)
met <- c(`speed on 4 threads` = ratio <= 0.5, `speed on 1 thread` = ratio1 <= 1.1,
         window = speedup >= 10, memory = peak_per_sample <= 12)
cat(sprintf("targets: %s\n", paste(names(met), ifelse(met, "met", "NOT met"), collapse = ", ")))

# Passing over non-record bytes: one record, a hole of 2 GB of zeros (a
# sparse file: nothing on disk) and one record more, read by read_seis() and
# by libmseed's own ms_readtracelist (the baseline) in turn; then random
# bytes in place of the zeros.
hole_bytes <- 2^31
one <- local({
  g <- tempfile()
  on.exit(unlink(g))
  write_mseed(seis_trace(round(1000 * sin(seq_len(400) / 9)), 0.01, t0, station = "HOLE"), g,
              encoding = "INT32", record_length = 512)
  readBin(g, "raw", file.size(g))
})
hole <- tempfile(fileext = ".mseed")
con <- file(hole, "wb")
writeBin(one, con)
invisible(seek(con, hole_bytes, rw = "write"))
writeBin(one, con)
close(con)
# The same with 256 MB of random bytes between the records (written to disk).
junk <- tempfile(fileext = ".mseed")
con <- file(junk, "wb")
writeBin(one, con)
set.seed(2)
for (i in 1:16) writeBin(as.raw(sample.int(256L, 2^24, TRUE) - 1L), con)
writeBin(one, con)
close(con)
junk_bytes <- 2^28
scan_rows <- list(list(name = sprintf("a hole of %.0f MB of zeros", hole_bytes / 2^20),
                       file = hole, bytes = hole_bytes),
                  list(name = sprintf("%.0f MB of random bytes", junk_bytes / 2^20), file = junk,
                       bytes = junk_bytes))
scan_rounds <- max(3L, rounds %/% 2L)
cat("\nminiSEED: two records around bytes that are no record, read by libmseed's\n",
    sprintf("ms_readtracelist and by read_seis(), medians of %d rounds\n", scan_rounds), sep = "")
cat("| between the records | libmseed ms | read_seis() ms | GB/s | ratio |\n|---|---|---|---|---|\n")
scan_met <- TRUE
for (row in scan_rows) {
  read_it <- function() suppressWarnings(read_seis(row$file, simplify = FALSE))
  stopifnot(length(read_it()) == 2L)                 # warms the page cache
  hc <- hr <- numeric(scan_rounds)
  for (r in seq_len(scan_rounds)) {
    out <- system2(baseline, c(row$file, "1"), stdout = TRUE)
    stopifnot(as.numeric(strsplit(out, " ")[[1]][2]) == 800)
    hc[r] <- as.numeric(strsplit(out, " ")[[1]][1])
    hr[r] <- elapsed(h <- read_it())
    stopifnot(sum(vapply(h, function(t) length(t$data), 0L)) == 800L)
  }
  scan_ratio <- med(hr) / med(hc)
  scan_met <- scan_met && scan_ratio <= 1.5
  cat(sprintf("| %s | %.1f | %.1f | %.2f | %.2f (target at most 1.5) |\n", row$name,
              1e3 * med(hc), 1e3 * med(hr), row$bytes / 1e9 / med(hr), scan_ratio))
}
unlink(c(hole, junk))
cat(sprintf("targets: scan %s\n", if (scan_met) "met" else "NOT met"))
