# Small SAC and SEG-Y files for the tests, written byte by byte from the
# published layouts (never with the package's own writer), and the
# single-precision rounding the files store values with.  Also sourced by
# tests/memcheck and tests/stress.

# x rounded to single precision, independently of the package.
f32 <- function(x) readBin(writeBin(as.double(x), raw(), size = 4), "double",
                           n = length(x), size = 4)

# A 32-bit integer as 4 bytes, for any value from -2^31 to 2^32 - 1 (R
# integers cannot hold -2^31: it is NA's bit pattern).
fixture_int32 <- function(v, endian = .Platform$endian) {
  v <- as.numeric(v)
  if (v == -2^31) return(writeBin(NA_integer_, raw(), size = 4, endian = endian))
  if (v >= 2^31) v <- v - 2^32
  writeBin(as.integer(v), raw(), size = 4, endian = endian)
}

fixture_float <- function(v, endian = .Platform$endian)
  writeBin(as.numeric(v), raw(), size = 4, endian = endian)

# A text field of `width` bytes: `s` (text or raw) cut or filled with blanks.
fixture_text <- function(s, width) {
  r <- if (is.raw(s)) s else charToRaw(s)
  c(r, rep(charToRaw(" "), width))[seq_len(width)]
}

# A binary SAC image (raw); fields not given are SAC's undefined values.
# `npts` is the header's count, `data` the samples actually written.
fixture_sac <- function(data = sin(seq_len(8)), npts = length(data), delta = 0.01,
                        b = 0, e = (npts - 1) * delta, scale = -12345,
                        time = c(2021, 45, 10, 20, 30, 500), kstnm = "STA", kcmpnm = "HHZ",
                        endian = .Platform$endian) {
  f <- rep(-12345, 70)
  f[1] <- delta
  f[4] <- scale
  f[6] <- b
  f[7] <- e
  i <- rep(-12345, 40)
  i[1:6] <- time       # NZYEAR .. NZMSEC
  i[7] <- 6            # NVHDR
  i[10] <- npts
  i[16] <- 1           # IFTYPE: a time series
  i[36] <- 1           # LEVEN: evenly sampled
  k <- rep(fixture_text("-12345", 8), 24)
  k[1:8] <- fixture_text(kstnm, 8)
  k[161:168] <- fixture_text(kcmpnm, 8)
  c(fixture_float(f, endian), unlist(lapply(i, fixture_int32, endian = endian)), k,
    fixture_float(data, endian))
}

# A single-trace SEG-Y image (raw) with the PASSCAL fields.  `format` 0:
# 16-bit, 1: 32-bit samples; `time` is year, day, hour, minute, second,
# millisecond.  The bytes after the station and channel fields let a test
# check that a reader stops at the field's end.
fixture_segy <- function(data = c(3, -1, 7, 1000, -32768, 32767, 0, 5), format = 1,
                         nsamp32 = length(data), nsamp16 = min(length(data), 32767),
                         dt16 = 1, dt32 = 10000, gain = 1, amp_scale = 1,
                         time = c(2021, 45, 6, 30, 7, 250), station = "STA01", channel = "HHZ",
                         after_station = charToRaw(" "), after_channel = charToRaw(" "),
                         endian = .Platform$endian) {
  h <- raw(240)
  put16 <- function(off, v) h[off + 1:2] <<- writeBin(as.integer(v), raw(), size = 2, endian = endian)
  put16(114, nsamp16)
  put16(116, dt16)                 # below 2: the 32-bit interval counts
  put16(120, gain)
  for (j in 1:5) put16(156 + 2 * (j - 1), time[j])
  h[181:186] <- fixture_text(station, 6)
  h[187] <- after_station
  h[195:198] <- fixture_text(channel, 4)
  h[199] <- after_channel
  h[201:204] <- fixture_int32(dt32, endian)
  put16(204, format)
  put16(206, time[6])
  h[221:224] <- fixture_float(amp_scale, endian)
  h[229:232] <- fixture_int32(nsamp32, endian)
  size <- if (format == 0) 2 else 4
  c(h, writeBin(as.integer(data), raw(), size = size, endian = endian))
}

# Writes a fixture's bytes to `path`; returns the path.
fixture_file <- function(bytes, path = tempfile(fileext = ".bin")) {
  writeBin(bytes, path)
  invisible(path)
}

# A Seismic Unix trace image (raw): the 240-byte header with ns, dt, the
# time fields (year, day, hour, minute, second) and the 16-bit field at
# byte 204, then the samples as IEEE floats, all in `endian`.
fixture_su <- function(data = c(-12, -31, -40), ns = length(data), dt = 4000L,
                       time = c(2011, 88, 10, 38, 30), code = 0L, endian = "little") {
  h <- raw(240)
  put16 <- function(off, v) h[off + 1:2] <<- writeBin(as.integer(v), raw(), size = 2, endian = endian)
  put16(114, if (ns > 32767) ns - 65536 else ns)
  put16(116, if (dt > 32767) dt - 65536 else dt)
  for (j in 1:5) put16(156 + 2 * (j - 1), time[j])
  put16(204, code)
  c(h, writeBin(as.double(data), raw(), size = 4, endian = endian))
}

# Runs one of the tools/ scripts that write bundled files into a fresh
# folder, from the source tree's root (skipped outside it): the folder.
rerun_extdata_script <- function(script, ...) {
  root <- normalizePath(file.path("..", ".."))
  skip_if_not(file.exists(file.path(root, "tools", script)), "not in the source tree")
  dir <- tempfile("extdata-")
  dir.create(dir)
  old <- setwd(root)
  on.exit(setwd(old))
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", file.path("tools", script), dir, ...),
          env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  dir
}
