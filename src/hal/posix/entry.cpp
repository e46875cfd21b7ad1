#include "hal/entry.h"

namespace ovex::hal {
int run_main(MainFn fn, int argc, char** argv) { return fn(argc, argv); }
}  // namespace ovex::hal
