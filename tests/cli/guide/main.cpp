// The guide's tests, and the writer of docs/builtins.md that
// tools/gen-builtins-index runs: `tests_cli_guide --write-builtins-index FILE`.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "builtins_index.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-builtins-index") == 0) {
        std::string text, error;
        std::vector<std::string> problems;
        if (!velth_guide::builtins_index(text, error, problems)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        std::ofstream out(argv[2], std::ios::binary);
        out << text;
        out.close();
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", argv[2]);
            return 1;
        }
        // Written all the same, so that one family's gaps do not hold back
        // the rest; the guide's test fails until they are filled.
        for (const std::string& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
        if (!problems.empty()) {
            std::fprintf(stderr, "wrote %s with %zu problems in docs/builtins/\n", argv[2], problems.size());
            return 1;
        }
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
