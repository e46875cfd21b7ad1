#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/oracle.h"
#include "support/script.h"
#include "sys/plugins.h"
#include "oracle.h"

namespace {

using velth_test::ScriptRun;

struct Built {
    std::string plugin, refusing, no_entry;
};

// Builds the fixture libraries once with the system's C compiler; empty
// paths when there is none.
const Built& built() {
    static const Built libs = [] {
        Built b;
        const std::string dir = velth_test::temp_path("velth-plugins");
        std::filesystem::create_directories(dir);
        const std::string data = std::string(VELTH_TEST_DATA) + "/sys/";
        const std::string cc = "cc -shared -fPIC -O1 -I '" + std::string(VELTH_SOURCE_DIR) + "/include' ";
        auto make = [&](const std::string& out, const std::string& flags, const std::string& source) {
            const std::string path = dir + "/" + out;
            return velth_test::run_oracle(cc + flags + " -o '" + path + "' '" + data + source + "'") ? path : "";
        };
        b.plugin = make("fixture.so", "", "plugin_fixture.c");
        b.refusing = make("refusing.so", "-DREFUSE", "plugin_fixture.c");
        b.no_entry = make("no_entry.so", "", "plugin_no_entry.c");
        return b;
    }();
    return libs;
}

#define REQUIRE_FIXTURES()                                                      \
    if (built().plugin.empty() || built().refusing.empty() || built().no_entry.empty()) \
    VELTH_PEER_MISSING("gcc") << "no C compiler to build the fixture plug-ins"

namespace velth = ovex::userland::velth;

// Bytes from a string's bytes, for handing bytes to plug-in functions.
velth::Value test_bytes(velth::Vm&, std::vector<velth::Value>& args, std::string&) {
    const std::string& s = args[0].as_string();
    return velth::make_bytes(std::vector<std::uint8_t>(s.begin(), s.end()));
}

ScriptRun run(velth_test::ScriptVm& s, const std::string& src) {
    velth::install_plugin_builtins(*s.vm);
    s.vm->register_native("test_bytes", 1, 1, test_bytes);
    return s.run(src);
}

TEST(PluginApi, TableShape) {
    const velth_plugin_api& api = ovex::userland::velth::plugin_api();
    EXPECT_EQ(api.version, 1u);
    EXPECT_EQ(api.size, 152u);
    EXPECT_NE(api.define, nullptr);
    EXPECT_NE(api.arg_count, nullptr);
}

TEST(Plugins, LoadErrors) {
    velth_test::ScriptVm s;
    auto r = run(s, "load_plugin(5)\n");
    EXPECT_EQ(r.error, "load_plugin() wants a path");
    r = run(s, "load_plugin(\"/no/such/dir/velth_plugin.so\")\n");
    EXPECT_EQ(r.error.rfind("load_plugin(\"/no/such/dir/velth_plugin.so\"): cannot open the library (error ", 0), 0u)
        << r.error;
    EXPECT_EQ(r.error.back(), ')');
}

TEST(PluginOracle, DefinesAndCallsFunctions) {
    REQUIRE_FIXTURES();
    velth_test::ScriptVm s;
    auto r = run(s, "print(load_plugin(\"" + built().plugin + "\"))\nprint(add(2, 40), mul(1.5, 4), add(true, 2.9))\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(),
              "[\"add\", \"mul\", \"probe\", \"list_probe\", \"echo\", \"fail_empty\", \"fail_text\", \"later\", "
              "\"nothing\"]\n42 6.0 3\n");
    // The globals are the Vm's own: arity is checked by the Vm.
    r = s.run("add(1)\n");
    EXPECT_FALSE(r.ok);
    // Loading again runs the entry point again.
    r = s.run("print(len(load_plugin(\"" + built().plugin + "\")))\n");
    EXPECT_EQ(r.out(), "9\n");
}

TEST(PluginOracle, ArgumentServices) {
    REQUIRE_FIXTURES();
    velth_test::ScriptVm s;
    ASSERT_TRUE(run(s, "load_plugin(\"" + built().plugin + "\")\n").ok);
    struct Case {
        const char* call;
        const char* printed;
    } cases[] = {
        // bool: arg_int 1, arg_real 0.0; a real is truncated toward zero; a
        // real past the int64 range gives the smallest int64.
        {"probe(true, false, nil)", "1:1:0 1:0:0 0:0:0 end:0 neg:0"},
        // A literal such as -2.9 is a decimal: an "other" kind, converted all the same.
        {"probe(7, -2.9, 1e300, -2.75e0)", "2:7:7 8:-2:-2.9 3:-9223372036854775808:1e+300 3:-2:-2.75 end:0 neg:0"},
        {"probe(\"s\", test_bytes(\"ab\"), [1], {a: 1}, probe)", "4:0:0 5:0:0 6:0:0 7:0:0 8:0:0 end:0 neg:0"},
        {"probe()", "end:0 neg:0"},
        // List elements: a bool element gives 0; past the end and a non-list give 0.
        {"list_probe([true, 3, 2.5, 1.5e1, \"x\", nil], 1)",
         "1:0:0 2:3:3 8:2:2.5 3:15:15 4:0:0 0:0:0 0:0:0 len:6 notlist:0"},
        {"list_probe([], [9])", "0:0:0 len:0 notlist:2"},
        {"echo(\"h\\u00e9llo\")", "h\xC3\xA9llo"},
        {"echo(test_bytes(\"a\\u0000b\")) == test_bytes(\"a\\u0000b\")", "true"},
        {"echo(12) == \"\"", "true"},
        {"later(0)", "false"},
        {"later(3)", "true"},
        {"nothing()", "nil"},
    };
    for (const auto& c : cases) {
        auto r = s.run(std::string("print(") + c.call + ")\n");
        ASSERT_TRUE(r.ok) << c.call << ": " << r.error;
        EXPECT_EQ(r.out(), std::string(c.printed) + "\n") << c.call;
    }
}

TEST(PluginOracle, ErrorsFromFunctions) {
    REQUIRE_FIXTURES();
    velth_test::ScriptVm s;
    ASSERT_TRUE(run(s, "load_plugin(\"" + built().plugin + "\")\n").ok);
    EXPECT_EQ(s.run("fail_empty()\n").error, "fail_empty(): plugin error");
    EXPECT_EQ(s.run("fail_text()\n").error, "fail_text(): bad input");
    // ghost was refused, so it is no global.
    EXPECT_FALSE(s.run("ghost()\n").ok);
}

TEST(PluginOracle, RefusedAndMissingEntry) {
    REQUIRE_FIXTURES();
    velth_test::ScriptVm s;
    auto r = run(s, "load_plugin(\"" + built().refusing + "\")\n");
    EXPECT_EQ(r.error, "load_plugin(\"" + built().refusing + "\"): the plugin refused to load (returned -2)");
    // What it defined before refusing stays callable.
    r = s.run("print(early(20, 22))\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "42\n");
    r = s.run("load_plugin(\"" + built().no_entry + "\")\n");
    EXPECT_EQ(r.error, "load_plugin(\"" + built().no_entry +
                           "\"): the library has no velth_plugin_init (see include/velth_plugin)");
}

TEST(PluginOracle, BareNameIsNotSearched) {
    REQUIRE_FIXTURES();
    // A name without a folder is taken in the current folder only, so a
    // library elsewhere on the loader's path is never picked up.
    velth_test::ScriptVm s;
    auto r = run(s, "load_plugin(\"libc.so.6\")\n");
    EXPECT_EQ(r.error.rfind("load_plugin(\"libc.so.6\"): cannot open the library (error ", 0), 0u) << r.error;
}

}  // namespace
