// Declarations shared by the R entry points (the .C ones are in tremora.h).
#ifndef TREMORA_HOST_HOST_H
#define TREMORA_HOST_HOST_H

#include <Rinternals.h>

extern "C" {
// .Call: read one file into a list (data, dt, n, start fields, names).
SEXP tremora_read_trace(SEXP file, SEXP format);
}

#endif
