library(testthat)
library(tremora)

test_check("tremora")
