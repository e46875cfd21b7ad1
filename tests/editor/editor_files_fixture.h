// A scratch folder and an editor on the platform host, for the file tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "editor/code_editor.h"
#include "hal/platform_host.h"

namespace editor_test {

struct FileFixture {
    std::filesystem::path dir;
    std::shared_ptr<ovex::userland::CodeEditor> ed;
    std::uint64_t clock = 100000;

    FileFixture() {
        // Clock ticks go into the folder's name so that fixtures made at different times do not
        // share files.
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        dir = std::filesystem::temp_directory_path() / ("velth-editor-" + std::to_string(stamp));
        std::filesystem::create_directories(dir);
        ed = ovex::userland::make_code_editor({&ovex::hal::platform_host(), dir.generic_string(), false});
        // The lambda points into this object, so a fixture must not be copied or moved.
        ed->now_ms = [this] { return clock; };
    }
    ~FileFixture() {
        std::error_code ec;
        // The error_code form does not throw when removal fails; an exception leaving a destructor
        // would end the whole test run.
        std::filesystem::remove_all(dir, ec);
    }
    std::string path(const std::string& name) const { return (dir / name).generic_string(); }
    void put(const std::string& name, const std::string& bytes) const {
        // The unnamed stream closes at the end of this statement, so the bytes are written before
        // put returns. Binary mode keeps "\r\n" and "\n" as given on every platform.
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    std::string get(const std::string& name) const {
        std::ifstream in(dir / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

}  // namespace editor_test
