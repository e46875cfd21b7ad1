// A scratch settings folder per test, removed afterwards, and small file
// helpers for the settings tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "hal/settings_folder.h"
#include "support/oracle.h"

namespace settings_test {

inline std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_all(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class Folder : public ::testing::Test {
  protected:
    void SetUp() override {
        base = velth_test::temp_path("velth-settings");
        std::filesystem::create_directories(base);
        dir = base + "/conf";
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }
    // Joined as the store joins it.
    std::string conf() const { return in(dir, "remote.conf"); }
    static std::string in(const std::string& folder, const std::string& name) {
        return folder + ovex::hal::settings_separator() + name;
    }
    void put(const std::string& text) {
        std::filesystem::create_directories(dir);
        write_all(conf(), text);
    }
    std::string base, dir;
};

// A well-formed key line's digits.
inline const std::string kKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f000112233445566778899aabbccddeeff";

}  // namespace settings_test
