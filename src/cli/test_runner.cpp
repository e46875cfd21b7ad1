// `velth test`: runs the tests that *_test.vl files register, each file in
// its own Vm, and reports one line per test and the totals.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cli/tool.h"
#include "core/compiler/compile.h"
#include "core/native_fs.h"
#include "core/vm/vm.h"

namespace velth_cli {

namespace velth = ovex::userland::velth;
namespace fs = std::filesystem;
using velth::make_nil;
using velth::Value;

namespace {

struct TestCase {
    std::string name;
    Value fn;
};

std::vector<TestCase>* test_registry = nullptr;

std::string suffix(const std::vector<Value>& args, size_t at) {
    return args.size() > at ? " (" + args[at].to_text() + ")" : "";
}

Value bi_test(velth::Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != velth::ValueTag::String) {
        err = std::string("test() wants a name, got a ") + velth::type_name(args[0].tag);
        return make_nil();
    }
    if (args[1].tag != velth::ValueTag::Fn) {
        err = std::string("test() wants a function, got a ") + velth::type_name(args[1].tag);
        return make_nil();
    }
    if (test_registry) test_registry->push_back({args[0].as_string(), args[1]});
    return make_nil();
}

Value bi_expect(velth::Vm&, std::vector<Value>& args, std::string& err) {
    if (!velth::truthy(args[0])) err = "expected true, got " + args[0].repr() + suffix(args, 1);
    return make_nil();
}

Value bi_expect_eq(velth::Vm&, std::vector<Value>& args, std::string& err) {
    if (!args[0].equals(args[1]))
        err = "expected " + args[1].repr() + ", got " + args[0].repr() + suffix(args, 2);
    return make_nil();
}

Value bi_expect_error(velth::Vm& vm, std::vector<Value>& args, std::string& err) {
    std::string call_err;
    vm.call(args[0], {}, call_err);
    if (call_err.empty()) {
        err = "expected an error, but the function returned";
    } else if (args.size() > 1 && call_err.find(args[1].to_text()) == std::string::npos) {
        err = "expected an error containing " + args[1].repr() + ", got: " + call_err;
    }
    return make_nil();
}

bool is_test_file_name(const std::string& name) { return name.size() > 8 && ends_with_name_part(name, "_test.vl"); }

void collect_test_files(const std::string& path, std::vector<fs::path>& list) {
    fs::path p = velth::native_fs::to_path(path);
    std::error_code ec;
    if (!fs::is_directory(p, ec)) {
        list.push_back(p);
        return;
    }
    fs::recursive_directory_iterator it(p, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        if (it->is_regular_file(kind_ec) && is_test_file_name(velth::native_fs::from_path(it->path().filename())))
            list.push_back(it->path());
    }
}

bool read_file_wide(const fs::path& path, std::string& out) {
    return read_whole_file(velth::native_fs::from_path(path), out);
}

}  // namespace

void register_test_builtins(velth::Vm& vm) {
    vm.register_native("test", 2, 2, bi_test);
    vm.register_native("expect", 1, 2, bi_expect);
    vm.register_native("expect_eq", 2, 3, bi_expect_eq);
    vm.register_native("expect_error", 1, 2, bi_expect_error);
}

int test_command(const Words& words, const ToolOptions& options) {
    if (std::find(words.begin(), words.end(), "--help") != words.end()) {
        print_command_usage("test", stdout);
        return 0;
    }
    std::vector<fs::path> files;
    if (words.empty()) collect_test_files(".", files);
    for (const auto& w : words) collect_test_files(w, files);
    std::sort(files.begin(), files.end());  // part by part, as paths compare
    if (files.empty()) {
        std::fprintf(stderr, "velth test: no *_test.vl files found\n");
        return 1;
    }
    long passed = 0, failed = 0;
    for (const auto& file : files) {
        const std::string name = velth::native_fs::from_path(file.lexically_normal());
        std::printf("%s\n", name.c_str());
        std::fflush(stdout);
        std::string source;
        if (!read_file_wide(file, source)) {
            std::printf("  FAIL cannot read the file\n");
            failed++;
            continue;
        }
        velth::CompileResult compiled = velth::compile(source, name, false);
        if (!compiled.fn || !compiled.errors.empty()) {
            for (const auto& e : compiled.errors)
                std::printf("  FAIL %s:%d: %s\n", name.c_str(), e.line, e.message.c_str());
            failed++;
            continue;
        }
        std::vector<TestCase> registry;
        test_registry = &registry;
        {
            velth::Vm vm;
            // Tests the user does not trust are as restricted as under run.
            ToolOptions test_options;
            test_options.restricted = options.restricted;
            setup_tool_vm(vm, test_options, {});
            // module_file() names the test file, so a test can find files
            // beside it from any working folder.
            vm.module_path = name;
            register_test_builtins(vm);
            velth::RunResult result = vm.run(compiled);
            std::fflush(stdout);
            if (!result.ok) {
                std::printf("  FAIL the file stopped before its tests ran: %s:%d: %s\n", name.c_str(), result.line,
                            result.error.c_str());
                failed++;
            } else if (registry.empty()) {
                std::printf("  (no tests registered)\n");
            } else {
                for (const auto& t : registry) {
                    std::string err;
                    vm.call(t.fn, {}, err);
                    std::fflush(stdout);
                    if (!err.empty()) {
                        std::printf("  FAIL %s: %s\n", t.name.c_str(), err.c_str());
                        failed++;
                    } else {
                        std::printf("  ok   %s\n", t.name.c_str());
                        passed++;
                    }
                }
            }
            test_registry = nullptr;
            registry.clear();  // the test functions go before their Vm does
        }
    }
    std::printf("%ld passed, %ld failed\n", passed, failed);
    std::fflush(stdout);
    return static_cast<int>(std::min<long>(failed, 255));
}

}  // namespace velth_cli
