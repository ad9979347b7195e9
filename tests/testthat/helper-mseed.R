# Fixtures for the miniSEED tests: traces to write with write_mseed, raw
# records written byte by byte from the published record layout, and
# byte-level damage of written files.

ms_trace <- function(data, start = "2024-03-01 12:00:00", dt = 0.01, network = "XX",
                     station = "ABC", location = "00", channel = "HHZ") {
  seis_trace(data, dt, start, network = network, station = station, location = location,
             channel = channel)
}

ms_wave <- function(n, amp = 1000, step = 0.05) round(amp * sin(seq_len(n) * step))

ms_bytes <- function(x, ...) {
  f <- tempfile(fileext = ".mseed")
  on.exit(unlink(f))
  write_mseed(x, f, ...)
  readBin(f, "raw", file.size(f))
}

ms_file <- function(bytes) fixture_file(bytes, tempfile(fileext = ".mseed"))

# Reads a file and returns list(value, warnings, error): nothing escapes.
ms_read <- function(path, ...) {
  got <- hostile_catch(read_seis(path, simplify = FALSE, ...))
  if (inherits(got$value, "error"))
    return(list(value = NULL, warnings = got$warnings, error = conditionMessage(got$value)))
  list(value = got$value, warnings = got$warnings, error = NULL)
}

# Offset (0-based, within the file) of the record-length exponent in
# blockette 1000 of the record starting at rec_offset; big-endian header.
ms_reclen_byte <- function(b, rec_offset) {
  u16 <- function(off) as.integer(b[rec_offset + off + 1L]) * 256L +
    as.integer(b[rec_offset + off + 2L])
  p <- u16(46L)
  while (p != 0L) {
    if (u16(p) == 1000L) return(rec_offset + p + 6L)
    p <- u16(p + 2L)
  }
  NA_integer_
}

# One big-endian record made byte by byte: fixed header, blockette 1000,
# blockette 100 when a rate is given, samples from byte 128 as 32-bit
# integers (encoding 3) or 16-bit ones (encoding 1, or 32 for the older
# DWWSSN code, which is the same layout).
ms_record <- function(samples, reclen = 256L, fact = 100L, mult = 1L, nsamp = length(samples),
                      b100 = NULL, sequence = 1L, time = c(2024L, 61L, 12L, 0L, 0L, 0L),
                      station = "RAW", channel = "HHZ", encoding = 3L) {
  r <- raw(reclen)
  put <- function(off, v, size) {
    r[off + seq_len(size)] <<- writeBin(as.integer(v), raw(), size = size, endian = "big")
  }
  r[1:8] <- charToRaw(sprintf("%06dD ", sequence))
  r[9:20] <- charToRaw(paste0(formatC(station, width = -5), "00", channel, "XX"))
  put(20, time[1], 2)
  put(22, time[2], 2)
  r[25:27] <- as.raw(time[3:5])
  put(28, time[6], 2)
  put(30, nsamp, 2)
  put(32, fact, 2)
  put(34, mult, 2)
  r[40] <- as.raw(if (is.null(b100)) 1L else 2L)
  put(44, 128, 2)
  put(46, 48, 2)
  put(48, 1000, 2)
  put(50, if (is.null(b100)) 0 else 56, 2)
  r[53:56] <- as.raw(c(encoding, 1L, log2(reclen), 0L))
  if (!is.null(b100)) {
    put(56, 100, 2)
    r[61:64] <- writeBin(as.double(b100), raw(), size = 4, endian = "big")
  }
  size <- if (encoding == 3L) 4L else 2L
  room <- min(length(samples), (reclen - 128L) %/% size)
  if (room > 0)
    r[128 + seq_len(size * room)] <- writeBin(as.integer(samples[seq_len(room)]), raw(),
                                              size = size, endian = "big")
  r
}

# For the tests against Debian's sac2mseed and mseed2sac: skips when either
# is missing, else works in a new temporary directory, left and removed when
# the calling test ends.
local_converter_dir <- function(prefix, env = parent.frame()) {
  skip_if(!nzchar(Sys.which("sac2mseed")) || !nzchar(Sys.which("mseed2sac")),
          "sac2mseed or mseed2sac not installed")
  dir <- tempfile(prefix)
  dir.create(dir)
  old <- setwd(dir)
  do.call(on.exit, list(bquote({
    setwd(.(old))
    unlink(.(dir), recursive = TRUE)
  }), add = TRUE), envir = env)
  invisible(dir)
}
