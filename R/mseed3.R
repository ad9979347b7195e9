# miniSEED 3: reading (called by read_seis() for a file that starts with a
# version 3 record, version 2 records among them included) and the
# records written for write_mseed(version = 3).

# The traces of such a file, one per continuous run of each source id,
# cut to the window (by the compiled reader) and to the ids `select`
# matches.  Warnings name the file (the name the user gave); a file without
# any record is an error.
read_mseed3_file <- function(path, name, window, select) {
  r <- tryCatch(.Call(tremora_mseed3_read, path, name,
                      if (!is.null(window$start)) as.numeric(window$start),
                      if (!is.null(window$end)) as.numeric(window$end)),
                error = function(e) stop(conditionMessage(e), call. = FALSE))
  for (w in r$warnings) warning(w, call. = FALSE)
  traces <- lapply(r$traces, function(t) {
    new_seis_trace(t$data, t$dt, .POSIXct(t$start, tz = "UTC"),
                   network = t$network, station = t$station, location = t$location,
                   channel = t$channel, file = name, format = "mseed", header = t$header)
  })
  if (!is.null(select)) {
    keep <- id_matches(vapply(traces, trace_id, ""), select)
    if (!any(keep)) return(structure(list(), matched = FALSE))
    traces <- traces[keep]
  }
  if (!is.null(window$start) || !is.null(window$end)) {
    # Cut already: a trace left without samples goes.
    traces <- traces[vapply(traces, function(x) length(x$data) > 0L, TRUE)]
    if (!length(traces)) warning(no_samples_in_window(name, window$start, window$end),
                                 call. = FALSE)
  } else if (!length(traces)) {
    warning(sprintf("'%s': its miniSEED records hold no samples that are read", name),
            call. = FALSE)
  }
  structure(traces, matched = TRUE)
}

# The FDSN source identifier of a trace's names: "FDSN:NET_STA_LOC_B_S_SS",
# the channel's three characters as band, source and subsource, or a
# channel "B_S_SS" as it is.
fdsn_sid <- function(tr, what) {
  cha <- tr$channel
  parts <- if (grepl("_", cha, fixed = TRUE)) strsplit(cha, "_", fixed = TRUE)[[1L]]
           else strsplit(cha, "")[[1L]]
  if (length(parts) != 3L || any(!nzchar(parts)))
    stop(sprintf(paste("%s: 'channel' is \"%s\"; an FDSN source identifier needs three",
                       "characters (band, source, subsource) or \"B_S_SS\""), what, cha),
         call. = FALSE)
  sid <- paste0("FDSN:", paste(c(tr$network, tr$station, tr$location, parts), collapse = "_"))
  if (nchar(sid, type = "bytes") > 255L)
    stop(sprintf("%s: its source identifier \"%s\" is longer than 255 bytes", what, sid),
         call. = FALSE)
  sid
}

# Writes the traces (checked by write_mseed()) as version 3 records into
# `path`.  Intervals above 1 s are stored as periods, the others as rates
# that give the interval back exactly, else as periods.
write_mseed3_records <- function(path, traces, encoding, record_length) {
  what <- function(k) if (length(traces) > 1L) sprintf("trace %d of 'x'", k) else "'x'"
  out <- lapply(seq_along(traces), function(k) {
    tr <- traces[[k]]
    dt <- as.double(tr$dt)
    rate <- if (dt <= 1 && 1 / (1 / dt) == dt) 1 / dt else -dt
    extra <- tr$header$extra_headers
    extra <- if (is.character(extra) && length(extra) == 1L && !is.na(extra) && nzchar(extra))
               extra
    version <- tr$header$publication_version
    version <- if (is.numeric(version) && length(version) == 1L && !is.na(version) &&
                   version >= 0 && version <= 255) as.integer(version) else 1L
    list(as.double(tr$data), fdsn_sid(tr, what(k)), extra, round(as.numeric(tr$start) * 1e6),
         rate, version)
  })
  .Call(tremora_mseed3_write, path, out, mseed_encodings[[encoding]], as.integer(record_length))
}
