# Fixtures for the tests of the R functions, written byte by byte from the
# published layouts (not with write_sac), in the machine's byte order.

# Positions (1-based) of SAC header fields in the published layout, kept
# here apart from the package so that the tests check its own table.
sac_float_at <- c(DELTA = 1, DEPMIN = 2, DEPMAX = 3, SCALE = 4, ODELTA = 5, B = 6, E = 7,
                  O = 8, A = 9, T0 = 11, T5 = 16, T9 = 20, F = 21, RESP0 = 22, STLA = 32,
                  STLO = 33, STEL = 34, EVLA = 36, EVLO = 37, EVDP = 39, MAG = 40,
                  USER0 = 41, USER9 = 50, DIST = 51, AZ = 52, BAZ = 53, GCARC = 54,
                  DEPMEN = 57, CMPAZ = 58, CMPINC = 59, YMAXIMUM = 63)
sac_int_at <- c(NZYEAR = 1, NZJDAY = 2, NZHOUR = 3, NZMIN = 4, NZSEC = 5, NZMSEC = 6,
                NVHDR = 7, NORID = 8, NEVID = 9, NPTS = 10, NWFID = 12, IFTYPE = 16,
                IDEP = 17, IZTYPE = 18, IINST = 20, IEVTYP = 23, IQUAL = 24, IMAGTYP = 26,
                LEVEN = 36, LPSPOL = 37, LOVROK = 38, LCALDA = 39)
# Byte offset (0-based, in the text block) and width.
sac_text_at <- list(KSTNM = c(0, 8), KEVNM = c(8, 16), KHOLE = c(24, 8), KO = c(32, 8),
                    KA = c(40, 8), KT0 = c(48, 8), KT1 = c(56, 8), KT9 = c(120, 8),
                    KF = c(128, 8), KUSER0 = c(136, 8), KUSER2 = c(152, 8),
                    KCMPNM = c(160, 8), KNETWK = c(168, 8), KDATRD = c(176, 8),
                    KINST = c(184, 8))

# A binary SAC file; fields not given are SAC's undefined values.  `set`
# gives more fields by name (see the tables above); `trailing` bytes
# follow the samples.
sac_fixture <- function(path, data, delta = 0.01, time = c(2024, 60, 23, 59, 59, 500),
                        kstnm = "STA", kcmpnm = "HHZ", scale = -12345, npts = length(data),
                        b = 0, endian = .Platform$endian, set = list(), trailing = raw(0)) {
  f <- rep(-12345, 70)
  f[1] <- delta
  f[4] <- scale
  f[6] <- b
  f[7] <- b + (npts - 1) * delta
  i <- rep(-12345L, 40)
  i[1:6] <- as.integer(time)
  i[7] <- 6L
  i[10] <- as.integer(npts)
  i[16] <- 1L
  i[36] <- 1L
  k <- rep(charToRaw("-12345  "), 24)
  text <- function(name, value) {
    at <- sac_text_at[[name]]
    bytes <- charToRaw(value)
    k[at[1] + seq_len(at[2])] <<- c(bytes, rep(as.raw(0x20), at[2] - length(bytes)))
  }
  text("KEVNM", "-12345")
  text("KSTNM", kstnm)
  text("KCMPNM", kcmpnm)
  for (name in names(set)) {
    v <- set[[name]]
    if (name %in% names(sac_float_at)) f[sac_float_at[[name]]] <- v
    else if (name %in% names(sac_int_at)) i[sac_int_at[[name]]] <- as.integer(v)
    else if (name %in% names(sac_text_at)) text(name, v)
    else stop("no such fixture field: ", name)
  }
  con <- file(path, "wb")
  on.exit(close(con))
  writeBin(f, con, size = 4, endian = endian)
  writeBin(i, con, size = 4, endian = endian)
  writeBin(k, con)
  writeBin(as.double(data), con, size = 4, endian = endian)
  writeBin(trailing, con)
  invisible(path)
}

# A single-trace SEG-Y file with the PASSCAL fields and 32-bit samples.
# `format` 0 writes 16-bit counts; `body` replaces the samples' bytes.
segy_fixture <- function(path, counts, dt_us = 20000L, time = c(2023, 365, 23, 59, 58, 750),
                         station = "SEG1", channel = "BHN", gain = 1L, scale = 1,
                         format = 1L, body = NULL, trailing = raw(0)) {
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
  put(204, format, 2)              # 1: 32-bit samples, 0: 16-bit
  put(206, time[6], 2)
  put(220, scale, 4, "double")
  put(228, length(counts), 4)
  con <- file(path, "wb")
  on.exit(close(con))
  writeBin(h, con)
  if (is.null(body)) writeBin(as.integer(counts), con, size = if (format == 0) 2 else 4)
  else writeBin(body, con)
  writeBin(trailing, con)
  invisible(path)
}

# A standard SEG-Y file: 3200 bytes of text (ASCII, EBCDIC or NULs), a
# 400-byte binary reel header (big-endian), then one trace of 32-bit
# samples.
segy_reel_fixture <- function(path, text = c("ascii", "ebcdic", "nul"), n = 50L) {
  text <- match.arg(text)
  line <- formatC("C 1 CLIENT TREMORA TEST LINE 1", width = -80)
  ascii <- charToRaw(strrep(line, 40))
  bytes <- switch(text, ascii = ascii, nul = raw(3200), ebcdic = {
    code <- as.integer(ascii)
    out <- rep(0x40L, 3200)                                 # space
    digit <- code >= 0x30 & code <= 0x39
    out[digit] <- code[digit] - 0x30 + 0xF0
    for (r in list(c(0x41, 0x49, 0xC1), c(0x4A, 0x52, 0xD1), c(0x53, 0x5A, 0xE2))) {
      m <- code >= r[1] & code <= r[2]
      out[m] <- code[m] - r[1] + r[3]
    }
    as.raw(out)
  })
  reel <- raw(400)
  be16 <- function(v) writeBin(as.integer(v), raw(), size = 2, endian = "big")
  reel[17:18] <- be16(4000)       # interval, microseconds (byte 3216)
  reel[21:22] <- be16(n)          # samples per trace (byte 3220)
  reel[25:26] <- be16(5)          # IEEE floats (byte 3224)
  trace <- raw(240)
  trace[115:116] <- be16(n)
  trace[117:118] <- be16(4000)
  con <- file(path, "wb")
  on.exit(close(con))
  writeBin(c(bytes, reel, trace), con)
  writeBin(sin(seq_len(n)), con, size = 4, endian = "big")
  invisible(path)
}

# x rounded to single precision, independently of the package.
f32 <- function(x) readBin(writeBin(as.double(x), raw(), size = 4), "double",
                              n = length(x), size = 4)

utc <- function(s) as.POSIXct(s, tz = "UTC", format = "%Y-%m-%d %H:%M:%OS")
