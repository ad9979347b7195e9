// Library identity: lets a program that loads the shared library check
// which version it got.
#include "tremora.h"

extern "C" const char* tremora_version(void) { return TREMORA_VERSION; }
