// A folder of the test's own under the system's temporary folder, removed at
// the end even where a test took its permissions away.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "support/unique_name.h"

namespace velth_test {

struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& stem = "velth-test") {
        path = std::filesystem::temp_directory_path() / (stem + "-" + unique_suffix());
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::all, ec);
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string str() const { return path.string(); }
    std::string at(const std::string& name) const { return (path / name).string(); }
    // Writes bytes to a file in the folder and gives its path.
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string p = at(name);
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
};

}  // namespace velth_test
