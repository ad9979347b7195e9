# Files per second of seis_map() (read + band-pass + one summary number per
# file) with 1, 2, 4 and 8 multisession workers, beside a hand-written
# parallel::mclapply of the same work, over day-long files and over many
# small ones.  The files are written to a temporary folder and removed at
# the end.  Run by `make bench` and `make bench-archive`; settings from the
# environment:
#   BENCH_ARCHIVE_DAYS     day-long files (8.64e6 samples each), default 200
#   BENCH_ARCHIVE_SMALL    small files (6,000 samples each), default 2000
#   BENCH_ARCHIVE_WORKERS  worker counts, default "1,2,4,8"
#   BENCH_ARCHIVE_DIR      where to write the files, default the R session's tempdir()
#   BENCH_ARCHIVE_NAGLE    set to keep the sockets' default (Nagle's algorithm on)
suppressPackageStartupMessages(library(tremora))

env_int <- function(name, default) {
  v <- Sys.getenv(name)
  if (nzchar(v)) as.integer(strsplit(v, ",", fixed = TRUE)[[1]]) else default
}
n_days <- env_int("BENCH_ARCHIVE_DAYS", 200L)
n_small <- env_int("BENCH_ARCHIVE_SMALL", 2000L)
workers <- env_int("BENCH_ARCHIVE_WORKERS", c(1L, 2L, 4L, 8L))
base <- Sys.getenv("BENCH_ARCHIVE_DIR", tempdir())
day_samples <- 8.64e6
small_samples <- 6000

# Every worker, and the session itself, runs one filter thread: the figures
# are about spreading files over processes.
options(tremora.threads = 1L)
# The session's end of each worker's socket sends without waiting (no Nagle):
# otherwise a chunk whose message is more than a few kB waits some 40 ms for
# the worker's delayed acknowledgement.  BENCH_ARCHIVE_NAGLE=1 measures
# without it.
if (!nzchar(Sys.getenv("BENCH_ARCHIVE_NAGLE"))) options(socketOptions = "no-delay")

load_line <- function() trimws(sub(".*load average", "load average", system("uptime", intern = TRUE)))
free_bytes <- function(path) {
  out <- system2("df", c("-Pk", shQuote(path)), stdout = TRUE)
  as.numeric(strsplit(out[length(out)], "[[:space:]]+")[[1]][4]) * 1024
}

write_files <- function(dir, n, samples, prefix) {
  files <- file.path(dir, sprintf("%s%05d.sac", prefix, seq_len(n)))
  # Written in parallel: generating 7 GB of samples is the slow part here.
  invisible(parallel::mclapply(seq_len(n), function(i) {
    set.seed(i)
    tr <- seis_trace(stats::rnorm(samples) + sin(seq_len(samples) / (50 + i)), dt = 0.01,
                     start = "2024-01-01", network = "XX", station = sprintf("S%04d", i %% 10000),
                     channel = "HHZ")
    write_sac(tr, files[i])
    NULL
  }, mc.cores = 8L))
  files
}

# The work: read, 1-10 Hz Butterworth band-pass, the RMS of the result.
step <- function(tr) {
  y <- seis_filter(tr, "BP", "BU", low = 1, high = 10, order = 4)
  sqrt(mean(y$data^2))
}
by_hand <- function(f) step(read_seis(f))

time_it <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  value <- force(expr)
  list(value = value, seconds = proc.time()[["elapsed"]] - t0)
}

rows <- list()
run_set <- function(label, files) {
  if (length(files) == 0L) return(invisible())
  cat(sprintf("\n%s: %d files; %s\n", label, length(files), load_line()))
  reference <- NULL
  for (w in workers) {
    # Workers are started, and the package loaded in them, before the clock.
    future::plan(future::multisession, workers = w)
    invisible(seis_map(files[seq_len(min(length(files), 2L * w))], step))
    m <- time_it(seis_map(files, step))
    future::plan(future::sequential)
    h <- time_it(parallel::mclapply(files, by_hand, mc.cores = w))
    values <- unlist(m$value, use.names = FALSE)
    if (is.null(reference)) reference <- values
    same <- identical(values, reference) && identical(unlist(h$value), reference)
    rows[[length(rows) + 1L]] <<- data.frame(
      files = label, workers = w, seis_map = length(files) / m$seconds,
      mclapply = length(files) / h$seconds, same = same)
    cat(sprintf("  %d workers: seis_map %8.2f files/s (%6.1f s), mclapply %8.2f files/s (%6.1f s)%s\n",
                w, length(files) / m$seconds, m$seconds, length(files) / h$seconds, h$seconds,
                if (same) "" else "  RESULTS DIFFER"))
  }
}

# The run in a function, so that on.exit removes the files whatever happens.
main <- function() {
  dir <- tempfile("archive-bench", tmpdir = base)
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)

  # A day-long file is 632 + 4 * 8.64e6 bytes; keep a tenth of the free space.
  day_bytes <- 632 + 4 * day_samples
  fit <- floor(0.9 * free_bytes(dir) / day_bytes)
  if (fit < n_days) {
    cat(sprintf("bench_map: only %.1f GB free in %s: %d day-long files instead of %d\n",
                free_bytes(dir) / 1e9, dir, fit, n_days))
    n_days <- max(0L, as.integer(fit))
  }

  cat(sprintf("bench_map: %s, %d cores, %s\n", format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
              parallel::detectCores(), load_line()))
  t0 <- proc.time()[["elapsed"]]
  days <- write_files(dir, n_days, day_samples, "day")
  cat(sprintf("wrote %d day-long files (%.1f GB) in %.0f s\n", length(days),
              length(days) * day_bytes / 1e9, proc.time()[["elapsed"]] - t0))
  run_set(sprintf("day-long (%.2g samples)", day_samples), days)
  unlink(days)
  small <- write_files(dir, n_small, small_samples, "small")
  run_set(sprintf("small (%d samples)", small_samples), small)

  tab <- do.call(rbind, rows)
  if (!is.null(tab)) {
    one <- ave(tab$seis_map, tab$files, FUN = function(v) v[1])
    tab$speedup <- tab$seis_map / one
    cat("\n| files | workers | seis_map files/s | speed-up | mclapply files/s | same results |\n")
    cat("|---|---|---|---|---|---|\n")
    cat(sprintf("| %s | %d | %.2f | %.2fx | %.2f | %s |\n", tab$files, tab$workers, tab$seis_map,
                tab$speedup, tab$mclapply, ifelse(tab$same, "yes", "NO")), sep = "")
    cat(sprintf("\nfinished %s, %s\n", format(Sys.time(), "%H:%M UTC", tz = "UTC"), load_line()))
    if (!all(tab$same)) return(1L)
  }
  0L
}
quit(status = main())
