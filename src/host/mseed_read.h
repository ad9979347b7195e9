// The miniSEED 2 read as both of its R entry points make it: the read of a
// named file (tremora_mseed_read) and read_seis's look, which reads the file
// it opened to identify.
#ifndef TREMORA_HOST_MSEED_READ_H
#define TREMORA_HOST_MSEED_READ_H

#include <Rinternals.h>

#include "readers/mseed_reader.h"

namespace tremora_host {

struct mseed_request {
  tremora::mseed_options opt;
  int threads;
  tremora::mseed_result* res;  // R_alloc'd: nothing is allocated once a file is open
};

// The read's options from tremora_mseed_read's arguments (times as seconds
// or NULL, select patterns or NULL, threads, record_by_record); a bad
// time, thread count or flag is an R error at once.  Returns null, or the
// error's text for a select that cannot be used: a caller that may not
// need the patterns raises it only once it does.  Nothing is opened here.
const char* mseed_read_arguments(SEXP starttime, SEXP endtime, SEXP select, SEXP threads,
                                 SEXP record_by_record, mseed_request* req);

// Reads path, or req->opt.opened (which is closed before R is called
// again, whatever happens), and returns the result list (unprotected);
// warnings and errors name shown.  A failure is the R error (without the
// call when without_call), an interrupt R's interrupt.  cont: an unwind
// continuation made, and protected, before the file was opened.
SEXP mseed_read_list(const char* path, const char* shown, mseed_request* req, SEXP cont,
                     bool without_call);

}  // namespace tremora_host

#endif
