#include <gtest/gtest.h>

#include "hal/self.h"
#include "support/script.h"
#include "sys/exec_builtins.h"
#include "sys/system_info.h"

namespace {

velth_test::ScriptRun run_exec(const std::string& src, bool allowed = true) {
    velth_test::ScriptVm s;
    ovex::userland::velth::install_exec_builtins(*s.vm);
    s.vm->may_run_processes = allowed ? 1 : 0;
    return s.run(src);
}

}  // namespace

TEST(ExecProcess, ResultsAndErrors) {
    auto r = run_exec(
        "print(exec([\"sh\", \"-c\", \"printf 'a\\\\r\\\\nb\\\\r\\\\n'; exit 3\"]))\n"
        "print(sys_exec(\"echo hi there\"))\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "{ok: false, code: 3, output: \"a\\nb\\n\"}\n{ok: true, code: 0, output: \"hi there\\n\"}\n");
    struct Case {
        const char* src;
        const char* error_starts;
    } cases[] = {
        {"exec([])", "exec() wants the program to run"},
        {"exec([\"ls\", 1])", "exec() wants a list of strings, found a int"},
        {"exec(\"ls\")", "exec() wants a list, got a string"},
        {"sys_exec([\"ls\"])", "sys_exec() wants a string, got a list"},
        {"exec([\"no-such-program-velth\"])", "exec(): no-such-program-velth"},
    };
    for (const auto& c : cases) {
        auto e = run_exec(c.src);
        EXPECT_FALSE(e.ok) << c.src;
        EXPECT_EQ(e.error.rfind(c.error_starts, 0), 0u) << c.src << ": " << e.error;
    }
    // A Vm that may not run programs refuses both.
    EXPECT_EQ(run_exec("exec([\"true\"])", false).error, "exec(): this host does not allow running programs");
    EXPECT_EQ(run_exec("sys_exec(\"true\")", false).error, "sys_exec(): this host does not allow running programs");
}

TEST(SystemInfo, SysAndArgs) {
    velth_test::ScriptVm s;
    ovex::userland::velth::set_system_info(*s.vm, "0.1.0");
    ovex::userland::velth::set_args(*s.vm, {"a", "b c"});
    auto r = s.run("print(args)\nprint(sys.version, sys.cpus >= 1, sys.memory >= 0, type(sys.host), sys.os == \"\" )\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "[\"a\", \"b c\"]\n0.1.0 true true string false\n");
    EXPECT_EQ(ovex::hal::tool_data_folder().empty(), false);
}
