// A fresh folder per test, reached through the platform host, and bundle
// builders for the app host's tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "apphost/bundle.h"
#include "hal/platform_host.h"

namespace apphost_test {

class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir = (std::filesystem::temp_directory_path() / ("velth-apphost-" + std::to_string(rd()))).generic_string();
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string path(const std::string& rel) const { return dir + "/" + rel; }
    void put(const std::string& rel, const std::string& content) const {
        std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
        std::ofstream(path(rel), std::ios::binary) << content;
    }
    std::string slurp(const std::string& rel) const {
        std::ifstream f(path(rel), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    ovex::hal::PlatformHost& host = ovex::hal::platform_host();
    std::string dir;
};

inline ovex::apps::Bundle bundle_of(std::map<std::string, std::string> files, std::string name = "demo") {
    ovex::apps::Bundle b;
    b.name = std::move(name);
    b.files = std::move(files);
    ovex::apps::bundle_version(b);
    return b;
}

// stem + number; the plain "x" + std::to_string(i) trips a false
// -Wrestrict in GCC 12 at -O3.
inline std::string numbered(const char* stem, std::size_t i) {
    std::string s(stem);
    s += std::to_string(i);
    return s;
}

}  // namespace apphost_test
