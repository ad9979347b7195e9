# miniSEED writing speed (make bench):
#   R_LIBS=build/Rlib Rscript bench/bench_mseed_write.R [build] [rounds]
# A day of 100 Hz integer samples (8.64e6) written as Steim-2 in 4096-byte
# records by write_mseed() (on tremora_threads() threads, and on one) and by
# the C baseline (bench_mseed_pack: libmseed's msr_pack of the same int32
# samples through fwrite), medians over the rounds; beside them the sample
# check with the conversion to 32-bit integers (one pass, on the threads),
# the check alone on one thread, the vector checks it replaced, and R's
# y <- x + 0 on the same vector.
args <- commandArgs(trailingOnly = TRUE)
build <- if (length(args) >= 1) args[[1]] else "build"
rounds <- if (length(args) >= 2) as.integer(args[[2]]) else 7L
suppressPackageStartupMessages(library(tremora))
packer <- file.path(build, "bench", "bench_mseed_pack")
if (!file.exists(packer)) stop("no ", packer, " (make everything)")

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                 "mseed_day.R"))
f <- tempfile(fileext = ".mseed")
g <- tempfile(fileext = ".mseed")
on.exit(unlink(c(f, g)))
write_mseed(x, f, encoding = "STEIM2", record_length = 4096)

# The vector checks the compiled pass replaced, for the row of what they cost.
vector_check <- function(d) {
  if (!all(is.finite(d)) || any(d != trunc(d))) stop("not whole")
  if (any(d < -2^31 | d >= 2^31)) stop("beyond")
  dd <- diff(d)
  if (any(dd < -2^29 | dd >= 2^29)) stop("steps")
}
elapsed <- function(expr) {
  invisible(gc())
  t <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t
}
threads <- tremora_threads()
h <- tempfile(fileext = ".mseed")
on.exit(unlink(h), add = TRUE)
w <- w1 <- c_pack <- conv <- chk <- vchk <- plus <- numeric(rounds)
for (r in seq_len(rounds)) {
  out <- system2(packer, c(f, g, "1", "11", "4096"), stdout = TRUE)
  fields <- strsplit(out, " ")[[1]]
  stopifnot(as.numeric(fields[2]) == n)
  c_pack[r] <- as.numeric(fields[1])
  w[r] <- elapsed(write_mseed(x, f, encoding = "STEIM2", record_length = 4096))
  old <- tremora_threads(1)
  w1[r] <- elapsed(write_mseed(x, h, encoding = "STEIM2", record_length = 4096))
  chk[r] <- elapsed(tremora:::check_mseed_samples(data, "STEIM2", "'x'"))
  tremora_threads(if (is.na(old)) NA else old)
  conv[r] <- elapsed(tremora:::check_mseed_samples(data, "STEIM2", "'x'", samples = TRUE))
  vchk[r] <- elapsed(vector_check(data))
  plus[r] <- elapsed(y <- data + 0)
}
same <- identical(readBin(f, "raw", file.size(f)), readBin(g, "raw", file.size(g))) &&
  identical(readBin(h, "raw", file.size(h)), readBin(g, "raw", file.size(g)))
med <- function(v) 1e3 * stats::median(v)
ratio <- med(w) / med(c_pack)
cat(sprintf("\nminiSEED writing: %d samples, Steim-2, 4096-byte records, medians of %d rounds\n", n, rounds))
cat("| write | ms | ratio to libmseed's packing |\n|---|---|---|\n")
cat(sprintf("| C: libmseed msr_pack + fwrite (baseline) | %.1f | 1.00 |\n", med(c_pack)))
cat(sprintf("| R: write_mseed(), %d threads | %.1f | %.2f (target at most 1.2) |\n", threads, med(w),
            ratio))
cat(sprintf("| R: write_mseed(), one thread | %.1f | %.2f |\n", med(w1), med(w1) / med(c_pack)))
cat(sprintf("| its sample check and conversion to 32 bits, one pass on %d threads | %.1f | %.2f |\n",
            threads, med(conv), med(conv) / med(c_pack)))
cat(sprintf("| the sample check alone, compiled, one thread | %.1f | %.2f |\n", med(chk),
            med(chk) / med(c_pack)))
cat(sprintf("| the vector checks it replaced | %.1f | %.2f |\n", med(vchk), med(vchk) / med(c_pack)))
cat(sprintf("| y <- x + 0 on the same vector | %.1f | %.2f |\n", med(plus), med(plus) / med(c_pack)))
cat(sprintf("write_mseed's files (both) and the baseline's byte-identical: %s\n",
            if (same) "yes" else "NO"))
cat(sprintf("targets: write %s\n", if (ratio <= 1.2) "met" else "NOT met"))
