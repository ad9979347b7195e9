// The record headers of miniSEED 2 files, read without unpacking samples:
// for an archive's index, each file as runs of records that follow one
// another in the file and in time (one source id, one rate, each record
// starting one sample after the last ended).  Plain C++: the fixed header
// and blockettes 100, 1000 and 1001 are decoded here, so that many files can
// be scanned on several threads without touching libmseed's global state.
#ifndef TREMORA_ARCHIVE_MSEED_SCAN_H
#define TREMORA_ARCHIVE_MSEED_SCAN_H

#include <cstdint>
#include <string>
#include <vector>

#include "tremora.h"

namespace tremora {

struct mseed_run {
  char network[3];
  char station[6];
  char location[3];
  char channel[4];
  int64_t start;    // first sample, microseconds since 1970
  int64_t end;      // last sample
  double samprate;  // Hz
  int64_t offset;   // of the first byte of the run's first record
  int64_t length;   // bytes of the run's records
  int64_t samples;
};

// status is the library's (tremora.h): TREMORA_OK; TREMORA_ERR_NO_RECORD
// when the file does not start with a miniSEED record; TREMORA_ERR_OPEN or
// TREMORA_ERR_READ (errno in sys_errno); TREMORA_ERR_NOT_REGULAR for a
// folder, FIFO, socket or device, never opened for reading.
struct mseed_scan_result {
  int status = TREMORA_ERR_NO_RECORD;
  int sys_errno = 0;
  int64_t size = 0;
  int64_t skipped_bytes = 0;  // bytes in no record (junk, records cut short)
  std::vector<mseed_run> runs;
};

// One file.  Never throws; a vector that cannot grow ends the scan with
// what was found (skipped_bytes counts the rest).
void scan_mseed_file(const char* path, mseed_scan_result* out);

// Many files on `threads` threads (1: in the calling thread).
void scan_mseed_files(const std::vector<std::string>& paths, int threads,
                      std::vector<mseed_scan_result>* out);

// The bytes of a file that hold every record with a sample in [start, end]
// (ticks): from the first such record to the end of the last, in file
// order.  Returns 1 and sets *offset, *length; 0 when no record has a
// sample there; -1 when the file must be read whole (it cannot be opened,
// or holds bytes this scan does not take for records, which the reader may
// still make sense of); -2 when it is no regular file (a FIFO would block).
int mseed_window_bytes(const char* path, int64_t start, int64_t end, int64_t* offset,
                       int64_t* length);

}  // namespace tremora

#endif
