// The old name of stdlib/remote_file_hooks.h, kept only while files owned
// elsewhere still include it.
#pragma once

#include "stdlib/remote_file_hooks.h"
