# Tremora demo: the bundled example seismograms, read through the .C entry
# points.  Run with `make demo`, or demo("tremora-demo", package = "tremora").
library(tremora)

files <- c(SAC = "local_event.sac",
           "SEG-Y 32-bit" = "local_event_int32.segy",
           "SEG-Y 16-bit" = "local_event_int16.segy")
format_code <- c(SAC = 2L, "SEG-Y 32-bit" = 1L, "SEG-Y 16-bit" = 1L)

read_header <- function(file, fmt) {
  .C("CALL_SETSEIS", file, fmt, n = integer(1), dt = double(1), tvec = integer(4),
     tsec = double(1), sta = "      ", cmp = "      ", PACKAGE = "tremora")
}

read_samples <- function(file, fmt, n) {
  .C("CALL_GETSEIS", file, fmt, y = double(n), n = integer(1), dt = double(1),
     tvec = integer(4), tsec = double(1), PACKAGE = "tremora")
}

cat("Bundled example seismograms (inst/extdata)\n")
for (kind in names(files)) {
  file <- system.file("extdata", files[[kind]], package = "tremora", mustWork = TRUE)
  fmt <- format_code[[kind]]
  h <- read_header(file, fmt)
  # The header gives the count, so the sample vector can be made to fit.
  s <- read_samples(file, fmt, h$n)
  cat(sprintf("\n%s (%s, format code %d)\n", files[[kind]], kind, fmt))
  cat(sprintf("  start      %04d-%03d %02d:%02d:%06.3f  (year-day of year, UTC)\n",
              h$tvec[1], h$tvec[2], h$tvec[3], h$tvec[4], h$tsec))
  cat(sprintf("  dt         %.9g s  (single precision, widened)\n", h$dt))
  cat(sprintf("  n          %d samples, %.2f s\n", h$n, h$n * h$dt))
  cat(sprintf("  station    %s\n  component  %s\n", h$sta, h$cmp))
  cat(sprintf("  samples    min %.10g, max %.10g\n", min(s$y), max(s$y)))
}
