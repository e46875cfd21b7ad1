// The old name of pure_builtin_names.h, kept for the files that still
// include it; it goes once they include pure_builtin_names.h.
#pragma once

#include "stdlib/pure_builtin_names.h"
