// Declarations shared by the R entry points (the .C ones are in tremora.h).
#ifndef TREMORA_HOST_HOST_H
#define TREMORA_HOST_HOST_H

#include <Rinternals.h>

extern "C" {
// .Call: read one file into a list (data, dt, n, start fields, names).
SEXP tremora_read_trace(SEXP file, SEXP format);
// .Call: the same list, or list(status, reason) when the file cannot be
// read; never an R error for a file (read_seis words the message).
SEXP tremora_read_seis(SEXP file, SEXP format);
// .Call: kind ("file", "directory", "special", "error"), size and the
// first bytes of a file, without opening what is not a regular file.
SEXP tremora_file_head(SEXP file, SEXP bytes);
// .Call: the 632 bytes of a SAC header from a named list of its fields
// (missing and NA as SAC's undefined values); swap: the other byte order.
SEXP tremora_sac_header_bytes(SEXP fields, SEXP swap, SEXP what);
// .Call: design a filter as jfilt does; its sections as a matrix b0..a2.
SEXP tremora_sections(SEXP order, SEXP band_type, SEXP prototype, SEXP cheb_atten,
                      SEXP cheb_transition, SEXP low_corner, SEXP high_corner,
                      SEXP interval);
// .Call: run a matrix of sections (b0..a2 per row) over a series.
SEXP tremora_sos_apply(SEXP series, SEXP sos, SEXP zero_phase);
// .Call: day numbers of integer vectors of one length (NA gives NA).
SEXP tremora_julian_day(SEXP year, SEXP month, SEXP day);
}

#endif
