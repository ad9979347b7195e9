# Fixtures for the tests of the R functions, written byte by byte from the
# published layouts (not with write_sac), in the machine's byte order.

# A binary SAC file; fields not given are SAC's undefined values.
sac_fixture <- function(path, data, delta = 0.01, time = c(2024, 60, 23, 59, 59, 500),
                        kstnm = "STA", kcmpnm = "HHZ", scale = -12345, npts = length(data)) {
  f <- rep(-12345, 70)
  f[1] <- delta
  f[4] <- scale
  f[6] <- 0
  f[7] <- (npts - 1) * delta
  i <- rep(-12345L, 40)
  i[1:6] <- as.integer(time)
  i[7] <- 6L
  i[10] <- as.integer(npts)
  i[16] <- 1L
  i[36] <- 1L
  k <- rep(charToRaw("-12345  "), 24)
  k[1:8] <- charToRaw(formatC(kstnm, width = -8))
  k[161:168] <- charToRaw(formatC(kcmpnm, width = -8))
  con <- file(path, "wb")
  on.exit(close(con))
  writeBin(f, con, size = 4)
  writeBin(i, con, size = 4)
  writeBin(k, con)
  writeBin(as.double(data), con, size = 4)
  invisible(path)
}

# A single-trace SEG-Y file with the PASSCAL fields and 32-bit samples.
segy_fixture <- function(path, counts, dt_us = 20000L, time = c(2023, 365, 23, 59, 58, 750),
                         station = "SEG1", channel = "BHN", gain = 1L, scale = 1) {
  h <- raw(240)
  put <- function(offset, value, size, what = "integer") {
    b <- writeBin(if (what == "integer") as.integer(value) else as.double(value),
                  raw(), size = size)
    h[offset + seq_along(b)] <<- b
  }
  put(114, length(counts), 2)
  put(116, 1, 2)                   # below 2: the 32-bit interval counts
  put(120, gain, 2)
  for (j in 1:5) put(154 + 2 * j, time[j], 2)
  h[181:186] <- charToRaw(formatC(station, width = -6))
  h[195:198] <- charToRaw(formatC(channel, width = -4))
  put(200, dt_us, 4)
  put(204, 1, 2)                   # 32-bit samples
  put(206, time[6], 2)
  put(220, scale, 4, "double")
  put(228, length(counts), 4)
  con <- file(path, "wb")
  on.exit(close(con))
  writeBin(h, con)
  writeBin(as.integer(counts), con, size = 4)
  invisible(path)
}

# x rounded to single precision, independently of the package.
f32 <- function(x) readBin(writeBin(as.double(x), raw(), size = 4), "double",
                              n = length(x), size = 4)

utc <- function(s) as.POSIXct(s, tz = "UTC", format = "%Y-%m-%d %H:%M:%OS")
