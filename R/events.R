# Finding events: STA/LTA characteristic functions, trigger on/off times,
# network coincidence, cross-correlation and template matching.  The work
# on samples runs in src/events behind one .Call each.

sta_lta_methods <- c("recursive", "classic", "delayed", "z_detect")

# Seconds of a window as a whole number of samples of interval dt.
window_samples <- function(seconds, dt, what) {
  check_positive(seconds, what)
  n <- round(seconds / dt)
  if (n < 1)
    stop(sprintf("'%s' (%s s) is shorter than one sample interval (%s s)", what,
                 format(seconds), format(dt)), call. = FALSE)
  n
}

# max_length in seconds as the most samples a trigger may span past its
# first (0 for none).
max_length_samples <- function(max_length, dt) {
  if (is.null(max_length)) return(0)
  check_positive(max_length, "max_length")
  n <- floor(max_length / dt + 1e-9)
  if (n < 1)
    stop(sprintf("'max_length' (%s s) is shorter than one sample interval (%s s)",
                 format(max_length), format(dt)), call. = FALSE)
  n
}

check_level <- function(v, what) {
  if (missing(v)) stop(sprintf("'%s' is missing: give one number, the level", what), call. = FALSE)
  if (!is.numeric(v) || length(v) != 1L || !is.finite(v))
    stop(sprintf("'%s' must be one finite number", what), call. = FALSE)
  as.double(v)
}

#' STA/LTA characteristic function
#'
#' The ratio of a short-term to a long-term average of the energy of a
#' trace, sample by sample: it rises where a signal arrives in noise.
#' `sta` and `lta` are seconds, rounded to whole numbers of samples
#' `nsta = round(sta / dt)` and `nlta = round(lta / dt)` (`nlta > nsta >=
#' 1`).  With `x[i]` the samples (`i` counted from 1) and `q[i] = x[i]^2`:
#' \describe{
#'   \item{`"classic"`}{`mean(q[(i-nsta+1):i]) / mean(q[(i-nlta+1):i])`.
#'     The first full long window ends at sample `nlta`, the first value
#'     that may be nonzero.}
#'   \item{`"recursive"`}{exponentially weighted mean squares
#'     `s[i] = csta * q[i] + (1 - csta) * s[i-1]` and
#'     `l[i] = clta * q[i] + (1 - clta) * l[i-1]` with `csta = 1 / nsta`,
#'     `clta = 1 / nlta` and `s[0] = l[0] = 0`; the value is `s[i] / l[i]`
#'     from sample `nlta` on.}
#'   \item{`"delayed"`}{as classic, but the long window holds the `nlta`
#'     samples just before the short one, `mean(q[(i-nsta-nlta+1):(i-nsta)])`,
#'     so that the arrival itself does not raise it; first value at sample
#'     `nsta + nlta`.}
#'   \item{`"z_detect"`}{the Z statistic of the short-term average:
#'     with `s[i] = mean(q[(i-nsta+1):i])`, `(s[i] - m[i]) / d[i]` where
#'     `m[i]` and `d[i]` are the mean and the standard deviation (divided
#'     by `nlta`) of `s` over `(i-nlta+1):i`; first value at sample
#'     `nsta + nlta - 1`.  It is centred on 0, not on 1.}
#' }
#' Values before the first full long window are 0, and so is a value whose
#' long window (or, for `"z_detect"`, whose spread) is zero.  The running
#' sums are compensated (the rounding of each addition and subtraction is
#' carried along) and recomputed from the window's samples every 65536
#' samples, so that a day of samples does not drift; window spreads slide
#' by Welford's update and are recomputed on the same schedule.  The
#' samples must be finite (cut or fill gaps first).
#'
#' @param x A `seis_trace` or a `seis_stream` (each trace on its own; the
#'   traces side by side on [tremora_threads()] threads).
#' @param sta,lta Short and long window in seconds.
#' @param method `"recursive"`, `"classic"`, `"delayed"` or `"z_detect"`.
#' @return The characteristic function as a `seis_trace` (or a stream of
#'   them) with the start, interval and names of `x` and one processing line
#'   more.
#' @seealso [seis_trigger_onset()], [seis_coincidence()]
#' @examples
#' f <- system.file("extdata", "local_event.sac", package = "tremora")
#' x <- seis_filter(read_seis(f), "BP", low = 1, high = 20)
#' cft <- seis_sta_lta(x, sta = 0.5, lta = 10)
#' tr <- seis_trigger_onset(cft, on = 3.5, off = 1)
#' tr
#' plot(x, triggers = tr)
#' @export
seis_sta_lta <- function(x, sta, lta, method = sta_lta_methods) {
  check_trace_or_stream(x)
  method <- choose_arg(method, sta_lta_methods, "method")
  check_positive(sta, "sta")
  check_positive(lta, "lta")
  code <- match(method, sta_lta_methods) - 1L
  traces <- if (inherits(x, "seis_trace")) list(x) else unclass(x)
  nsta <- nlta <- numeric(length(traces))
  for (i in seq_along(traces)) {
    tr <- traces[[i]]
    nsta[i] <- window_samples(sta, tr$dt, "sta")
    nlta[i] <- window_samples(lta, tr$dt, "lta")
    if (nlta[i] <= nsta[i])
      stop(sprintf("'lta' (%d samples) must be longer than 'sta' (%d samples) for trace %s",
                   as.integer(nlta[i]), as.integer(nsta[i]), trace_id(tr)), call. = FALSE)
  }
  args <- list(sta = sta, lta = lta, method = method)
  if (inherits(x, "seis_trace")) {
    x$data <- .Call(tremora_sta_lta, x$data, nsta, nlta, code)
    return(record_step(x, "seis_sta_lta", args))
  }
  # The traces of a stream side by side on the threads.
  cft <- .Call(tremora_sta_lta_list, lapply(traces, `[[`, "data"), nsta, nlta, code,
               current_threads())
  i <- 0L
  y <- for_each_trace(x, function(tr) {
    i <<- i + 1L
    tr$data <- cft[[i]]
    tr
  })
  record_step(y, "seis_sta_lta", args)
}

# One trigger table: on/off indices (1-based, a matrix) of trace tr.
trigger_table <- function(m, tr) {
  on <- m[, 1L]
  off <- m[, 2L]
  t0 <- as.numeric(tr$start)
  data.frame(id = rep(trace_id(tr), length(on)), on = on, off = off,
             on_time = utc_time(t0 + (on - 1) * tr$dt),
             off_time = utc_time(t0 + (off - 1) * tr$dt),
             duration = (off - on) * tr$dt, stringsAsFactors = FALSE)
}

#' Trigger on and off times of a characteristic function
#'
#' A trigger switches on at the first sample where `cft` exceeds `on`
#' (`cft > on`) and stays on up to and including the last sample before
#' `cft` falls below `off` (`cft < off`); a trigger still on at the last
#' sample closes there.
#'
#' `max_length` (seconds) bounds a trigger's duration `(off - on) * dt`: a
#' trigger that would last longer is closed `floor(max_length / dt)`
#' samples after its start, or, with `max_length_delete = TRUE`, left out.
#' Either way no new trigger starts before `cft` has fallen below `off`, so
#' a long signal gives one trigger, not a chain of them.
#'
#' @param cft A characteristic function as a `seis_trace` (e.g. from
#'   [seis_sta_lta()]), or a `seis_stream` of them.
#' @param on,off Levels that switch a trigger on and off (`off <= on`).
#' @param max_length `NULL` (no bound) or the longest duration in seconds.
#' @param max_length_delete `TRUE` to leave out triggers longer than
#'   `max_length` instead of cutting them.
#' @return A data frame with one row per trigger: `id` (the trace's
#'   `"NET.STA.LOC.CHA"`), `on` and `off` (sample indices, from 1),
#'   `on_time`, `off_time` (POSIXct, UTC) and `duration` (seconds), of class
#'   `seis_triggers` (a data frame whose print shows times to the millisecond).  For a
#'   stream, the rows of all traces, trace by trace.
#' @seealso [seis_sta_lta()], [plot.seis_trace()] (`triggers =`)
#' @examples
#' f <- system.file("extdata", "local_event.sac", package = "tremora")
#' cft <- seis_sta_lta(read_seis(f), sta = 0.5, lta = 10, method = "classic")
#' seis_trigger_onset(cft, on = 3, off = 1)
#' seis_trigger_onset(cft, on = 3, off = 1, max_length = 2)
#' @export
seis_trigger_onset <- function(cft, on, off, max_length = NULL, max_length_delete = FALSE) {
  check_trace_or_stream(cft, "cft")
  on <- check_level(on, "on")
  off <- check_level(off, "off")
  if (off > on) stop("'off' must not be above 'on'", call. = FALSE)
  check_flag(max_length_delete, "max_length_delete")
  traces <- if (inherits(cft, "seis_trace")) list(cft) else unclass(cft)
  rows <- lapply(traces, function(tr) {
    check_start(tr)
    m <- .Call(tremora_trigger_onset, tr$data, on, off, max_length_samples(max_length, tr$dt),
               max_length_delete)
    trigger_table(m, tr)
  })
  out <- do.call(rbind, rows)
  if (is.null(out)) out <- trigger_table(matrix(integer(), 0, 2), seis_trace(0, 1, 0))
  rownames(out) <- NULL
  class(out) <- c("seis_triggers", "data.frame")
  out
}

#' @export
print.seis_triggers <- function(x, ...) {
  # data.frame's own print shows times to the second; a trigger's onset
  # matters to the sample.
  shown <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
  for (col in names(shown))
    if (inherits(shown[[col]], "POSIXct"))
      shown[[col]] <- vapply(shown[[col]], function(t) format_time(.POSIXct(t, tz = "UTC"), utc = FALSE),
                             character(1))
  if (!nrow(shown)) cat("no triggers\n") else print(shown, ...)
  invisible(x)
}

# Weights of the traces of a stream: NULL (1 each), one number per trace in
# stream order, or numbers named by trace id or station.
coincidence_weights <- function(weights, ids, stations) {
  k <- length(ids)
  if (is.null(weights)) return(rep(1, k))
  if (!is.numeric(weights) || !length(weights) || anyNA(weights) || any(!is.finite(weights)))
    stop("'weights' must be finite numbers, by trace id or station, or one per trace", call. = FALSE)
  nm <- names(weights)
  if (is.null(nm)) {
    if (length(weights) != k)
      stop(sprintf("'weights' without names must give one number per trace (%d)", k), call. = FALSE)
    return(as.double(weights))
  }
  w <- ifelse(ids %in% nm, weights[match(ids, nm)],
              ifelse(stations %in% nm, weights[match(stations, nm)], NA_real_))
  if (anyNA(w))
    stop(sprintf("'weights' names no weight for %s", paste(ids[is.na(w)], collapse = ", ")),
         call. = FALSE)
  as.double(w)
}

#' Network coincidence triggering
#'
#' Triggers each trace of a stream on its STA/LTA (see [seis_sta_lta()] and
#' [seis_trigger_onset()]; the traces are worked on side by side on
#' [tremora_threads()] threads) and reports the times at which several
#' traces trigger together.
#'
#' The triggers of all traces are taken in the order of their start.  Each
#' one not yet part of an event opens a candidate: it is joined by every
#' trigger of another trace, not yet part of an event, that starts before it
#' ends (one trigger per trace).  The candidate's `coincidence_sum` is the
#' sum of the weights of its traces (each trace counts: the three
#' components of one station count three times unless `weights` say
#' otherwise); it is an event when that reaches `sum`
#' (or, with `templates`, when a similarity reaches its threshold), unless
#' it overlaps in time an event already found on the same set of traces,
#' which it then only repeats.  A trigger belongs to one event at most.  An
#' event lasts from its first trigger's start to the latest end of its
#' triggers.
#'
#' With `templates`, each trace of a candidate that has templates is
#' correlated with them ([seis_match()]; after `filter`, so give templates
#' cut from traces filtered alike) over the candidate's span widened
#' by each template's length on both sides; the largest coefficient is that
#' trace's similarity, and the event's `similarity` is the largest of its
#' traces.  A candidate whose `coincidence_sum` falls short of `sum` is
#' still an event when a trace's similarity reaches its threshold in
#' `similarity`.
#'
#' @param x `seis_coincidence`: a `seis_stream`; `print`, `plot`: a
#'   `seis_coincidence`.
#' @param on,off Trigger levels of the characteristic function.
#' @param sum The smallest coincidence sum of an event.
#' @param method,sta,lta The STA/LTA (see [seis_sta_lta()]); windows in
#'   seconds.
#' @param weights `NULL` (1 per trace), one number per trace, or numbers
#'   named by trace id (`"NET.STA.LOC.CHA"`) or station.
#' @param max_length `NULL` or the longest trigger in seconds (longer ones
#'   are cut, see [seis_trigger_onset()]).
#' @param filter `NULL`, or a list of arguments of [seis_filter()] (e.g.
#'   `list(band = "BP", low = 1, high = 10)`) with which the traces are
#'   filtered first.
#' @param templates `NULL`, or a list named by trace id whose elements are a
#'   `seis_trace` or a list of them.
#' @param similarity With `templates`: one threshold for all, or thresholds
#'   named by trace id; `NULL` lets similarity add no event.
#' @param ... `print`: ignored; `plot`: passed to [plot.seis_stream()].
#' @param stream The stream to draw the events over.
#' @return A `seis_coincidence`: a data frame with one row per event:
#'   `time` (POSIXct), `duration` (s), `stations` and `ids` (sorted, joined
#'   by `","`), `coincidence_sum` and, with `templates`, `similarity`.  The
#'   triggers of all traces are in `attr(, "triggers")`.
#' @seealso [seis_sta_lta()], [seis_trigger_onset()], [seis_match()]
#' @examples
#' files <- system.file("extdata", c("local_event.sac", "local_event_HHN.sac",
#'                                   "local_event_HHE.sac"), package = "tremora")
#' s <- read_seis(files)
#' ev <- seis_coincidence(s, on = 3.5, off = 1, sum = 2, sta = 0.5, lta = 10,
#'                        filter = list(band = "BP", low = 1, high = 20))
#' ev
#' plot(ev, s)
#' @export
seis_coincidence <- function(x, on, off, sum = 2, method = "recursive", sta, lta,
                             weights = NULL, max_length = NULL, filter = NULL,
                             templates = NULL, similarity = NULL) {
  if (!inherits(x, "seis_stream")) stop("'x' must be a seis_stream", call. = FALSE)
  validate_seis_stream(x, "x")
  if (!length(x)) stop("'x' is an empty seis_stream", call. = FALSE)
  on <- check_level(on, "on")
  off <- check_level(off, "off")
  if (off > on) stop("'off' must not be above 'on'", call. = FALSE)
  if (!is.numeric(sum) || length(sum) != 1L || !is.finite(sum) || sum <= 0)
    stop("'sum' must be one positive number", call. = FALSE)
  method <- check_choice(method, sta_lta_methods, "method")
  check_positive(sta, "sta")
  check_positive(lta, "lta")
  for (tr in x) check_start(tr)
  if (!is.null(filter)) {
    if (!is.list(filter) || is.null(names(filter)) || any(!nzchar(names(filter))))
      stop("'filter' must be NULL or a named list of seis_filter() arguments", call. = FALSE)
    x <- do.call(seis_filter, c(list(x), filter))
  }
  traces <- unclass(x)
  ids <- vapply(traces, trace_id, "")
  if (anyDuplicated(ids))
    stop(sprintf("'x' holds trace %s more than once: merge its pieces first",
                 ids[anyDuplicated(ids)]), call. = FALSE)
  stations <- vapply(traces, function(tr) tr$station, "")
  w <- coincidence_weights(weights, ids, stations)
  nsta <- nlta <- nmax <- numeric(length(traces))
  for (i in seq_along(traces)) {
    nsta[i] <- window_samples(sta, traces[[i]]$dt, "sta")
    nlta[i] <- window_samples(lta, traces[[i]]$dt, "lta")
    nmax[i] <- max_length_samples(max_length, traces[[i]]$dt)
  }
  sims <- check_templates(templates, similarity, ids)
  m <- .Call(tremora_sta_lta_triggers, lapply(traces, `[[`, "data"), nsta, nlta, nmax,
             match(method, sta_lta_methods) - 1L, on, off, FALSE, current_threads())
  trig <- do.call(rbind, Map(trigger_table, m, traces))
  trig$trace <- rep(seq_along(traces), vapply(m, nrow, 1L))
  ev <- coincidence_events(trig, traces, w, sum, templates, sims)
  ev <- ev[order(ev$time), , drop = FALSE]
  rownames(ev) <- NULL
  rownames(trig) <- NULL
  structure(ev, class = c("seis_coincidence", "data.frame"),
            triggers = trig[, c("id", "on", "off", "on_time", "off_time", "duration")])
}

# Similarity thresholds by trace id (NA: none), after checking templates.
check_templates <- function(templates, similarity, ids) {
  if (is.null(templates)) {
    if (!is.null(similarity)) stop("'similarity' needs 'templates'", call. = FALSE)
    return(NULL)
  }
  if (!is.list(templates) || is.null(names(templates)) || !all(names(templates) %in% ids))
    stop("'templates' must be a list named by trace ids of 'x'", call. = FALSE)
  for (nm in names(templates)) {
    t <- templates[[nm]]
    if (inherits(t, "seis_trace")) t <- list(t)
    if (!is.list(t) || !all(vapply(t, inherits, NA, "seis_trace")))
      stop(sprintf("'templates[[\"%s\"]]' must be a seis_trace or a list of them", nm),
           call. = FALSE)
  }
  thr <- rep(NA_real_, length(ids))
  names(thr) <- ids
  if (is.null(similarity)) return(thr)
  if (!is.numeric(similarity) || anyNA(similarity))
    stop("'similarity' must be numbers: one for all traces, or named by trace id", call. = FALSE)
  if (is.null(names(similarity))) {
    if (length(similarity) != 1L)
      stop("'similarity' without names must be one number", call. = FALSE)
    thr[names(templates)] <- similarity
  } else {
    if (!all(names(similarity) %in% ids))
      stop("'similarity' names traces that are not in 'x'", call. = FALSE)
    thr[names(similarity)] <- similarity
  }
  thr
}

# Largest correlation of the templates of trace tr over [t0, t1] (seconds
# since 1970) widened by each template's length.
trace_similarity <- function(tr, tmpl, t0, t1) {
  if (inherits(tmpl, "seis_trace")) tmpl <- list(tmpl)
  best <- NA_real_
  for (t in tmpl) {
    if (abs(t$dt - tr$dt) > 1e-9 * tr$dt)
      stop(sprintf("a template of %s has interval %s s, the trace %s s", trace_id(tr),
                   format(t$dt), format(tr$dt)), call. = FALSE)
    span <- length(t$data) * t$dt
    from <- max(1, floor((t0 - span - as.numeric(tr$start)) / tr$dt) + 1)
    to <- min(length(tr$data), ceiling((t1 + span - as.numeric(tr$start)) / tr$dt) + 1)
    if (to - from + 1 < length(t$data)) next
    cc <- .Call(tremora_match, tr$data[from:to], t$data)
    best <- max(best, cc, na.rm = TRUE)
  }
  best
}

coincidence_events <- function(trig, traces, w, sum, templates, thr) {
  trig <- trig[order(trig$on_time, trig$trace), , drop = FALSE]
  n <- nrow(trig)
  on <- as.numeric(trig$on_time)
  off <- as.numeric(trig$off_time)
  used <- logical(n)
  out <- list()
  found_ids <- character()
  found_start <- found_end <- numeric()
  for (i in seq_len(n)) {
    if (used[i]) next
    members <- i
    j <- i + 1L
    while (j <= n && on[j] <= off[i]) {
      if (!used[j] && !(trig$trace[j] %in% trig$trace[members])) members <- c(members, j)
      j <- j + 1L
    }
    k <- trig$trace[members]
    csum <- base::sum(w[k])
    t0 <- on[i]
    t1 <- max(off[members])
    sim <- NA_real_
    by_sim <- FALSE
    if (!is.null(templates)) {
      s <- vapply(k, function(q) {
        id <- trace_id(traces[[q]])
        if (is.null(templates[[id]])) NA_real_ else trace_similarity(traces[[q]], templates[[id]], t0, t1)
      }, 0)
      if (any(!is.na(s))) sim <- max(s, na.rm = TRUE)
      by_sim <- any(!is.na(s) & !is.na(thr[k]) & s >= thr[k])
    }
    if (csum < sum && !by_sim) next
    key <- paste(sort(trig$id[members]), collapse = ",")
    if (any(found_ids == key & found_start <= t1 & found_end >= t0)) next
    used[members] <- TRUE
    found_ids <- c(found_ids, key)
    found_start <- c(found_start, t0)
    found_end <- c(found_end, t1)
    row <- data.frame(time = utc_time(t0), duration = t1 - t0,
                      stations = paste(sort(unique(vapply(traces[k], function(tr) tr$station, ""))),
                                       collapse = ","),
                      ids = key, coincidence_sum = csum, stringsAsFactors = FALSE)
    if (!is.null(templates)) row$similarity <- sim
    out[[length(out) + 1L]] <- row
  }
  if (!length(out)) {
    ev <- data.frame(time = utc_time(numeric()), duration = numeric(), stations = character(),
                     ids = character(), coincidence_sum = numeric(), stringsAsFactors = FALSE)
    if (!is.null(templates)) ev$similarity <- numeric()
    return(ev)
  }
  do.call(rbind, out)
}

#' @rdname seis_coincidence
#' @export
print.seis_coincidence <- function(x, ...) {
  k <- nrow(x)
  cat(sprintf("seis_coincidence: %d event%s from %d trigger%s\n", k, if (k == 1L) "" else "s",
              nrow(attr(x, "triggers")), if (nrow(attr(x, "triggers")) == 1L) "" else "s"))
  if (k) {
    shown <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
    shown$time <- vapply(seq_len(k), function(i) format_time(x$time[i]), "")
    print(shown, row.names = FALSE)
  }
  invisible(x)
}

#' @rdname seis_coincidence
#' @export
plot.seis_coincidence <- function(x, stream, ...) {
  if (missing(stream) || !inherits(stream, "seis_stream"))
    stop("'stream' must be the seis_stream to draw the events over", call. = FALSE)
  plot.seis_stream(stream, triggers = attr(x, "triggers"), ...)
  origin <- min(vapply(stream, function(tr) as.numeric(tr$start), 0))
  if (nrow(x)) {
    t0 <- as.numeric(x$time) - origin
    usr <- graphics::par("usr")
    graphics::rect(t0, usr[3], t0 + x$duration, usr[4], col = grDevices::adjustcolor("orange", 0.18),
                   border = NA)
    # Inside the box, a line below its top: above the box stands the plot's
    # subtitle, and along its top the picks' labels.
    graphics::text(t0, usr[4], sprintf("event %d (%s)", seq_len(nrow(x)), format(x$coincidence_sum)),
                   adj = c(-0.05, 3), cex = 0.7, col = "darkorange4")
  }
  invisible(NULL)
}

#' Cross-correlation of two traces
#'
#' `seis_xcorr` correlates two traces of one sampling interval through FFTs
#' (of a length with factors 2, 3, 5 and 7 only):
#' `c(lag) = sum_t a[t + lag] * b[t]` for `lag = -max_lag ... max_lag`
#' samples, so that a positive lag means `a` is `b` delayed.  Lags count
#' samples of the two series as they are, whatever their start times (add
#' the difference of the starts for a delay in absolute time).  With
#' `normalize = TRUE` it is divided by `sqrt(sum(a^2) * sum(b^2))` (the
#' whole traces' energies, not their means removed), which makes it 1 where
#' `a` is `b` shifted and scaled up.  `seis_xcorr_max` gives the lag of the
#' largest value (of the largest absolute value with `abs = TRUE`) refined
#' between samples by the parabola through it and its neighbours.
#'
#' @param a,b `seis_trace` objects of one sampling interval.
#' @param max_lag Largest lag in seconds (rounded to samples).
#' @param normalize `TRUE` to normalise by the energies.
#' @param cc A `seis_xcorr`.
#' @param abs `TRUE` to look for the largest absolute value.
#' @return `seis_xcorr`: a data frame of class `seis_xcorr` with `lag`
#'   (samples), `time` (seconds) and `value`, and attributes `dt` and
#'   `normalize`.  `seis_xcorr_max`: a list with `shift` (seconds, between
#'   samples), `lag` (the sample lag of the peak), `value` (the
#'   parabola's top) and `sample_value` (the value at that lag).
#' @seealso [seis_match()], [seis_coincidence()]
#' @examples
#' f <- system.file("extdata", c("local_event.sac", "local_event_HHN.sac"),
#'                  package = "tremora")
#' s <- read_seis(f)
#' cc <- seis_xcorr(s[[1]], s[[2]], max_lag = 2)
#' seis_xcorr_max(cc, abs = TRUE)
#' @export
seis_xcorr <- function(a, b, max_lag, normalize = TRUE) {
  validate_seis_trace(a, "a")
  validate_seis_trace(b, "b")
  if (abs(a$dt - b$dt) > 1e-9 * a$dt)
    stop(sprintf("'a' and 'b' must have one sampling interval (%s s and %s s)", format(a$dt),
                 format(b$dt)), call. = FALSE)
  if (missing(max_lag)) stop("'max_lag' is missing: give the largest lag in seconds", call. = FALSE)
  if (!is.numeric(max_lag) || length(max_lag) != 1L || !is.finite(max_lag) || max_lag < 0)
    stop("'max_lag' must be one number of seconds, 0 or more", call. = FALSE)
  check_flag(normalize, "normalize")
  lag <- round(max_lag / a$dt)
  if (lag > .Machine$integer.max / 4) stop("'max_lag' is too large", call. = FALSE)
  v <- .Call(tremora_xcorr, a$data, b$data, lag, normalize)
  lags <- seq(-lag, lag)
  structure(data.frame(lag = lags, time = lags * a$dt, value = v),
            class = c("seis_xcorr", "data.frame"), dt = a$dt, normalize = normalize)
}

#' @rdname seis_xcorr
#' @export
seis_xcorr_max <- function(cc, abs = FALSE) {
  if (!inherits(cc, "seis_xcorr")) stop("'cc' must be a seis_xcorr", call. = FALSE)
  check_flag(abs, "abs")
  v <- cc$value
  k <- if (abs) which.max(base::abs(v)) else which.max(v)
  delta <- 0
  top <- v[k]
  if (k > 1L && k < length(v)) {
    y0 <- v[k - 1L]
    y1 <- v[k]
    y2 <- v[k + 1L]
    curve <- y0 - 2 * y1 + y2
    if (curve != 0) {
      delta <- 0.5 * (y0 - y2) / curve
      top <- y1 - 0.25 * (y0 - y2) * delta
    }
  }
  dt <- attr(cc, "dt")
  list(shift = (cc$lag[k] + delta) * dt, lag = cc$lag[k], value = top, sample_value = v[k])
}

#' Template matching
#'
#' Correlates a template along a trace: for every offset `k` the
#' correlation coefficient of the template with the trace's samples
#' `k ... k + m - 1` (`m` the template's length), both without their
#' means: 1 where the trace holds the template scaled and shifted in
#' amplitude, between -1 and 1 everywhere.  The products come from FFTs
#' (of a length with factors 2, 3, 5 and 7 only); the windows' means and
#' spreads slide by Welford's update, recomputed from their samples every
#' 65536 offsets.  A window without variance (rounding aside) gives 0.
#'
#' A detection is the largest coefficient of a run of offsets at which it
#' reaches `threshold`; of detections less than the template's length
#' apart (an oscillating template correlates again a period away), only
#' the largest is kept.
#'
#' @param x A `seis_trace` (`print`: a `seis_match`).
#' @param template A `seis_trace` of the same sampling interval, at most as
#'   long as `x`.
#' @param threshold Coefficient at which a detection is made (in (0, 1]).
#' @return A `seis_match`: a list with `cc`, the coefficients as a
#'   `seis_trace` (its sample `k` is the window starting at sample `k` of
#'   `x`, so it starts where `x` starts), and `detections`, a data frame with
#'   `index` (the first sample of the window in `x`), `time` and `value`.
#' @seealso [seis_xcorr()], [seis_coincidence()]
#' @examples
#' f <- system.file("extdata", "local_event.sac", package = "tremora")
#' x <- read_seis(f)
#' tmpl <- seis_window(x, 11.5, 14)
#' m <- seis_match(x, tmpl, threshold = 0.7)
#' m
#' @export
seis_match <- function(x, template, threshold) {
  validate_seis_trace(x, "x")
  validate_seis_trace(template, "template")
  check_start(x)
  if (abs(x$dt - template$dt) > 1e-9 * x$dt)
    stop(sprintf("'template' must have the interval of 'x' (%s s, not %s s)", format(x$dt),
                 format(template$dt)), call. = FALSE)
  threshold <- check_level(threshold, "threshold")
  if (threshold <= 0 || threshold > 1)
    stop("'threshold' must lie in (0, 1]", call. = FALSE)
  cc <- .Call(tremora_match, x$data, template$data)
  y <- x
  y$data <- cc
  y <- record_step(y, "seis_match", list(template = trace_id(template), threshold = threshold))
  above <- which(cc >= threshold)
  # Runs of consecutive offsets, each at its largest value.
  cut <- which(diff(above) != 1L)
  starts <- above[c(1L, cut + 1L)]
  ends <- above[c(cut, length(above))]
  idx <- if (!length(above)) integer() else
    mapply(function(s, e) s - 1L + which.max(cc[s:e]), starts, ends)
  idx <- as.integer(unlist(idx))
  # An oscillating template correlates again a period away: of peaks closer
  # than its length, the largest is the detection.
  m <- length(template$data)
  # idx is sorted: the neighbours a kept peak silences are one range of it.
  pos <- as.double(idx)
  lo <- findInterval(pos - m, pos) + 1L
  hi <- findInterval(pos + m - 1, pos)
  alive <- rep(TRUE, length(idx))
  keep <- logical(length(idx))
  for (r in order(-cc[idx], idx)) {
    if (!alive[r]) next
    keep[r] <- TRUE
    alive[lo[r]:hi[r]] <- FALSE
  }
  idx <- idx[keep]
  det <- data.frame(index = idx, time = sample_time(x$start, (idx - 1) * x$dt),
                    value = cc[idx])
  structure(list(cc = y, detections = det, threshold = threshold,
                 template = trace_id(template)), class = "seis_match")
}

#' @rdname seis_match
#' @param ... Ignored.
#' @export
print.seis_match <- function(x, ...) {
  k <- nrow(x$detections)
  cat(sprintf("seis_match of %s along %s: %d detection%s at %s or more\n", x$template,
              trace_id(x$cc), k, if (k == 1L) "" else "s", format(x$threshold)))
  if (k) {
    d <- x$detections
    d$time <- vapply(seq_len(k), function(i) format_time(d$time[i]), "")
    print(d, row.names = FALSE)
  }
  invisible(x)
}
