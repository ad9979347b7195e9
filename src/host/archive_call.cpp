// .Call routine of the archive index: the record runs of many miniSEED
// files, scanned on the package's threads, as columns for a data frame.
//
// The scan's results are C++ objects: the R vectors are built under
// R_UnwindProtect, whose cleanup releases them should R leave by a long jump.
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <R.h>
#include <Rinternals.h>

#include "archive/mseed_scan.h"
#include "host/status_text.h"
#include "tremora.h"
#include "host/r_values.h"

using tremora_host::list_column;
using tremora_host::named_list;

namespace {

struct scan_job {
  std::vector<tremora::mseed_scan_result> results;
};


// What R does with a file the scan saw: index its runs ("mseed"), try the
// other readers ("other"), report it ("unreadable"), or pass it over
// unopened ("special": a FIFO would block).
const char* scan_kind(int status) {
  switch (status) {
    case TREMORA_OK: return "mseed";
    case TREMORA_ERR_NO_RECORD: return "other";
    case TREMORA_ERR_NOT_REGULAR: return "special";
    default: return "unreadable";
  }
}

// list(files = list(kind, errno_text, size, skipped), runs = list(file, network, ...))
SEXP build(void* data) {
  const scan_job* job = static_cast<const scan_job*>(data);
  const auto& res = job->results;
  const R_xlen_t nf = static_cast<R_xlen_t>(res.size());
  R_xlen_t nr = 0;
  for (const auto& r : res) nr += static_cast<R_xlen_t>(r.runs.size());
  static const char* const top[] = {"files", "runs"};
  static const char* const fnames[] = {"kind", "reason", "size", "skipped"};
  static const char* const rnames[] = {"file",  "network", "station", "location", "channel",
                                       "start", "end",     "samprate", "offset",  "length",
                                       "samples"};
  SEXP out = PROTECT(named_list(2, top));
  SEXP files = named_list(4, fnames);
  SET_VECTOR_ELT(out, 0, files);
  SEXP kind = list_column(files, 0, STRSXP, nf);
  SEXP reason = list_column(files, 1, STRSXP, nf);
  SEXP size = list_column(files, 2, REALSXP, nf);
  SEXP skipped = list_column(files, 3, REALSXP, nf);
  for (R_xlen_t i = 0; i < nf; ++i) {
    SET_STRING_ELT(kind, i, Rf_mkChar(scan_kind(res[i].status)));
    SET_STRING_ELT(reason, i,
                   res[i].sys_errno ? Rf_mkChar(std::strerror(res[i].sys_errno)) : NA_STRING);
    REAL(size)[i] = static_cast<double>(res[i].size);
    REAL(skipped)[i] = static_cast<double>(res[i].skipped_bytes);
  }
  SEXP runs = named_list(11, rnames);
  SET_VECTOR_ELT(out, 1, runs);
  SEXP file = list_column(runs, 0, INTSXP, nr);
  SEXP names[4];
  for (int j = 0; j < 4; ++j) {
    names[j] = list_column(runs, 1 + j, STRSXP, nr);
  }
  double* col[6];
  for (int j = 0; j < 6; ++j) {
    SEXP v = list_column(runs, 5 + j, REALSXP, nr);
    col[j] = REAL(v);
  }
  R_xlen_t k = 0;
  for (R_xlen_t i = 0; i < nf; ++i) {
    for (const auto& r : res[i].runs) {
      INTEGER(file)[k] = static_cast<int>(i + 1);
      SET_STRING_ELT(names[0], k, Rf_mkChar(r.network));
      SET_STRING_ELT(names[1], k, Rf_mkChar(r.station));
      SET_STRING_ELT(names[2], k, Rf_mkChar(r.location));
      SET_STRING_ELT(names[3], k, Rf_mkChar(r.channel));
      col[0][k] = static_cast<double>(r.start) / 1e6;
      col[1][k] = static_cast<double>(r.end) / 1e6;
      col[2][k] = r.samprate;
      col[3][k] = static_cast<double>(r.offset);
      col[4][k] = static_cast<double>(r.length);
      col[5][k] = static_cast<double>(r.samples);
      ++k;
    }
  }
  UNPROTECT(1);
  return out;
}

void release(void* data, Rboolean /*jump*/) { delete static_cast<scan_job*>(data); }

}  // namespace

extern "C" SEXP tremora_mseed_scan(SEXP paths, SEXP threads) {
  if (!Rf_isString(paths)) Rf_error("'paths' must be a character vector");
  const R_xlen_t n = XLENGTH(paths);
  const char** p = reinterpret_cast<const char**>(R_alloc(n > 0 ? n : 1, sizeof(char*)));
  for (R_xlen_t i = 0; i < n; ++i) {
    if (STRING_ELT(paths, i) == NA_STRING) Rf_error("'paths' must not hold NA");
    p[i] = R_ExpandFileName(Rf_translateChar(STRING_ELT(paths, i)));
    // R_ExpandFileName returns a static buffer: keep a copy.
    char* copy = R_alloc(std::strlen(p[i]) + 1, 1);
    std::strcpy(copy, p[i]);
    p[i] = copy;
  }
  const int nt = Rf_asInteger(threads);
  SEXP cont = PROTECT(R_MakeUnwindCont());
  scan_job* job = new (std::nothrow) scan_job;
  if (!job) {
    UNPROTECT(1);
    Rf_error("not enough memory to scan the files");
  }
  bool ok = true;
  try {
    std::vector<std::string> list(p, p + n);
    tremora::scan_mseed_files(list, nt == NA_INTEGER ? 1 : nt, &job->results);
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    delete job;
    UNPROTECT(1);
    Rf_error("not enough memory to scan the files");
  }
  // The cleanup runs whether or not R jumps, and releases the job.
  SEXP out = PROTECT(R_UnwindProtect(build, job, release, job, cont));
  UNPROTECT(2);
  return out;
}

// For each file: the byte range holding its records with a sample from
// starttime to endtime (seconds), as list(status, offset, length): status 1
// a range, 0 none, -1 read the whole file; an error names a file that is
// not a regular one.
extern "C" SEXP tremora_mseed_window_bytes(SEXP paths, SEXP starttime, SEXP endtime) {
  if (!Rf_isString(paths)) Rf_error("'paths' must be a character vector");
  if (!Rf_isReal(starttime) || XLENGTH(starttime) != 1 || !R_FINITE(REAL(starttime)[0]) ||
      !Rf_isReal(endtime) || XLENGTH(endtime) != 1 || !R_FINITE(REAL(endtime)[0]))
    Rf_error("'starttime' and 'endtime' must be one finite time each");
  const int64_t start = static_cast<int64_t>(std::llround(REAL(starttime)[0] * 1e6));
  const int64_t end = static_cast<int64_t>(std::llround(REAL(endtime)[0] * 1e6));
  const R_xlen_t n = XLENGTH(paths);
  static const char* const names[] = {"status", "offset", "length"};
  SEXP out = PROTECT(named_list(3, names));
  SEXP status = list_column(out, 0, INTSXP, n);
  SEXP off = list_column(out, 1, REALSXP, n);
  SEXP len = list_column(out, 2, REALSXP, n);
  for (R_xlen_t i = 0; i < n; ++i) {
    if (STRING_ELT(paths, i) == NA_STRING) Rf_error("'paths' must not hold NA");
    const char* p = R_ExpandFileName(Rf_translateChar(STRING_ELT(paths, i)));
    int64_t o = 0, l = 0;
    INTEGER(status)[i] = tremora::mseed_window_bytes(p, start, end, &o, &l);
    if (INTEGER(status)[i] == -2) {
      char msg[tremora::condition_bytes];
      tremora::status_text(msg, sizeof msg, TREMORA_ERR_NOT_REGULAR, nullptr,
                           Rf_translateChar(STRING_ELT(paths, i)));
      UNPROTECT(1);
      Rf_errorcall(R_NilValue, "%s", msg);
    }
    REAL(off)[i] = static_cast<double>(o);
    REAL(len)[i] = static_cast<double>(l);
  }
  UNPROTECT(1);
  return out;
}
