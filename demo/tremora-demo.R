# Tremora demo: read the bundled seismogram, band-pass filter it with zero
# phase, and draw the raw trace, the filtered trace and the filter's
# response into tremora-demo.png in the current directory.
# Run with `make demo`, or demo("tremora-demo", package = "tremora").
library(tremora)

extdata <- function(name) system.file("extdata", name, package = "tremora", mustWork = TRUE)

cat("The bundled example seismograms, one trace in three files:\n")
files <- c("local_event.sac", "local_event_int32.segy", "local_event_int16.segy")
formats <- c("sac", "segy", "segy")
for (i in seq_along(files)) {
  cat(sprintf("%-24s", files[i]))
  print(read_seis(extdata(files[i]), format = formats[i]))
}

x <- read_seis(extdata("local_event.sac"))
cat("\n")
summary(x)

# A fourth-order Butterworth band-pass from 1 to 10 Hz, run forward and
# backward: no phase shift, so the onsets stay where they are.
design <- list(band = "BP", proto = "BU", low = 1, high = 10, order = 4)
y <- do.call(seis_filter, c(list(x), design, zero_phase = TRUE))
cat("\nBand-pass filtered with zero phase:\n")
print(y)
cat("\nThe filter's second-order sections:\n")
print(do.call(filter_sections, c(design, dt = x$dt)))
response <- do.call(filter_response, c(design, dt = x$dt, zero_phase = TRUE))

png("tremora-demo.png", width = 1000, height = 1000, res = 110)
par(mfrow = c(3, 1), mar = c(4.2, 5, 2.5, 1))
start <- paste0(x$station, " ", x$channel, ", start ",
                format(x$start, "%Y-%m-%d %H:%M:%OS3 UTC"))
plot(x, ylab = "Counts", main = paste("Raw trace:", start))
plot(y, ylab = "Counts", main = "Filtered: Butterworth band-pass 1-10 Hz, order 4, zero phase")
plot(response, main = "Response of the zero-phase filter (forward and backward pass)")
invisible(dev.off())
cat("\nWrote tremora-demo.png\n")
