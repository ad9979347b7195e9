# miniSEED through libmseed: reading (called by read_seis()) and writing.

# The traces of one miniSEED file, one per continuous segment of each
# source id, cut to [starttime, endtime] and to the ids that `select`
# matches while reading.  Warnings name the file; a file without any
# miniSEED record, or whose records are all refused, is an error.  read_seis() has checked the arguments:
# the times are NULL or POSIXct in UTC to the microsecond (read_window()).
# The list's attribute "matched" tells whether `select` matched any record
# (or was NULL): read_seis() warns once, for every format alike, when it
# matched nothing in any file.
# record_by_record = TRUE reads as the reader did before it decoded the
# records side by side (each record decoded and joined by libmseed in turn):
# the tests compare the two.  read: the compiled reader's list for these
# arguments, when read_seis's look at the file read it from the file it
# opened (the file is then not opened again).
read_mseed_traces <- function(path, starttime = NULL, endtime = NULL, select = NULL,
                              record_by_record = FALSE, read = NULL) {
  start <- if (!is.null(starttime)) as.numeric(starttime)
  end <- if (!is.null(endtime)) as.numeric(endtime)
  # Raised from the user's call, not from this helper's frame.
  r <- if (!is.null(read)) read
       else tryCatch(.Call(tremora_mseed_read, path, start, end, select, tremora_threads(),
                           record_by_record),
                     error = function(e) stop(conditionMessage(e), call. = FALSE))
  for (w in r$warnings) warning(w, call. = FALSE)
  # Records there are, but every one refused: nothing of the file is read.
  if (r$records > 0 && r$records_refused == r$records)
    stop(sprintf("cannot read '%s': %s (see the warnings)", path,
                 if (r$records == 1) "its only miniSEED record could not be read"
                 else sprintf("none of its %s miniSEED records could be read", format(r$records))),
         call. = FALSE)
  traces <- lapply(r$traces, function(t) {
    new_seis_trace(t$data, t$dt, .POSIXct(t$start, tz = "UTC"),
                   network = t$network, station = t$station, location = t$location,
                   channel = t$channel, file = path, format = "mseed", header = t$header)
  })
  matched <- is.null(select) || r$records_selected > 0
  if (!length(traces) && matched) {
    if (!is.null(start) || !is.null(end))
      warning(no_samples_in_window(path, start, end), call. = FALSE)
    else
      warning(sprintf("'%s': its miniSEED records hold no samples", path), call. = FALSE)
  }
  attr(traces, "matched") <- matched
  attr(traces, "version3_seen") <- isTRUE(r$version3_seen)
  attr(traces, "side_by_side") <- isTRUE(r$side_by_side)
  traces
}

# The bytes of a miniSEED name: ASCII digits, letters, '-' and '_'.
mseed_name_bytes <- c(48:57, 65:90, 97:122, 45L, 95L)

# DE_* codes of libmseed.
mseed_encodings <- c(STEIM2 = 11L, STEIM1 = 10L, INT32 = 3L, INT16 = 1L,
                     FLOAT32 = 4L, FLOAT64 = 5L)

#' Write traces as a miniSEED file
#'
#' Writes a `seis_trace`, or every trace of a `seis_stream` in order, as
#' miniSEED records (through libmseed) into one file.  An existing file is
#' replaced, never appended to: the records go to a temporary file in the
#' same folder (`.<name>.tremora-XXXXXX`), which then takes the file's name
#' and the mode (for root also the owner) of the file it replaces, so a
#' failed or interrupted write leaves no partial file behind.  A symbolic
#' link is written through: the file it points to is replaced and the link
#' stays.  A name ending in `.gz`, `.bz2` or `.xz` is written compressed
#' (gzip, bzip2 or xz), as [read_seis()] reads it.  The samples are checked,
#' and Steim records packed, on [tremora_threads()] threads: the file is the
#' same, byte for byte, on any number of them.
#'
#' Steim and integer encodings keep whole numbers only: INT16 those from
#' -32768 to 32767, INT32 and the Steim encodings 32-bit integers, STEIM1
#' differences between neighbouring samples within 32 bits and STEIM2
#' within 30 bits.  Other data is an error saying which encoding keeps
#' them ("FLOAT32" where every value is a single-precision number,
#' "FLOAT64" otherwise); nothing is rounded.  Start times keep their
#' microseconds (a blockette 1001 is added where the record header's
#' 100-microsecond steps cannot hold them).  Network, station, location and
#' channel names may have at most 2, 5, 2 and 3 characters (ASCII letters,
#' digits, `-` or `_`: a name beyond ASCII is an error naming it).  The record header keeps the sample rate as a
#' factor and a multiplier: an interval `dt` they cannot express exactly
#' (0.0123456789 s, say) is an error giving the nearest one they keep, and
#' so are rates above 1 MHz; an interval in single precision that rounds
#' from one they keep (SAC's 0.01 as a 32-bit float) is written as that one.
#'
#' @param x A `seis_trace` or a `seis_stream`.
#' @param file Name of the file to write.
#' @param encoding One of `"STEIM2"`, `"STEIM1"`, `"INT32"`, `"INT16"`,
#'   `"FLOAT32"`, `"FLOAT64"`.
#' @param record_length Bytes per record, a power of two from 256 to
#'   1048576.  A record holds at most 65,535 samples (its header's count),
#'   so records this long may be left part empty.
#' @param byte_order `"big"` or `"little"`.
#' @param version 2 (records of miniSEED 2, through libmseed) or 3
#'   (miniSEED 3, written by the package: FDSN source identifiers
#'   `FDSN:NET_STA_LOC_B_S_SS` from the names, a channel of three
#'   characters or `"B_S_SS"`, longer names allowed; records of up to
#'   `record_length` bytes, little-endian as version 3 has them, Steim
#'   frames big-endian; `byte_order` is not used; the header's
#'   `extra_headers` text and `publication_version` of a trace read from
#'   version 3 are written again; intervals above 1 s, or without an exact
#'   rate, are stored as periods).
#' @return `file`, invisibly.
#' @seealso [read_seis()], which reads the file back.
#' @examples
#' f <- system.file("extdata", "local_event.mseed", package = "tremora")
#' x <- read_seis(f)
#' out <- tempfile(fileext = ".mseed")
#' write_mseed(x, out, encoding = "STEIM1", record_length = 512)
#' y <- read_seis(out)
#' identical(y$data, x$data)
#' write_mseed(x, out, version = 3)
#' z <- read_seis(out)
#' z$header$sid
#' identical(z$data, x$data)
#' unlink(out)
#' @export
write_mseed <- function(x, file, encoding = c("STEIM2", "STEIM1", "INT32", "INT16",
                                              "FLOAT32", "FLOAT64"),
                        record_length = 4096, byte_order = "big", version = 2) {
  traces <- if (inherits(x, "seis_trace")) list(x)
            else if (inherits(x, "seis_stream")) unclass(x)
            else stop("'x' must be a seis_trace or a seis_stream", call. = FALSE)
  if (!length(traces)) stop("'x' holds no trace", call. = FALSE)
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file))
    stop("'file' must be a single file name", call. = FALSE)
  encoding <- if (missing(encoding)) "STEIM2" else encoding
  if (!is.character(encoding) || length(encoding) != 1L || is.na(encoding) ||
      !(encoding %in% names(mseed_encodings)))
    stop(sprintf("'encoding' must be one of %s",
                 paste0("\"", names(mseed_encodings), "\"", collapse = ", ")), call. = FALSE)
  if (!is.numeric(record_length) || length(record_length) != 1L || !is.finite(record_length) ||
      !(record_length %in% 2^(8:20)))
    stop("'record_length' must be a power of two from 256 to 1048576", call. = FALSE)
  if (!identical(version, 2) && !identical(version, 3) && !identical(version, 2L) &&
      !identical(version, 3L))
    stop("'version' must be 2 or 3", call. = FALSE)
  if (!is.character(byte_order) || length(byte_order) != 1L || is.na(byte_order) ||
      !(byte_order %in% c("big", "little")))
    stop("'byte_order' must be \"big\" or \"little\"", call. = FALSE)

  out <- vector("list", length(traces))
  for (k in seq_along(traces)) {
    tr <- traces[[k]]
    what <- if (length(traces) > 1L) sprintf("trace %d of 'x'", k) else "'x'"
    if (!inherits(tr, "seis_trace")) stop(sprintf("%s is not a seis_trace", what), call. = FALSE)
    d <- tr$data
    if (!is.double(d) || !length(d))
      stop(sprintf("%s holds no samples: miniSEED cannot keep an empty trace", what),
           call. = FALSE)
    if (!is.numeric(tr$dt) || length(tr$dt) != 1L || !is.finite(tr$dt) || tr$dt <= 0)
      stop(sprintf("%s: 'dt' must be a positive number", what), call. = FALSE)
    start <- as.numeric(tr$start)
    if (length(start) != 1L || !is.finite(start))
      stop(sprintf("%s: 'start' must be one finite time", what), call. = FALSE)
    # Version 2's packer takes the samples the check writes (32-bit
    # integers or floats), with no further copy; version 3 packs doubles.
    d <- check_mseed_samples(d, encoding, what, samples = version == 2)
    names <- c(network = 2L, station = 5L, location = 2L, channel = 3L)
    for (nm in names(names)) {
      v <- tr[[nm]]
      if (!is.character(v) || length(v) != 1L || is.na(v))
        stop(sprintf("%s: '%s' must be a single character string", what, nm), call. = FALSE)
      # Byte by byte: a regular expression's letter range may take in
      # letters beyond ASCII in some locales, and the record header holds
      # ASCII only.
      b <- as.integer(charToRaw(v))
      # Version 3's source identifier has room for longer names.
      if (!all(b %in% mseed_name_bytes) || (version == 2 && length(b) > names[[nm]]))
        stop(sprintf("%s: '%s' is \"%s\"%s; miniSEED keeps at most %d ASCII letters, digits, '-' or '_'",
                     what, nm, v, if (any(b >= 128L)) ", not ASCII" else "", names[[nm]]),
             call. = FALSE)
    }
    out[[k]] <- list(d, tr$network, tr$station, tr$location, tr$channel,
                     round(start * 1e6), as.double(tr$dt))
  }

  replace_file(file, function(path) {
    if (version == 3) write_mseed3_records(path, traces, encoding, record_length)
    else .Call(tremora_mseed_write, path, out, mseed_encodings[[encoding]],
               as.integer(record_length), byte_order == "big", as.integer(tremora_threads()))
  })
}

# Refuses samples that the encoding would change, naming the one that keeps
# them (the samples are checked in one compiled pass).  With `samples`, the
# same pass (on tremora_threads() threads) returns them as libmseed packs
# them: an integer vector of the 32-bit samples, a FLOAT32's floats as raw
# bytes, a FLOAT64's doubles as they are.
check_mseed_samples <- function(d, encoding, what, samples = FALSE) {
  if (encoding == "FLOAT64") return(invisible(d))
  if (samples) {
    got <- .Call(tremora_mseed_samples, d, encoding, as.integer(tremora_threads()))
    r <- got[[1]]
    if (r[[1]] == 0L) return(invisible(got[[2]]))
  } else {
    r <- .Call(tremora_mseed_sample_check, d, encoding)
    if (r[[1]] == 0L) return(invisible(d))
  }
  keeps <- if (encoding != "FLOAT32" && identical(r[[2]], 1L)) "FLOAT32" else "FLOAT64"
  reason <- switch(r[[1]],
    "values that are not single-precision numbers",
    "values that are not whole numbers",
    sprintf("whole numbers beyond %d bits", if (encoding == "INT16") 16L else 32L),
    sprintf("differences between neighbouring samples beyond %d bits",
            if (encoding == "STEIM1") 32L else 30L))
  stop(sprintf("%s holds %s, which %s cannot keep; encoding = \"%s\" keeps them",
               what, reason, encoding, keeps), call. = FALSE)
}
