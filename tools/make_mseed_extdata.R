# Writes inst/extdata/local_event.mseed from the bundled SAC example: its
# samples (whole numbers) as Steim-2 in 512-byte records.  Needs the built
# package: R_LIBS=build/Rlib Rscript tools/make_mseed_extdata.R inst/extdata
args <- commandArgs(trailingOnly = TRUE)
dir <- if (length(args)) args[[1]] else file.path("inst", "extdata")
suppressPackageStartupMessages(library(tremora))
x <- read_seis(file.path("inst", "extdata", "local_event.sac"), format = "sac")
write_mseed(x, file.path(dir, "local_event.mseed"), encoding = "STEIM2", record_length = 512)
