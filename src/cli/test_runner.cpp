// `velth test`: runs the tests that *_test.vl files register, each file in
// its own Vm, and reports one line per test and the totals.
#include <algorithm>
#include <cstdio>

#include "cli/host_files.h"
#include "cli/tool.h"
#include "core/compiler/compile.h"
#include "core/native_fs.h"
#include "core/vm/vm.h"
#include "hal/folder_files.h"

namespace velth_cli {

namespace velth = ovex::userland::velth;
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

void collect_test_files(const std::string& path, std::vector<std::string>& list, std::vector<std::string>& unlisted) {
    if (ovex::hal::path_facts(path).kind != ovex::hal::PathKind::folder) {
        list.push_back(path);
        return;
    }
    files_below(path, is_test_file_name, list, unlisted);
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
    std::vector<std::string> files, unlisted;
    if (words.empty()) collect_test_files(".", files, unlisted);
    for (const auto& w : words) collect_test_files(w, files, unlisted);
    // Part by part, as paths compare.
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        return velth::native_fs::to_path(a) < velth::native_fs::to_path(b);
    });
    // A folder that cannot be listed is a failure, never a folder without tests.
    for (const auto& u : unlisted) tool_print(stderr, "velth test: cannot list %s\n", u.c_str());
    if (files.empty()) {
        if (unlisted.empty()) tool_print(stderr, "velth test: no *_test.vl files found\n");
        return 1;
    }
    long passed = 0, failed = static_cast<long>(unlisted.size());
    for (const auto& file : files) {
        const std::string name = velth::native_fs::from_path(velth::native_fs::to_path(file).lexically_normal());
        tool_print(stdout, "%s\n", name.c_str());
        std::fflush(stdout);
        std::string source;
        if (!read_whole_file(file, source)) {
            tool_print(stdout, "  FAIL cannot read the file\n");
            failed++;
            continue;
        }
        velth::CompileResult compiled = velth::compile(source, name, false);
        if (!compiled.fn || !compiled.errors.empty()) {
            for (const auto& e : compiled.errors)
                tool_print(stdout, "  FAIL %s:%d: %s\n", name.c_str(), e.line, e.message.c_str());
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
                tool_print(stdout, "  FAIL the file stopped before its tests ran: %s:%d: %s\n", name.c_str(),
                           result.line, result.error.c_str());
                failed++;
            } else if (registry.empty()) {
                tool_print(stdout, "  (no tests registered)\n");
            } else {
                for (const auto& t : registry) {
                    std::string err;
                    vm.call(t.fn, {}, err);
                    std::fflush(stdout);
                    if (!err.empty()) {
                        tool_print(stdout, "  FAIL %s: %s\n", t.name.c_str(), err.c_str());
                        failed++;
                    } else {
                        tool_print(stdout, "  ok   %s\n", t.name.c_str());
                        passed++;
                    }
                }
            }
            test_registry = nullptr;
            registry.clear();  // the test functions go before their Vm does
        }
    }
    tool_print(stdout, "%ld passed, %ld failed\n", passed, failed);
    std::fflush(stdout);
    return static_cast<int>(std::min<long>(failed, 255));
}

}  // namespace velth_cli
