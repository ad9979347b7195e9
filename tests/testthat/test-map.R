# seis_map() over files written by the tests, on the sequential plan and on
# the real multisession and PSOCK cluster engines (2 workers each).

# A folder of the session's temporary directory (removed when R ends).
map_dir <- function() {
  d <- tempfile("map")
  dir.create(d)
  d
}

map_fixtures <- function(dir, n = 12) {
  files <- file.path(dir, sprintf("day%02d.sac", seq_len(n)))
  for (i in seq_len(n)) {
    sac_fixture(files[i], sin(seq_len(200 + 10 * i) / i) * i, delta = 0.01 * i)
  }
  files
}

# A step with a result per file that depends on the samples, the interval and
# an argument meant for fun.
map_peak <- function(tr, scale_by = 1) c(peak = max(abs(tr$data)) * scale_by, dt = tr$dt)

with_plan <- function(strategy, code, ...) {
  old <- future::plan(strategy, ...)
  on.exit(future::plan(old), add = TRUE)
  force(code)
}

test_that("results come in the order of x, named by file, as a plain loop gives them", {
  dir <- map_dir()
  files <- map_fixtures(dir)
  x <- rev(files)
  want <- stats::setNames(lapply(x, function(f) map_peak(read_seis(f), scale_by = 3)), x)
  expect_identical(seis_map(x, map_peak, scale_by = 3, progress = FALSE), want)
  # positional arguments go to fun as well
  expect_identical(seis_map(x, map_peak, 3, progress = FALSE), want)
  for (size in c(1, 5, 12, 100)) {
    expect_identical(seis_map(x, map_peak, scale_by = 3, chunk_size = size), want)
  }
  expect_identical(seis_map(character(), map_peak), stats::setNames(list(), character()))
})

test_that("fun's own variables keep their values, whatever their names", {
  dir <- map_dir()
  files <- map_fixtures(dir, 3)
  # A step written at the top level, with variables there named as those
  # that seis_map's chunks use inside.
  g <- globalenv()
  vars <- list(items = 5, seeds = 7, read = "r")
  if (any(vapply(names(vars), exists, NA, envir = g, inherits = FALSE)))
    skip("the global environment already holds items, seeds or read")
  list2env(vars, g)
  on.exit(rm(list = names(vars), envir = g), add = TRUE)
  uses <- function(tr) list(items + seeds, read, length(tr$data))
  environment(uses) <- g
  want <- stats::setNames(lapply(files, function(f) list(12, "r", length(read_seis(f)$data))), files)
  for (size in c(1, 3)) expect_identical(seis_map(files, uses, chunk_size = size), want)
})

test_that("arguments that read_seis takes go to it, the others to fun", {
  dir <- map_dir()
  g <- file.path(dir, c("a.segy", "b.segy"))
  segy_fixture(g[1], 1:50, dt_us = 4000L)
  segy_fixture(g[2], -(1:70), dt_us = 8000L)
  got <- seis_map(g, map_peak, format = "segy", scale_by = 2)
  expect_identical(got, stats::setNames(lapply(g, function(f) map_peak(read_seis(f, format = "segy"), 2)), g))
  expect_identical(unname(vapply(got, `[`, 0, "peak")), c(100, 140))
  # read as SAC they fail, and fun never sees them
  bad <- suppressWarnings(seis_map(g, function(tr) stop("fun reached"), format = "sac"))
  expect_true(all(vapply(bad, function(e) e$step, "") == "read"))
})

test_that("a failed file becomes a condition naming it; the others keep their results", {
  dir <- map_dir()
  files <- map_fixtures(dir, 6)
  garbage <- file.path(dir, "garbage.sac")
  writeBin(as.raw(1:40), garbage)
  missing <- file.path(dir, "missing.sac")
  x <- c(files[1:2], garbage, files[3], missing, files[4:6])
  # fun fails on one of the good files
  step <- function(tr) if (abs(tr$dt - 0.04) < 1e-9) stop("no 40 ms today") else map_peak(tr)
  expect_warning(got <- seis_map(x, step, chunk_size = 2),
                 "3 of 8 files failed \\(.*garbage.sac, .*missing.sac, .*day04.sac\\)")
  expect_identical(names(got), x)
  cases <- list(list(3L, garbage, "read"), list(5L, missing, "read"),
                list(6L, files[4], "fun"))
  for (case in cases) {
    e <- got[[case[[1]]]]
    expect_s3_class(e, c("seis_map_error", "error", "condition"), exact = TRUE)
    expect_identical(e$file, case[[2]])
    expect_identical(e$step, case[[3]])
    expect_true(startsWith(conditionMessage(e), paste0(case[[2]], ": ")))
    expect_s3_class(e$parent, "error")
  }
  expect_match(conditionMessage(got[[6]]), "no 40 ms today")
  ok <- -c(3L, 5L, 6L)
  expect_identical(got[ok], stats::setNames(lapply(x[ok], function(f) map_peak(read_seis(f))), x[ok]))
  # more failures than are named: the count and the first three
  expect_warning(seis_map(rep(missing, 5), map_peak), "5 of 5 files failed \\([^)]*, \\.\\.\\.\\)")
})

test_that("a seis_stream gives each trace to fun, without reading", {
  dir <- map_dir()
  files <- map_fixtures(dir, 4)
  s <- read_seis(files)
  traces <- lapply(files, read_seis)
  want <- stats::setNames(lapply(traces, map_peak, scale_by = 2), files)
  expect_identical(seis_map(s, map_peak, scale_by = 2), want)
  synthetic <- seis_trace(1:10, dt = 1, start = "2024-01-01", network = "XX", station = "SYN",
                          channel = "HHZ")
  named <- seis_map(seis_stream(synthetic, traces[[2]]), function(tr) length(tr$data))
  expect_identical(named, stats::setNames(list(10L, 220L), c("XX.SYN..HHZ", files[2])))
  expect_error(seis_map(s, map_peak, format = "sac"), "'format'.*seis_stream")
  # future.globals.maxSize bounds each chunk of traces, and fun's arguments
  # (future weighs a trace by its samples and top fields: some 3 kB each here)
  old <- options(future.globals.maxSize = 4 * as.numeric(utils::object.size(traces[[4]]$data)))
  on.exit(options(old), add = TRUE)
  expect_error(seis_map(s, map_peak, chunk_size = 4), "future.globals.maxSize")
  expect_identical(seis_map(s, map_peak, chunk_size = 1), stats::setNames(lapply(traces, map_peak), files))
  expect_error(seis_map(files[1], map_peak, scale_by = rep(traces[[4]]$data, 8)),
               "future.globals.maxSize")
})

test_that("bad arguments are refused, naming the argument", {
  f <- system.file("extdata", "local_event.sac", package = "tremora")
  cases <- list(
    list(list(x = 1:3, fun = map_peak), "'x'"),
    list(list(x = c(f, NA), fun = map_peak), "'x'"),
    list(list(x = "", fun = map_peak), "'x'"),
    list(list(x = structure(list(1), class = "seis_stream"), fun = map_peak), "'x\\[\\[1\\]\\]'"),
    list(list(x = f, fun = "max"), "'fun'"),
    list(list(x = f, fun = map_peak, progress = NA), "'progress'"),
    list(list(x = f, fun = map_peak, chunk_size = 0), "'chunk_size'"),
    list(list(x = f, fun = map_peak, chunk_size = 1.5), "'chunk_size'"),
    list(list(x = f, fun = map_peak, chunk_size = Inf), "'chunk_size'"),
    list(list(x = f, fun = map_peak, chunk_size = "2"), "'chunk_size'"),
    list(list(x = f, fun = map_peak, on_error = "warn"), "'on_error'"))
  for (case in cases) {
    expect_error(do.call(seis_map, case[[1]]), case[[2]], info = deparse(case[[1]]))
  }
})

# A progressr handler that keeps the last step it was told of in seen$step.
progress_counter <- function(seen) {
  function(...) {
    progressr::make_progression_handler("counter", reporter = list(
      update = function(config, state, progression, ...) seen$step <- state$step,
      finish = function(config, state, progression, ...) seen$step <- state$step), ...)
  }
}

test_that("progress goes through progressr, once per file, only when asked", {
  f <- system.file("extdata", "local_event.sac", package = "tremora")
  seen <- new.env()
  old <- options(progressr.enable_after = 0)
  on.exit(options(old), add = TRUE)
  progressr::handlers(progress_counter(seen))
  on.exit(progressr::handlers("txtprogressbar"), add = TRUE)
  cases <- list(list(progress = TRUE, enable = TRUE, steps = 7),
                list(progress = FALSE, enable = TRUE, steps = NULL),
                list(progress = TRUE, enable = FALSE, steps = NULL))
  for (case in cases) {
    seen$step <- NULL
    o <- options(progressr.enable = case$enable)
    seis_map(rep(f, 7), length, progress = case$progress, chunk_size = 3)
    options(o)
    expect_identical(seen$step, case$steps)
  }
})

test_that("random numbers in fun follow set.seed, whatever the chunks", {
  f <- system.file("extdata", "local_event.sac", package = "tremora")
  draw <- function(tr) stats::runif(2)
  set.seed(42)
  a <- seis_map(rep(f, 9), draw, chunk_size = 9)
  set.seed(42)
  b <- seis_map(rep(f, 9), draw, chunk_size = 2)
  expect_identical(a, b)
  expect_false(any(duplicated(vapply(a, `[`, 0, 1))))
})

# The engines themselves: background R sessions and a PSOCK cluster on this
# machine, 2 workers each, against the sequential plan.
test_that("multisession and cluster plans give what the sequential plan gives", {
  skip_on_cran()
  dir <- map_dir()
  files <- map_fixtures(dir, 16)
  garbage <- file.path(dir, "garbage.sac")
  writeBin(as.raw(1:40), garbage)
  x <- append(files, garbage, after = 7)
  step <- function(tr, scale_by) {
    list(peak = map_peak(tr, scale_by), noise = stats::rnorm(1),
         threads = tremora_threads(), pid = Sys.getpid())
  }
  run <- function(...) {
    set.seed(7)
    r <- suppressWarnings(seis_map(x, step, scale_by = 0.5, ...))
    lapply(r, function(e) if (inherits(e, "condition")) conditionMessage(e) else e)
  }
  strip <- function(r) lapply(r, function(e) if (is.list(e)) e[c("peak", "noise")] else e)
  want <- run()
  # the sequential plan leaves the session's count alone
  expect_identical(want[[1]]$threads, tremora_threads())
  cl <- parallel::makePSOCKcluster(2L)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  plans <- list(multisession = list(future::multisession, workers = 2L),
                cluster = list(future::cluster, workers = cl))
  # forked workers, where the package counts one thread unless asked
  if (future::supportsMulticore()) plans$multicore <- list(future::multicore, workers = 2L)
  for (name in names(plans)) {
    with_plan(plans[[name]][[1]], workers = plans[[name]]$workers, {
      got <- run()
      expect_identical(strip(got), strip(want), label = name)
      pids <- vapply(got[-8], `[[`, 0L, "pid")
      expect_false(any(pids == Sys.getpid()), label = name)
      expect_true(all(vapply(got[-8], `[[`, 0L, "threads") == 1L), label = name)
      one <- run(chunk_size = length(x))
      expect_identical(strip(one), strip(want), label = name)
      expect_length(unique(vapply(one[-8], `[[`, 0L, "pid")), 1L)
      # progress from the workers, one step per file
      seen <- new.env()
      progressr::handlers(progress_counter(seen))
      o <- options(progressr.enable = TRUE, progressr.enable_after = 0)
      suppressWarnings(seis_map(x, map_peak, chunk_size = 3))
      options(o)
      progressr::handlers("txtprogressbar")
      expect_equal(seen$step, length(x), label = name)
      # a count the user set goes to the workers
      old <- tremora_threads(2L)
      expect_true(all(vapply(run()[-8], `[[`, 0L, "threads") == 2L), label = name)
      tremora_threads(if (is.na(old)) NA else old)
    })
  }
})

# A worker that dies: killed from outside before the call, killed by fun once
# (the file runs again on a live worker), or killed by fun every time (the
# file's element says so).  Every other result comes back as on the
# sequential plan, and the plan serves the next call.
test_that("a worker's death loses only the file that kills it twice; the plan goes on", {
  skip_on_cran()
  skip_if_not(.Platform$OS.type == "unix")
  dir <- map_dir()
  x <- map_fixtures(dir, 10)
  marker <- file.path(dir, "died-once")
  # kills its own process on day03.sac the first time, on day05.sac always
  step <- function(tr, killer) {
    name <- basename(tr$file)
    if ((name == "day03.sac" && !file.exists(marker) && file.create(marker)) || name == killer)
      tools::pskill(Sys.getpid(), tools::SIGKILL)
    list(peak = max(abs(tr$data)), noise = stats::runif(1), pid = Sys.getpid())
  }
  environment(step) <- list2env(list(marker = marker), parent = globalenv())
  run <- function(killer = "none") {
    set.seed(11)
    seis_map(x, step, killer = killer, chunk_size = 3)
  }
  strip <- function(r) lapply(r, function(e) if (is.list(e) && !inherits(e, "condition")) e[1:2] else e)
  file.create(marker)
  want <- strip(run())
  pids <- integer()
  alive <- function(pid) {
    stat <- file.path("/proc", pid, "stat")
    file.exists(stat) && !grepl("^[0-9]+ \\(.*\\) Z", readLines(stat, warn = FALSE)[1])
  }
  plans <- list(multisession = future::multisession)
  if (future::supportsMulticore()) plans$multicore <- future::multicore
  for (name in names(plans)) {
    with_plan(plans[[name]], workers = 2L, {
      if (name == "multisession") {
        # one worker killed from outside before the call
        workers <- future::value(lapply(1:2, function(i) future::future({
          Sys.sleep(0.5)
          Sys.getpid()
        })))
        tools::pskill(workers[[1]], tools::SIGKILL)
        for (i in 1:100) if (alive(workers[[1]])) Sys.sleep(0.05) else break
        pids <- c(pids, unlist(workers))
      }
      unlink(marker)
      got <- run()
      expect_true(file.exists(marker), label = name)
      expect_identical(strip(got), want, label = name)
      pids <- c(pids, vapply(got, `[[`, 0L, "pid"))
      expect_warning(got <- run(killer = "day05.sac"), "1 of 10 files failed \\(.*day05.sac\\)",
                     label = name)
      e <- got[[5]]
      expect_s3_class(e, "seis_map_error")
      expect_identical(c(e$file, e$step), c(x[5], "worker"))
      expect_match(conditionMessage(e), paste0("^", x[5], ": the worker died while reading it"))
      expect_s3_class(e$parent, "FutureError")
      expect_identical(strip(got)[-5], want[-5], label = name)
      # the next call on the same plan
      expect_identical(seis_map(x, map_peak), stats::setNames(lapply(x, function(f) map_peak(read_seis(f))), x),
                       label = name)
      pids <- c(pids, unlist(future::value(lapply(1:2, function(i) future::future(Sys.getpid())))))
    })
  }
  # no worker left behind once the plan is gone
  if (dir.exists("/proc")) {
    # (the collector closes what connections of the old workers are left,
    # without its warnings)
    old <- options(warn = -1)
    for (i in 1:100) if (any(vapply(unique(pids), alive, NA))) {
      gc()
      Sys.sleep(0.1)
    } else break
    options(old)
    expect_false(any(vapply(unique(pids), alive, NA)))
  }
})

test_that("an SDS root and an index query map by station and day", {
  arch <- make_archive()
  at <- function(s) archive_day0 + s
  span <- function(s) c(n = sum(vapply(unclass(s), function(tr) length(tr$data), 0)),
                        traces = length(s))
  r <- suppressWarnings(seis_map(arch$root, span, starttime = at(86400 - 60),
                                 endtime = at(2 * 86400 + 59), progress = FALSE))
  expect_identical(names(r), c("XX.AAA 2026-03-01", "XX.AAA 2026-03-02", "XX.AAA 2026-03-03",
                               "XX.BBB 2026-03-01", "XX.BBB 2026-03-03",
                               "YY.CCC 2026-03-01", "YY.CCC 2026-03-02", "YY.CCC 2026-03-03"))
  expect_identical(r[["XX.AAA 2026-03-01"]], c(n = 60, traces = 1))
  expect_identical(r[["XX.AAA 2026-03-02"]], c(n = 86400, traces = 1))
  expect_identical(r[["XX.BBB 2026-03-03"]], c(n = 60, traces = 1))
  db <- tempfile(fileext = ".sqlite")
  seis_index(arch$root, db)
  q <- seis_query(db, "XX.AAA.*", at(86400 - 7200), at(86400 + 7199))
  h <- seis_map(q, span, by = "hour", progress = FALSE)
  expect_identical(names(h), sprintf("XX.AAA 2026-03-0%dT%02d:00:00", c(1, 1, 2, 2),
                                     c(22, 23, 0, 1)))
  expect_true(all(vapply(h, function(v) v[["n"]] == 3600 && v[["traces"]] == 1, NA)))
  expect_error(seis_map(arch$root, span, starttime = at(0)), "'endtime' must be given")
  expect_error(seis_map(q, span, by = 7000), "'by' must be")
})

test_that("the default chunks follow the files' costs: two per worker of equal share, a large file alone", {
  set.seed(4)
  cases <- list(equal = rep(1, 200), mixed = c(rep(1, 150), rep(50, 50)),
                one_big = c(1000, rep(1, 300)), few = rep(3, 5), random = rexp(777))
  for (nm in names(cases)) for (w in c(1L, 2L, 8L, 31L)) {
    cost <- cases[[nm]]
    ch <- map_chunks(cost, w)
    expect_identical(unlist(ch), seq_along(cost), info = paste(nm, w))
    if (w > 1) {
      wanted <- min(length(cost), 2 * w)
      expect_gte(length(ch), wanted)
      sums <- vapply(ch, function(i) sum(cost[i]), 0)
      alone <- lengths(ch) == 1L
      expect_true(all(alone | sums <= sum(cost) / wanted * (1 + 1e-12)), info = paste(nm, w))
    } else {
      expect_lte(length(ch), 4L)
    }
  }
  # costs: a file's size; one that cannot be sized counts as the median
  f <- c(tempfile(), tempfile(), tempfile())
  writeBin(raw(10), f[1])
  writeBin(raw(30), f[2])
  on.exit(unlink(f))
  expect_identical(map_costs(f, FALSE), c(10, 30, 20))
})
