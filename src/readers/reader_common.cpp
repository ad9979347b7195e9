/*
 * Opens an input file, reads its header and samples, and fills the fields of a seis_record. The
 * steps share the stream that open_input leaves in input_file, and each read goes on from where
 * the last one stopped. A header that ends early is an error, while samples that end early are
 * accepted as long as the shortfall stays within TREMORA_MAX_ZERO_FILL. System failures leave
 * their errno in the report beside the returned status.
 */
#include "readers/reader_common.h"

#include <sys/stat.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tremora {

int open_input(const char* path, input_file* file, seis_read_report* report, FILE* opened) {
  if (opened) {
    file->stream = opened;
    if (fseeko(opened, 0, SEEK_SET) != 0) {
      report->sys_errno = errno;
      return TREMORA_ERR_READ;
    }
    return TREMORA_OK;
  }
  // Only regular files are read: a FIFO without a writer would block open()
  // and every read, deaf to any interrupt, and a device may never end.  A
  // path that names one is refused before it is opened; O_NONBLOCK keeps
  // the open from waiting should it have been replaced meanwhile, and fstat
  // decides on what was really opened.  A directory fails as its read
  // always has, with EISDIR.
  struct stat info;
  // A stat that fails is not reported here: the open below then fails for itself and supplies the
  // errno.
  if (stat(path, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
    return TREMORA_ERR_NOT_REGULAR;
#if defined(_WIN32)
  errno = 0;
  file->stream = std::fopen(path, "rb");
  if (!file->stream) {
    report->sys_errno = errno;
    return TREMORA_ERR_OPEN;
  }
  return TREMORA_OK;
#else
  errno = 0;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    report->sys_errno = errno;
    return TREMORA_ERR_OPEN;
  }
  int status = TREMORA_OK;
  if (fstat(fd, &info) != 0) {
    report->sys_errno = errno;
    status = TREMORA_ERR_READ;
  } else if (S_ISDIR(info.st_mode)) {
    report->sys_errno = EISDIR;
    status = TREMORA_ERR_READ;
  } else if (!S_ISREG(info.st_mode)) {
    status = TREMORA_ERR_NOT_REGULAR;
  }
  if (!status) {
    // Reads of a regular file never wait; the flag goes all the same.
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    errno = 0;
    file->stream = fdopen(fd, "rb");
    if (!file->stream) {
      report->sys_errno = errno;
      status = TREMORA_ERR_OPEN;
    }
  }
  // Once fdopen succeeds the stream owns the descriptor, so it is closed here only on failure.
  if (status) close(fd);
  return status;
#endif
}

int read_header(input_file* file, void* header, size_t bytes, seis_read_report* report) {
  errno = 0;
  const size_t got = std::fread(header, 1, bytes, file->stream);
  if (got == bytes) return TREMORA_OK;
  if (std::ferror(file->stream)) {
    report->sys_errno = errno;
    return TREMORA_ERR_READ;
  }
  return TREMORA_ERR_SHORT_HEADER;
}

// Bounds the header's count by the file's size before memory is asked for. With a 100-byte header
// and 4-byte samples, a 500-byte file holds 100, so a count of 120 leaves 20 to zero-fill. If the
// size cannot be had, present stays 0 and the whole count must fit the limit.
int check_sample_count(input_file* file, size_t header_bytes, size_t sample_bytes,
                       int32_t count) {
  if (count < 0) return TREMORA_ERR_COUNT;
  const uint64_t wanted = static_cast<uint64_t>(count);
  uint64_t present = 0;
  struct stat info;
  if (fstat(fileno(file->stream), &info) == 0 && S_ISREG(info.st_mode)) {
    const uint64_t size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    if (size > header_bytes) present = (size - header_bytes) / sample_bytes;
  }
  const uint64_t missing = wanted > present ? wanted - present : 0;
  return missing > TREMORA_MAX_ZERO_FILL ? TREMORA_ERR_COUNT : TREMORA_OK;
}

void* alloc_zeroed(size_t count, size_t element_bytes) {
  // Dividing avoids the overflow that count * element_bytes could have; a count of 0 still asks
  // for one element, so null is not mistaken for "empty".
  if (element_bytes != 0 && count > SIZE_MAX / element_bytes) return nullptr;
  return std::calloc(count ? count : 1, element_bytes);
}

// A short read returns TREMORA_OK with the whole elements in *complete. Only the element after
// them is cleared, so the rest of data must be zeroed beforehand.
int read_samples(FILE* stream, void* data, size_t element_bytes, size_t count,
                 size_t* complete, seis_read_report* report) {
  *complete = 0;
  if (count == 0) return TREMORA_OK;
  errno = 0;
  const size_t got = std::fread(data, element_bytes, count, stream);
  *complete = got;
  if (got == count) return TREMORA_OK;
  if (std::ferror(stream)) {
    report->sys_errno = errno;
    return TREMORA_ERR_READ;
  }
  // fread may have stored the bytes of an incomplete last element.
  std::memset(static_cast<unsigned char*>(data) + got * element_bytes, 0, element_bytes);
  return TREMORA_OK;
}

// Stops at the first blank or NUL, so "AB C" gives "AB" and a leading blank gives an empty name.
void copy_name(char (&name)[7], const char* field, size_t field_width) {
  const size_t limit = field_width < 6 ? field_width : 6;
  size_t n = 0;
  while (n < limit && field[n] != ' ' && field[n] != '\0') {
    name[n] = field[n];
    ++n;
  }
  name[n] = '\0';
}

void copy_path(char* field, size_t capacity, const char* path) {
  const size_t len = std::strlen(path);
  // Needs a capacity of at least 1; a capacity of 4 keeps "abc" of "abcdef".
  const size_t n = len < capacity - 1 ? len : capacity - 1;
  std::memcpy(field, path, n);
  field[n] = '\0';
}

// Drops the pointers without freeing them; whoever owns the buffers must still release them.
void clear_samples(seis_record* rec) {
  rec->samples = nullptr;
  rec->samples_copy = nullptr;
  rec->npts = 0;
}

void byte_swap32_words(void* words, size_t count) {
  unsigned char* p = static_cast<unsigned char*>(words);
  for (size_t i = 0; i < count; ++i, p += 4) {
    uint32_t v;
    // Copying through v lets words have any alignment.
    std::memcpy(&v, p, 4);
    v = byte_swap32(v);
    std::memcpy(p, &v, 4);
  }
}

void fill_record_timing(seis_record* rec, int32_t npts, int16_t year, int16_t jday,
                        int16_t hour, int16_t minute, double sec, double interval,
                        double scale) {
  rec->npts = npts;
  rec->start.year = year;
  rec->start.jday = jday;
  rec->start.hour = hour;
  rec->start.minute = minute;
  rec->start.sec = sec;
  rec->start32.year = year;
  rec->start32.jday = jday;
  rec->start32.hour = hour;
  rec->start32.minute = minute;
  rec->start32.sec = sec;
  rec->t_begin = 0.0;
  rec->delta = static_cast<float>(interval);
  rec->t_end = interval * static_cast<double>(npts);
  rec->reserved = 0.0;
  // Hours as a fraction: 6 h 30 min 36 s gives 6 + 0.5 + 0.01 = 6.51.
  rec->start_hours = static_cast<double>(hour) + static_cast<double>(minute) / 60.0 + sec / 3600.0;
  rec->scale = scale;
  // Samples must be attached after this call, since it resets both pointers.
  rec->samples = nullptr;
  rec->samples_copy = nullptr;
}

}  // namespace tremora
