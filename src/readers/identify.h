// Which format a file's first bytes show, and why they are not the format
// asked for: the one rule read_seis, the file index and the probes share.
// Internal to the library.
#ifndef TREMORA_READERS_IDENTIFY_H
#define TREMORA_READERS_IDENTIFY_H

#include <cstddef>
#include <cstdint>

#include "readers/segy_standard.h"
#include "readers/su_layout.h"

namespace tremora {

enum file_format { file_none, file_mseed, file_sac, file_su, file_segy };
enum file_compression { compression_none, compression_gzip, compression_bzip2, compression_xz };

constexpr size_t identity_text_bytes = 1024;

struct file_identity {
  file_format format;            // the format to read, file_none when refused
  file_compression compression;  // content to decompress and identify again
  bool mseed3;                   // miniSEED whose first record is version 3
  bool segy_standard;            // SEG-Y with reel headers
  bool su_fits;                  // SEG-Y whose bytes are also one Seismic Unix trace
  char message[identity_text_bytes];  // "" or the refusal, naming the file
};

// head: the file's first head_bytes bytes; file_bytes its size (-1 when
// not known).  asked: the format the caller names, file_none to detect
// it.  inner: the bytes are the content of a compressed file.  name: the
// file as the user gave it, for the message.
file_identity identify_file(const unsigned char* head, size_t head_bytes, int64_t file_bytes,
                            file_format asked, bool inner, const char* name);

// The format the bytes show, file_none when none.
file_format detect_file_format(const unsigned char* head, size_t head_bytes, int64_t file_bytes);

file_compression compression_of(const unsigned char* head, size_t head_bytes);
const char* compression_name(file_compression c);
const char* format_key(file_format f);
// The format of a key ("mseed", "sac", "su", "segy"); false for any other.
bool format_of_key(const char* key, file_format* f);

// Why the bytes are no Seismic Unix trace / no standard SEG-Y file that is
// read, in the words of read_seis ("" when they are).
void su_reason_text(char* buf, size_t size, const su_layout& l);
void segy_std_reason_text(char* buf, size_t size, const segy_std_layout& l);

}  // namespace tremora

#endif
