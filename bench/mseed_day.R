# The day both miniSEED benchmarks read or write: 8,640,000 samples at
# 100 Hz, a microseism-like swell with noise, which Steim-2 packs to about a
# byte a sample.  Sourced by bench_mseed.R and bench_mseed_write.R; defines
# n, t0, data and the trace x.
n <- 8640000L
set.seed(1)
t0 <- as.POSIXct("2024-03-01 00:00:00", tz = "UTC")
data <- round(2000 * sin(2 * pi * seq_len(n) / 700) + as.vector(stats::filter(rnorm(n, sd = 40), 0.9,
                                                                     method = "recursive")))
x <- seis_trace(data, 0.01, t0, network = "XX", station = "BNCH", location = "00",
                channel = "HHZ")
