// The one matcher of trace ids against read_seis's and seis_select's
// patterns, the same whichever format or object the ids come from.
// Internal to the library.
#ifndef TREMORA_UTIL_ID_GLOB_H
#define TREMORA_UTIL_ID_GLOB_H

namespace tremora_util {

// Glob match of "*" and "?" over a whole string, ASCII letters of either case alike.
bool id_glob(const char* pattern, const char* text);

}  // namespace tremora_util

#endif
