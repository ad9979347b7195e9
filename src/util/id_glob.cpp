#include "util/id_glob.h"

namespace tremora_util {

bool id_glob(const char* pattern, const char* text) {
  // Iterative, with one backtrack point: linear for these short ids.  ASCII
  // letters match either case: SEED ids are upper case, users type either.
  const auto fold = [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*text) {
    if (*pattern == '*') {
      star = pattern++;
      resume = text;
    } else if (*pattern == '?' || fold(*pattern) == fold(*text)) {
      ++pattern;
      ++text;
    } else if (star) {
      pattern = star + 1;
      text = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

}  // namespace tremora_util
