// Shared helpers of the system-family tests: evaluate an expression to a
// comparable text, call one builtin directly, and a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "stdlib/system_builtins.h"
#include "support/script.h"

namespace sys2_test {

using ovex::userland::velth::Value;

// The result's repr, or "error: " and the message.
inline std::string outcome(velth_test::ScriptVm& s, const std::string& source) {
    auto r = s.run(source, "<test>", true);
    if (!r.ok) return "error: " + r.error;
    return r.value.repr();
}

struct Case {
    const char* source;
    const char* expected;  // a repr, or "error: " and the message
};

template <size_t N>
void expect_cases(velth_test::ScriptVm& s, const Case (&cases)[N]) {
    for (const Case& c : cases) EXPECT_EQ(outcome(s, c.source), c.expected) << c.source;
}

template <size_t N>
void expect_cases(const Case (&cases)[N]) {
    velth_test::ScriptVm s;
    expect_cases(s, cases);
}

// Calls the builtin registered under `name`; err holds any failure.
inline Value call(velth_test::ScriptVm& s, const std::string& name, std::vector<Value> args, std::string& err) {
    err.clear();
    Value* fn = s.vm->get_global(name);
    if (!fn) {
        err = "no builtin " + name;
        return Value{};
    }
    return s.vm->call(*fn, args, err);
}

inline std::string hex_of(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

// A fresh folder under the system's temporary folder, removed afterwards.
// Paths handed to scripts use "/" on every system.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        std::mt19937_64 rng(rd());
        path_ = std::filesystem::temp_directory_path() / ("velth-sys2-" + std::to_string(rng()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path() const { return path_.generic_string(); }
    std::string at(const std::string& rel) const { return path() + "/" + rel; }
    void write(const std::string& rel, const std::string& content) const {
        std::filesystem::path p = path_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    void mkdir(const std::string& rel) const { std::filesystem::create_directories(path_ / rel); }
    std::string read(const std::string& rel) const {
        std::ifstream f(path_ / rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path path_;
};

}  // namespace sys2_test
