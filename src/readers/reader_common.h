// Helpers shared by the readers: file input that reports
// every failure, bounded allocation, names, paths and byte swapping.
// Internal to the library; nothing here is exported.
#ifndef TREMORA_READERS_READER_COMMON_H
#define TREMORA_READERS_READER_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tremora.h"

namespace tremora {

// Closes the stream when the reader leaves, on every path.
struct input_file {
  FILE* stream = nullptr;
  input_file() = default;
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;
  ~input_file() {
    if (stream) std::fclose(stream);
  }
};

// Opens path for binary reading, without blocking.  TREMORA_ERR_OPEN with
// errno in report->sys_errno when that fails; TREMORA_ERR_NOT_REGULAR for
// a FIFO, socket or device; a directory is TREMORA_ERR_READ with EISDIR.
// opened: a file the caller has open already (as such a check has found
// it), which file then owns; it is read from its first byte, path is not
// opened again.
int open_input(const char* path, input_file* file, seis_read_report* report,
               FILE* opened = nullptr);

// Reads the fixed-size header at the start of the file.  A file that ends
// inside it is TREMORA_ERR_SHORT_HEADER; a failing read (an I/O error) is
// TREMORA_ERR_READ with errno.
int read_header(input_file* file, void* header, size_t bytes, seis_read_report* report);

// Refuses a sample count that the file cannot back: one that lacks more
// than TREMORA_MAX_ZERO_FILL samples after the header, where the file's
// size is known, or exceeds TREMORA_MAX_ZERO_FILL where it is not (a pipe
// or a device may never end).  Decided before anything is allocated, so a
// corrupt count never reserves gigabytes that would later be touched.
int check_sample_count(input_file* file, size_t header_bytes, size_t sample_bytes,
                       int32_t count);

// calloc of count elements that returns NULL only on failure or when the
// size overflows: a count of 0 still yields a distinct block to free.
void* alloc_zeroed(size_t count, size_t element_bytes);

// Reads up to count elements in one call.  *complete receives the number of
// whole elements read; a trailing partial element is set back to zero, so
// everything past the end of the file stays 0.  End of file is not an
// error; a read error is TREMORA_ERR_READ with errno.
int read_samples(FILE* stream, void* data, size_t element_bytes, size_t count,
                 size_t* complete, seis_read_report* report);

// Station and component names: the characters before the first blank or
// NUL of a fixed-width header field, cut to the 6 that the record holds.
void copy_name(char (&name)[7], const char* field, size_t field_width);

// Copies path into a fixed field of capacity bytes, cut to fit and always
// NUL-terminated.
void copy_path(char* field, size_t capacity, const char* path);

// The time and sampling fields of a record whose header gives its start
// as calendar fields (SEG-Y, Seismic Unix): the start in both widths, the
// interval and the span of npts samples, the amplitude factor, no arrays.
void fill_record_timing(seis_record* rec, int32_t npts, int16_t year, int16_t jday,
                        int16_t hour, int16_t minute, double sec, double interval,
                        double scale);

// Marks a record that a reader could not fill: no arrays, no samples.
void clear_samples(seis_record* rec);

// Opens a trace of one format for piecewise reading: open_stream reads and
// checks the header, fill makes the record of it.  The report starts empty
// and ends holding the status; a refused file leaves the record without
// arrays or samples.  opened: as open_input takes it.
template <typename Header, typename Stream>
int open_trace_as(int (*open_stream)(const char*, Header*, Stream*, seis_read_report*, FILE*),
                  void (*fill)(const Header&, const char*, seis_record*), const char* path,
                  seis_record* rec, Stream* ts, seis_read_report* report,
                  FILE* opened = nullptr) {
  *report = seis_read_report{};
  Header hdr;
  const int status = open_stream(path, &hdr, ts, report, opened);
  if (status) {
    clear_samples(rec);
    return report->status = status;
  }
  fill(hdr, path, rec);
  return report->status = TREMORA_OK;
}

inline uint16_t byte_swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

inline uint32_t byte_swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000ff00u) | ((v << 8) & 0x00ff0000u) | (v << 24);
}

// Reverses the byte order of count 4-byte words in place.
void byte_swap32_words(void* words, size_t count);

}  // namespace tremora

#endif
