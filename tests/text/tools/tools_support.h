// Calls of the text-tool builtins through the globals the core registrar
// installs, with results shown as their script repr.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/vm/vm.h"
#include "support/script.h"

namespace tooltest {

using namespace ovex::userland::velth;

inline Value S(const std::string& s) { return make_string(s); }
inline Value I(int64_t i) { return make_int(i); }
inline Value R(double r) { return make_real(r); }
inline Value L(std::vector<Value> items) { return make_list(std::move(items)); }
inline Value M(std::vector<std::pair<std::string, Value>> entries) {
    auto m = new_map();
    for (auto& [k, v] : entries) m->set(k, v);
    return make_object_value(ValueTag::Map, m);
}
inline Value SL(std::vector<std::string> items) {
    std::vector<Value> out;
    for (auto& s : items) out.push_back(S(s));
    return L(std::move(out));
}

// One Vm with the whole core library, shared by a test binary.
inline velth_test::ScriptVm& tool_script() {
    static velth_test::ScriptVm svm;
    return svm;
}
inline Vm& tool_vm() { return *tool_script().vm; }

// The value of a script expression, such as a function to call back.
inline Value script_value(const std::string& source) {
    auto r = tool_script().run(source, "<test>", true);
    EXPECT_TRUE(r.ok) << source << ": " << r.error;
    return r.value;
}

// The builtin's result, or nil with `err` filled.
inline Value call(const std::string& name, std::vector<Value> args, std::string& err) {
    Vm& vm = tool_vm();
    Value* g = vm.get_global(name);
    if (!g || !g->native_obj()) {
        err = "missing " + name;
        return make_nil();
    }
    err.clear();
    Value r = g->native_obj()->fn(vm, args, err);
    if (!err.empty()) {
        EXPECT_TRUE(r.is_nil()) << name << " failed but returned a value";
    }
    return r;
}

// The result's repr, or "error: " and the message.
inline std::string show(const std::string& name, std::vector<Value> args) {
    std::string err;
    Value r = call(name, std::move(args), err);
    if (!err.empty()) return "error: " + err;
    return r.repr();
}

// Lower-case hexadecimal of the bytes.
inline std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

inline std::string read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A real corpus: the copyright files of the installed packages, sorted.
inline std::vector<std::string> copyright_files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/doc", ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->path().filename() == "copyright" && it->is_regular_file(ec)) out.push_back(it->path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tooltest
