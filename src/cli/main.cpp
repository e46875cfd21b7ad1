// Entry point of the executable. The full tool (subcommands, the pack) grows
// here; until then it answers version and refuses everything else plainly.
#include <cstdio>
#include <cstring>

#include "hal/entry.h"

namespace {

int tool_main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "version") == 0 || std::strcmp(argv[1], "--version") == 0)) {
        std::printf("velth 0.1.0\n");
        return 0;
    }
    std::fprintf(stderr, "velth: this build only answers 'velth version' so far\n");
    return 1;
}

}  // namespace

VELTH_MAIN(tool_main)
