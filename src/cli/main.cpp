// Entry point of the executable: a packed program, or the language's tool.
#include "cli/tool.h"
#include "hal/entry.h"

VELTH_MAIN(velth_cli::tool_main)
