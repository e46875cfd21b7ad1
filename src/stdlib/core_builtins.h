// The old name of stdlib_builtins.h, kept for the files that still include
// it; it goes once they include stdlib_builtins.h.
#pragma once

#include "stdlib/stdlib_builtins.h"
