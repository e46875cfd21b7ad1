// Folders and files the listing and transfer tests make and check.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace files_test {

namespace fs = std::filesystem;

// The oracle that lists a folder as the machine's listing should.
inline const std::string kScandir =
    std::string("/usr/bin/python3 ") + VELTH_SOURCE_DIR + "/tests/vistarune/files/scandir_listing.py ";

using TempDir = velth_test::TempDir;

inline void touch(const fs::path& p, size_t size = 0) {
    std::ofstream f(p, std::ios::binary);
    f << std::string(size, 'x');
}

inline void write_file(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

inline std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Whether no half-received file (.part) is left anywhere under `root`.
inline bool no_part_files(const fs::path& root) {
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.path().extension() == ".part") return false;
    return true;
}

}  // namespace files_test
