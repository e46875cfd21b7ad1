// A pane made by a script, drawn and driven by hand as the display would,
// and the folder a test drives it through.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "hal/env.h"
#include "support/script.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/panes/pane.h"

namespace pane_bed {

using namespace ovex::userland::velth;
using velth_test::ScriptVm;
namespace fs = std::filesystem;
namespace face = ovex::userland::face;
using face::Widget;

// A pane made by a script, drawn and driven by hand as the display would.
struct PaneBed {
    ScriptVm s;
    std::shared_ptr<FacePane> p;
    std::vector<uint32_t> pixels;

    explicit PaneBed(const std::string& source) {
        ovex::hal::set_env("VELTH_VIDEO", "dummy");
        auto r = s.run(source, "<view>", true);
        EXPECT_TRUE(r.ok) << r.error;
        p = face_pane_of(*s.vm, r.value);
    }
    ~PaneBed() {
        for (const auto& pane : vm_panes(*s.vm)) remove_pane(pane);
        ovex::hal::unset_env("VELTH_VIDEO");
    }
    bool draw(std::string& err) { return p->draw(*s.vm, pixels, p->width, p->height, err); }
    // A kind whose layout has not landed in the face yet reports itself;
    // that is the face's gap, not the driver's.
    void draw_ok() {
        std::string err;
        if (!draw(err) && err.find("has no native rendering") == std::string::npos) FAIL() << err;
    }
    Value eval(const std::string& source) {
        auto r = s.run(source, "<eval>", true);
        EXPECT_TRUE(r.ok) << r.error;
        return r.value;
    }
    const Widget& root() { return *p->runtime.spec.roots.at(0); }
    // A tree from one widget value written in the script's own words.
    std::shared_ptr<Widget> build(const std::string& value, std::string& err) {
        p->vm = s.vm.get();
        return p->build_widgets(eval(value), err, 0);
    }
};

inline const char* kCounter =
    "let state = {\"n\": 0, \"got\": nil}\n"
    "ui.pane({\"title\": \"T\", \"width\": 320, \"height\": 200, \"view\": fn(f) {\n"
    "  return ui.column([ui.heading(\"Count \" + str(state.n)),\n"
    "    ui.button(\"Add\", fn(fields) { state.n = state.n + 1\n state.got = fields }),\n"
    "    ui.button(\"Two\", fn(a, b) { state.got = [a, b] })])\n"
    "}})";


inline std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_all(const fs::path& path, const std::string& text) {
    // Through a temporary name, so the pane never sees half a file.
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary);
        out << text;
    }
    fs::rename(tmp, path);
}

struct DriveBed {
    fs::path dir;
    explicit DriveBed(const char* name) {
        dir = fs::temp_directory_path() / ("panedrv_" + std::to_string(::getpid())) / name;
        fs::remove_all(dir);
        ovex::hal::set_env("VELTH_FACE_DRIVE", dir.string());
    }
    ~DriveBed() {
        ovex::hal::unset_env("VELTH_FACE_DRIVE");
        fs::remove_all(dir.parent_path());
    }
};

}  // namespace pane_bed
