#include "vistarune/builtins/remote_builtins.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/decimal/decimal.h"
#include "hal/env.h"
#include "hal/platform_host.h"
#include "support/oracle.h"
#include "support/script.h"

using namespace ovex::vistarune;
namespace velth = ovex::userland::velth;

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct RemoteVm : velth_test::ScriptVm {
    RemoteVm() { register_remote_builtins(*vm); }
};

class RemoteFolder : public ::testing::Test {
  protected:
    void SetUp() override { dir = velth_test::temp_path("velth-remote"); }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
};

velth::Value map_of(std::vector<std::pair<std::string, velth::Value>> entries) {
    return make_result_map(std::move(entries));
}

TEST(RemoteArgs, ReadersTable) {
    using velth::make_bool;
    using velth::make_int;
    using velth::make_nil;
    using velth::make_real;
    using velth::make_string;
    struct Mode {
        velth::Value v;
        int mode;
    };
    const std::vector<Mode> modes = {
        {make_string("watch"), 0}, {make_string("WATCH"), 1}, {make_string("shared"), 2},
        {make_string(""), 1},      {make_int(0), 1},          {make_nil(), 0},
        {make_bool(false), 0},     {make_bool(true), 1},      {make_int(2), 1}};
    for (const auto& m : modes) EXPECT_EQ(control_mode_arg(m.v), m.mode) << m.v.repr();

    const velth::Value opts = map_of({{"t", make_string("text")},
                                      {"n", make_int(5)},
                                      {"zero", make_int(0)},
                                      {"nil", make_nil()},
                                      {"f", make_bool(false)}});
    EXPECT_EQ(option_text(opts, "t", "d"), "text");
    EXPECT_EQ(option_text(opts, "n", "d"), "d");
    EXPECT_EQ(option_text(opts, "missing", "d"), "d");
    EXPECT_EQ(option_text(velth::make_list({make_string("t")}), "t", "d"), "d");
    EXPECT_TRUE(option_flag(opts, "zero", false));
    EXPECT_FALSE(option_flag(opts, "nil", true));
    EXPECT_FALSE(option_flag(opts, "f", true));
    EXPECT_TRUE(option_flag(opts, "missing", true));
    EXPECT_FALSE(option_flag(make_string("x"), "zero", false));

    std::vector<velth::Value> args = {
        make_real(2.9),   make_real(-2.9),         make_string("7"),           make_int(-4),
        make_real(1e300), make_real(std::nan("")), velth::decimal_from_int(12)};
    EXPECT_EQ(int_arg_or(args, 0, 99), 2);
    EXPECT_EQ(int_arg_or(args, 1, 99), -2);
    EXPECT_EQ(int_arg_or(args, 2, 99), 99);
    EXPECT_EQ(int_arg_or(args, 3, 99), -4);
    EXPECT_EQ(int_arg_or(args, 4, 99), INT64_MAX);
    EXPECT_EQ(int_arg_or(args, 5, 99), 99);
    EXPECT_EQ(int_arg_or(args, 6, 99), 12);
    EXPECT_EQ(int_arg_or(args, 7, 99), 99);

    std::string err;
    EXPECT_FALSE(want_text_arg(args, 0, "remote_x", err));
    EXPECT_EQ(err, "remote_x() wants text");
    EXPECT_FALSE(want_text_arg(args, 9, "remote_y", err));
    EXPECT_TRUE(want_text_arg(args, 2, "remote_z", err));
}

TEST(RemoteArgs, HandlesAreTakenOnlyOfTheirKind) {
    auto object = std::make_shared<int>(42);
    const velth::Value viewer = velth::make_object_value(
        velth::ValueTag::Handle, std::make_shared<velth::ExternObj>("remote_viewer", object));
    const velth::Value closed = velth::make_object_value(
        velth::ValueTag::Handle, std::make_shared<velth::ExternObj>("remote_viewer", nullptr));
    std::string err;
    EXPECT_EQ(extern_handle_as<int>(viewer, "remote_viewer", "remote_connect", "remote_state", err), object.get());
    EXPECT_EQ(err, "");
    EXPECT_EQ(extern_handle(viewer, "remote_host", "remote_host", "remote_host_state", err), nullptr);
    EXPECT_EQ(err, "remote_host_state() wants what remote_host() gave");
    EXPECT_EQ(extern_handle(velth::make_int(3), "remote_viewer", "remote_connect", "remote_end", err), nullptr);
    EXPECT_EQ(err, "remote_end() wants what remote_connect() gave");
    EXPECT_EQ(extern_handle(closed, "remote_viewer", "remote_connect", "remote_end", err), nullptr);
}

TEST(RemoteArgs, ResultMapsKeepTheFirstPlaceOfARepeatedKey) {
    const velth::Value m =
        map_of({{"b", velth::make_int(1)}, {"a", velth::make_int(2)}, {"b", velth::make_int(3)}});
    EXPECT_EQ(m.repr(), "{b: 3, a: 2}");
}

TEST_F(RemoteFolder, AFreshVistaruneDirGetsThreeOwnerOnlyLinesAndKeepsItsNumber) {
    std::lock_guard<std::recursive_mutex> hold(ovex::hal::environment_mutex());
    const std::string saved = ovex::hal::platform_host().get_env("VISTARUNE_DIR");
    ovex::hal::set_env("VISTARUNE_DIR", dir);
    RemoteVm vm;
    auto first = vm.run(
        "let s = remote_settings(5)\nprint(s.id)\nprint(s.number)\nprint(s.name)\nprint(s.dir)");
    auto second = vm.run("let t = remote_settings()\nprint(t.id)\nprint(t.number)");
    saved.empty() ? ovex::hal::unset_env("VISTARUNE_DIR")
                  : ovex::hal::set_env("VISTARUNE_DIR", saved);
    ASSERT_TRUE(first.ok) << first.error;
    ASSERT_TRUE(second.ok) << second.error;
    ASSERT_EQ(first.lines.size(), 4u);
    EXPECT_EQ(first.lines[3], dir);
    EXPECT_EQ(second.lines[0], first.lines[0]);
    EXPECT_EQ(second.lines[1], first.lines[1]);
    const std::string text = read_all(dir + "/remote.conf");
    std::istringstream lines(text);
    std::string key, name, relay, extra;
    std::getline(lines, key);
    std::getline(lines, name);
    std::getline(lines, relay);
    EXPECT_FALSE(std::getline(lines, extra));
    EXPECT_EQ(key.size(), 68u);
    EXPECT_EQ(key.substr(4).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(name, "name " + first.lines[2]);
    EXPECT_EQ(relay, "relay -");
    auto& host = ovex::hal::platform_host();
    if (host.stat(dir).value().mode) {
        EXPECT_EQ(host.stat(dir).value().mode & 0777, 0700u);
        EXPECT_EQ(host.stat(dir + "/remote.conf").value().mode & 0777, 0600u);
    }
}

TEST_F(RemoteFolder, PasswordHashMatchesPythonsPbkdf2Oracle) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import hashlib'");
    RemoteVm vm;
    auto r = vm.run("print(remote_set({\"dir\": \"" + dir +
                    "\", \"password\": \"secret123\"}).has_password)");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "true\n");
    const std::string text = read_all(dir + "/remote.conf");
    const size_t at = text.find("\npassword ");
    ASSERT_NE(at, std::string::npos);
    std::istringstream line(text.substr(at + 10));
    std::string salt, hash;
    line >> salt >> hash;
    auto py = velth_test::run_oracle(
        "/usr/bin/python3 -c \"import hashlib; print(hashlib.pbkdf2_hmac('sha256', b'secret123', "
        "b'" +
        salt + "', 60000, 32).hex())\"");
    ASSERT_TRUE(py.has_value());
    EXPECT_EQ(hash + "\n", *py);
}

}  // namespace

namespace {

// The elevated copy's words after the program: each quoted so that the
// C run time's parser gives it back whole, a folder's trailing backslash
// and a quote included; words that are not text are skipped.
TEST(RemoteElevate, EachTextWordIsQuotedToReadBackUnchanged) {
    using velth::make_int;
    using velth::make_list;
    using velth::make_string;
    struct Case {
        std::vector<velth::Value> words;
        std::u16string line;
    } cases[] = {
        {{make_string("always"), make_int(3), make_string("from=C:\\Users\\a b")},
         u"\"always\" \"from=C:\\Users\\a b\""},
        {{make_string("always"), make_string("from=C:\\Users\\a b\\")}, u"\"always\" \"from=C:\\Users\\a b\\\\\""},
        {{make_string("say \"hi\"")}, u"\"say \\\"hi\\\"\""},
        {{make_string("uninstall")}, u"\"uninstall\""},
        {{}, u""},
    };
    for (const Case& c : cases) {
        std::vector<velth::Value> args = {make_list(c.words)};
        EXPECT_EQ(elevated_arguments(args), c.line);
    }
    std::vector<velth::Value> not_a_list = {make_string("always")};
    EXPECT_EQ(elevated_arguments(not_a_list), u"");
}

}  // namespace
