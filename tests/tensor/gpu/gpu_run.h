// Runs the program against the stand-in driver libraries, one child process
// per environment, and reads back what the stand-in recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/oracle.h"
#include "support/run_process.h"

// The stand-in libraries are built for Linux only; elsewhere these tests skip.
#ifndef FAKE_CUDA_DIR
#define FAKE_CUDA_DIR ""
#define FAKE_NVRTC_DIR ""
#endif

namespace gpu_test {

// Which compiler library the child finds next to the stand-in driver.
enum class Compiler { none, fake, toolkit };

// Where a compute toolkit's programs and libraries are: CUDA_HOME, the
// vendor's /usr/local/cuda, Debian's packages (programs in /usr/bin,
// libraries in the multiarch folder), or the copy tools/install-cuda-toolkit
// unpacks into the build folder on a machine that has none of those.
struct Toolkit {
    std::string bin, lib;  // lib holds libnvrtc.so, and stubs/libcuda.so
    std::string where;     // for the message when there is none
};

inline bool holds_toolkit(const Toolkit& t) {
    return std::filesystem::exists(t.lib + "/libnvrtc.so") && std::filesystem::exists(t.bin + "/nvcc");
}

inline Toolkit vendor_layout(const std::string& home) { return {home + "/bin", home + "/lib64", home}; }

inline const Toolkit& toolkit() {
    static const Toolkit found = [] {
        const char* home = std::getenv("CUDA_HOME");
        std::vector<Toolkit> places;
        if (home && *home) places.push_back(vendor_layout(home));
        places.push_back(vendor_layout("/usr/local/cuda"));
        places.push_back({"/usr/bin", "/usr/lib/x86_64-linux-gnu", "Debian's nvidia-cuda-toolkit"});
        places.push_back(vendor_layout(std::string(VELTH_SOURCE_DIR) + "/build/cuda-toolkit"));
        for (const auto& t : places)
            if (holds_toolkit(t)) return t;
        std::string where;
        for (const auto& t : places) where += (where.empty() ? "" : ", ") + t.where;
        return Toolkit{"", "", where};
    }();
    return found;
}

inline bool have_toolkit() { return !toolkit().bin.empty(); }

#define NEED_TOOLKIT()                                                                             \
    do {                                                                                           \
        if (!gpu_test::have_toolkit()) {                                                           \
            if (velth_test::peers_required()) FAIL() << "no compute toolkit in " << gpu_test::toolkit().where << " (tools/install-cuda-toolkit)"; \
            GTEST_SKIP() << "needs the compute toolkit (CUDA_HOME)";                               \
        }                                                                                          \
    } while (0)

struct ChildRun {
    int status = -1;
    std::string out, err;
    std::string record;  // the stand-in's record of driver calls
};

using Env = std::vector<std::pair<std::string, std::string>>;

class GpuProcess : public ::testing::Test {
protected:
    void SetUp() override {
        if (velth_test::windows_programs()) GTEST_SKIP() << "the stand-in driver is a Linux library";
        dir = velth_test::temp_path("velth-gpu");
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }
    void put(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    std::string read(const std::string& name) const { return velth_test::slurp(path(name)); }

    // Runs `script` with the stand-in driver (unless `driver` is false) and
    // the chosen compiler library on the library path, and `env` set.
    ChildRun velth(const std::string& script, const Env& env = {}, Compiler compiler = Compiler::fake,
              bool driver = true) {
        put("script.vl", script);
        std::remove(path("record").c_str());
        std::string libs;
        if (driver) libs = FAKE_CUDA_DIR;
        if (compiler == Compiler::fake) libs += std::string(":") + FAKE_NVRTC_DIR;
        if (compiler == Compiler::toolkit) libs += ":" + toolkit().lib;
        std::string cmd = "env -u OVEX_NO_ACCEL -u VELTH_GPU -u VELTH_GPU_DEVICE -u VELTH_CUDA_SOURCE "
                          "-u VELTH_CUDA_DUMP -u VELTH_GPU_PROFILE";
        cmd += " LD_LIBRARY_PATH=" + velth_test::sh_quote(libs);
        cmd += " FAKE_CUDA_LOG=" + velth_test::sh_quote(path("record"));
        for (const auto& [k, v] : env) cmd += " " + k + "=" + velth_test::sh_quote(v);
        cmd += " " + velth_test::sh_quote(VELTH_EXE) + " " + velth_test::sh_quote(path("script.vl"));
        auto r = velth_test::run_shell(cmd);
        return ChildRun{r.status, r.out, r.err, read("record")};
    }

    std::string dir;
};

// The lines of the record that begin with `prefix`.
inline std::vector<std::string> record_lines(const std::string& record, const std::string& prefix) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < record.size()) {
        size_t end = record.find('\n', at);
        if (end == std::string::npos) end = record.size();
        std::string line = record.substr(at, end - at);
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
        at = end + 1;
    }
    return out;
}

}  // namespace gpu_test
