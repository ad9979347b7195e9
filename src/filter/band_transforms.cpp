#include "tremora.h"
