// R values the .Call routines build alike: named lists and text from files.
#ifndef TREMORA_HOST_R_VALUES_H
#define TREMORA_HOST_R_VALUES_H

#include <stddef.h>

#include <Rinternals.h>

#include "readers/identify.h"
#include "util/sample_window.h"

namespace tremora_host {

// A list of n elements named names[0..n); the caller protects it.
SEXP named_list(int n, const char* const* names);

// A fresh vector of type and length n, stored as element i of list (which
// protects it): the columns of the lists the routines return.
SEXP list_column(SEXP list, R_xlen_t i, SEXPTYPE type, R_xlen_t n);

// Text bytes from a file as an R string, every byte kept: ASCII as it is,
// well-formed UTF-8 marked UTF-8 (what write_sac stores of a non-ASCII
// name), anything else Latin-1, in which every byte is a character, so R
// never meets an invalid multibyte string.
SEXP file_text(const char* at, size_t len);

// The format rule's verdict into out[first .. first + 5]: format (NA when
// refused), compression (NA when none), message, mseed3, segy_standard,
// su_fits.
void set_identity(SEXP out, int first, const tremora::file_identity& id);

// read_seis's window from its two arguments, each NULL (open) or one
// finite time in seconds since 1970; an R error names the one that is not.
tremora_util::time_window window_of(SEXP starttime, SEXP endtime);

}  // namespace tremora_host

#endif
