# Helpers for the tests of the R functions (the SAC and SEG-Y fixtures are in
# helper-fixtures.R).

utc <- function(s) as.POSIXct(s, tz = "UTC", format = "%Y-%m-%d %H:%M:%OS")
