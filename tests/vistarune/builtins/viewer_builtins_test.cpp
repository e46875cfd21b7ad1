// The viewer, host and relay builtins without a network: how a machine is
// named, the argument and handle errors, the host's notes, and pointer
// blending against python3-pil.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "support/script.h"
#include "vistarune/builtins/host_builtins.h"
#include "vistarune/builtins/viewer_builtins.h"
#include "oracle.h"

using namespace ovex::vistarune;
namespace velth = ovex::userland::velth;

namespace {

class Folder : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = (std::filesystem::temp_directory_path() / ("vr-builtins-" + std::to_string(::getpid()))).string();
        std::filesystem::remove_all(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    Store store_with_relay(const std::string& folder, const std::string& relay_host) {
        Store s(folder);
        std::string err;
        EXPECT_TRUE(s.load(err)) << err;
        s.relay.host = relay_host;
        s.relay.key = relay_host.empty() ? "" : "0123456789abcdefKEY";
        EXPECT_TRUE(s.save(err)) << err;
        return s;
    }
    std::string dir;
};

velth::Value computer(const std::string& dir, const std::string& to, const std::string& code = "",
                      const std::string& path = "") {
    ResultEntries e = {{"dir", velth::make_string(dir)}, {"to", velth::make_string(to)}};
    if (!code.empty()) e.push_back({"code", velth::make_string(code)});
    if (!path.empty()) e.push_back({"path", velth::make_string(path)});
    return make_result_map(std::move(e));
}

TEST_F(Folder, ComputerArgumentsResolveInTheirOrder) {
    const std::string mine = dir + "/mine", bare = dir + "/bare", other = dir + "/other";
    store_with_relay(mine, "192.0.2.10");
    store_with_relay(bare, "");
    // The machine that invites, with a relay of its own.
    Store inviter = store_with_relay(other, "198.51.100.7");
    const std::string invitation = make_invitation(inviter, "inv-code");
    const std::string inviter_id = machine_id(inviter.identity.public_key);

    // Two remembered machines: one named by digits, one reached by its number.
    {
        Store s(mine);
        std::string err;
        ASSERT_TRUE(s.load(err));
        Store::Machine digits{std::string(20, 'a'), "4444444444", {}, "Windows", true};
        digits.relay.host = "203.0.113.1";
        s.remember(digits);
        Store::Machine by_number{inviter_id, "Office", {}, "Linux", true};
        by_number.relay.host = "203.0.113.2";
        s.remember(by_number);
        ASSERT_TRUE(s.save(err));
    }
    const std::string office_number = machine_number(inviter_id);
    const std::string upper_id = "ABCDE FGHJK MNPQR STUVW";

    struct Case {
        std::string folder, to, code, path;
        std::string id, name, relay, ask_code;  // empty id: an error is expected
        int32_t path_mode;
        std::string error;
    };
    const Case cases[] = {
        {mine, "123 456 7890", "", "", "1234567890", "123 456 7890", "192.0.2.10", "", 0, ""},
        {mine, "123-456-7890", "c", "direct", "1234567890", "123 456 7890", "192.0.2.10", "c", 1, ""},
        {mine, "123456789", "", "", "", "", "", "", 0, "remote_connect(): \"123456789\" is not a computer number"},
        {mine, "12345678901", "", "", "", "", "", "", 0,
         "remote_connect(): \"12345678901\" is not a computer number"},
        {mine, "0123456789", "", "", "", "", "", "", 0, "remote_connect(): \"0123456789\" is not a computer number"},
        {mine, upper_id, "", "relay", "abcdefghjkmnpqrstuvw", "abcde-fghjk-mnpqr-stuvw", "192.0.2.10", "", 2, ""},
        {mine, "4444444444", "", "tcp", std::string(20, 'a'), "4444444444", "203.0.113.1", "", 3, ""},
        {mine, office_number, "", "Direct", inviter_id, "Office", "203.0.113.2", "", 0, ""},
        {mine, invitation, "", "", inviter_id, inviter.name, "198.51.100.7", "inv-code", 0, ""},
        {mine, invitation, "mine", "", inviter_id, inviter.name, "198.51.100.7", "mine", 0, ""},
        // Typed rightly with no relay to look it up at: the words say so;
        // a malformed one is no number, relay or not.
        {bare, "123 456 7890", "", "", "", "", "", "", 0,
         "remote_connect(): no relay is set to reach \"123 456 7890\" through"},
        {bare, "", "", "", "", "", "", "", 0, "remote_connect(): \"\" is not a computer number"},
        {bare, "12345 67890", "", "", "", "", "", "", 0,
         "remote_connect(): no relay is set to reach \"12345 67890\" through"},
        {bare, "0123456789", "", "", "", "", "", "", 0, "remote_connect(): \"0123456789\" is not a computer number"},
        {bare, upper_id, "", "", "", "", "", "", 0,
         "remote_connect(): no relay is set to reach \"" + upper_id + "\" through"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to + " in " + c.folder);
        std::vector<velth::Value> args = {computer(c.folder, c.to, c.code, c.path)};
        Store store(c.folder);
        Viewer::Ask ask;
        std::string err;
        const bool ok = parse_computer_arg(args, "remote_connect", store, ask, err);
        if (c.id.empty()) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(err, c.error);
            continue;
        }
        ASSERT_TRUE(ok) << err;
        EXPECT_EQ(ask.machine.id, c.id);
        EXPECT_EQ(ask.machine.name, c.name);
        EXPECT_EQ(ask.machine.relay.host, c.relay);
        EXPECT_EQ(ask.code, c.ask_code);
        EXPECT_EQ(ask.path, c.path_mode);
    }

    // A value that is not a map has no "to".
    {
        std::vector<velth::Value> args = {velth::make_int(5)};
        Store store(bare);
        Viewer::Ask ask;
        std::string err;
        EXPECT_FALSE(parse_computer_arg(args, "remote_link", store, ask, err));
        EXPECT_EQ(err, "remote_link(): \"\" is not a computer number");
    }

    // An invitation gives a relay-less folder its relay, kept on disk, so
    // a plain number works next.
    {
        std::vector<velth::Value> args = {computer(bare, invitation)};
        Store store(bare);
        Viewer::Ask ask;
        std::string err;
        ASSERT_TRUE(parse_computer_arg(args, "remote_connect", store, ask, err)) << err;
        Store reread(bare);
        ASSERT_TRUE(reread.load(err));
        EXPECT_EQ(reread.relay.host, "198.51.100.7");
        args = {computer(bare, "123 456 7890")};
        Store again(bare);
        ASSERT_TRUE(parse_computer_arg(args, "remote_connect", again, ask, err)) << err;
        EXPECT_EQ(ask.machine.relay.host, "198.51.100.7");
    }
}

// A script Vm holding a viewer that never reaches anything (its dial always
// fails) and a host handle with no host, as globals v and h.
struct OfflineVm : velth_test::ScriptVm {
    explicit OfflineVm(const std::string& dir) {
        register_remote_builtins(*vm);
        Store store(dir);
        std::string err;
        EXPECT_TRUE(store.load(err)) << err;
        Viewer::Ask ask;
        ask.machine = {std::string(20, 'b'), "offline", {}, "", false};
        ask.machine.relay.host = "192.0.2.99";
        ViewerParts parts;
        parts.dial = [](const RelayAt&, const Identity&, const std::string&) -> ovex::hal::Result<SessionSetup> {
            return ovex::hal::Error(ovex::hal::error_kind::io_error, "Computer is offline");
        };
        parts.lookup = [](const RelayAt&, const std::vector<std::string>&)
            -> ovex::hal::Result<std::vector<std::string>> {
            return ovex::hal::Error(ovex::hal::error_kind::io_error, "Computer is offline");
        };
        viewer = std::make_shared<Viewer>(store, std::move(ask), std::move(parts));
        vm->set_global("v", viewer_handle(viewer));
        host = std::make_shared<HostHandle>();
        vm->set_global("h", velth::make_object_value(velth::ValueTag::Handle,
                                                     std::make_shared<velth::ExternObj>("remote_host", host)));
        vm->set_global("dir", velth::make_string(dir));
    }
    std::shared_ptr<Viewer> viewer;
    std::shared_ptr<HostHandle> host;
};

TEST_F(Folder, ArgumentAndHandleErrors) {
    std::filesystem::create_directories(dir);
    OfflineVm vm(dir);
    struct Case {
        const char* call;
        const char* answer;  // the value printed, or the error it must fail with
        bool fails;
    };
    const Case cases[] = {
        {"remote_host_state(v)", "remote_host_state() wants what remote_host() gave", true},
        {"remote_host_control(v, true)", "remote_host_control() wants what remote_host() gave", true},
        {"remote_end(5)", "remote_end() wants what remote_connect() gave", true},
        {"remote_state(h)", "remote_state() wants what remote_connect() gave", true},
        {"remote_remember(h)", "remote_remember() wants what remote_connect() gave", true},
        {"remote_clipboard(h)", "remote_clipboard() wants what remote_connect() gave", true},
        {"remote_clipboard(\"text\", \"x\")", "remote_clipboard() wants what remote_connect() gave", true},
        {"remote_draw(h, 1)", "remote_draw() wants what remote_connect() gave", true},
        {"remote_relay_state(h)", "remote_relay_state() wants what remote_relay() gave", true},
        {"remote_stop(v)", "remote_stop() wants a host or a relay", true},
        {"remote_stop(nil)", "remote_stop() wants a host or a relay", true},
        {"remote_quality(v, \"Speed\")", "remote_quality(): auto, quality or speed", true},
        {"remote_quality(v, 2)", "remote_quality(): auto, quality or speed", true},
        {"remote_quality(v, \"speed\")", "true", false},
        {"remote_button(v, \"Left\", true, 1, 1)", "false", false},
        {"remote_button(v, \"left\", true, 1, 1)", "true", false},
        {"remote_button(v, 1, true, 1, 1)", "remote_button() wants text", true},
        {"remote_key(v, nil, true)", "remote_key() wants text", true},
        {"remote_typed(v, \"a\", 1)", "remote_typed() wants text", true},
        {"remote_text(v, 1)", "remote_text() wants text", true},
        {"remote_clipboard(v, 1)", "remote_clipboard() wants text", true},
        {"remote_clipboard(v)", "", false},
        {"remote_clipboard(v, repeat(\"x\", 9437184))", "true", false},
        {"remote_monitor(v, -1)", "true", false},
        {"remote_control(v, \"anything\")", "true", false},
        {"remote_move(v, 10, 20)", "true", false},
        {"remote_pointer(v)", "{x: 10, y: 20}", false},
        {"remote_wheel(v, 1.5, nil, 1, 2)", "true", false},
        {"remote_release(v)", "true", false},
        {"remote_cursor(v, 1)", "remote_cursor(): this velth has no display", true},
        {"remote_clipboard_image(v)", "remote_clipboard_image(): this velth has no display", true},
        {"remote_draw(v, 5)", nullptr, true},
        {"remote_send_file(v, dir)", "remote_send_file(): not connected", true},
        {"remote_send_file(v, 5)", "remote_send_file() wants text", true},
        {"remote_get_file(v, \"/x\")", "true", false},
        {"remote_list(v, \"\")", "true", false},
        {"remote_listing(v)", "{serial: 0, path: \"\", parent: \"\", error: \"\", entries: []}", false},
        {"remote_folder(5)", "remote_folder() wants text", true},
        {"remote_console_window(\"ABCDE-FGHJK\")",
         "remote_console_window(): this machine has no number to reach it by yet", true},
        {"remote_console_window(\"\")", "remote_console_window(): this machine has no number to reach it by yet",
         true},
        {"remote_relay(1, 5)", "remote_relay() wants text", true},
        {"remote_relay(0, \"0123456789abcdef\")", "remote_relay(): that is not a port", true},
        {"remote_relay(70000, \"0123456789abcdef\")", "remote_relay(): that is not a port", true},
        {"remote_relay(-3.5, \"0123456789abcdef\")", "remote_relay(): that is not a port", true},
        {"remote_relay(1, \"0123456789abcde\")", "remote_relay(): a relay key is at least 16 characters", true},
        {"remote_find(5)", nullptr, true},
        {"remote_permissions()", "{asked: false, screen: true, control: true}", false},
        {"remote_ask_permission(\"screen\")", "nil", false},
        {"remote_ask_permission(1)", "remote_ask_permission() wants \"screen\" or \"control\"", true},
        {"remote_host_control(h, \"shared\")", "true", false},
        {"remote_stop(h)", "true", false},
        {"remote_stop(h)", "true", false},
        {"remote_state(v, 1)", nullptr, true},  // the Vm's own count check
        {"remote_draw(v)", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        auto r = vm.run(std::string("let r = ") + c.call + "\nprint(r == nil ? \"nil\" : r)");
        if (c.fails) {
            EXPECT_FALSE(r.ok);
            if (c.answer) {
                EXPECT_NE(r.error.find(c.answer), std::string::npos) << r.error;
            }
        } else {
            ASSERT_TRUE(r.ok) << r.error;
            ASSERT_EQ(r.lines.size(), 1u);
            EXPECT_EQ(r.lines[0], c.answer);
        }
    }
    // Nothing was sent while not shown, and the state has all its keys.
    auto keys = vm.run("print(keys(remote_state(v)))");
    ASSERT_TRUE(keys.ok) << keys.error;
    EXPECT_EQ(keys.out(),
              "[\"phase\", \"text\", \"id\", \"machine\", \"system\", \"monitors\", \"monitor\", \"view_only\", "
              "\"frame\", \"cursor\", \"clipboard\", \"clip_image\", \"fps\", \"rtt\", \"mbit\", \"loss\", \"path\", "
              "\"received\", \"sent\", \"transfer\", \"exact\", \"width\", \"height\", \"in_control\", \"shared\", "
              "\"shut_out\"]\n");
    auto ended = vm.run(
        "remote_end(v)\nremote_end(v)\nlet s = remote_state(v)\nlet n = 0\n"
        "while s.phase != \"ended\" && n < 200 {\n  sleep(50)\n  s = remote_state(v)\n  n += 1\n}\n"
        "print(s.phase)\nprint(s.in_control)");
    ASSERT_TRUE(ended.ok) << ended.error;
    EXPECT_EQ(ended.lines[0], "ended");
}

TEST(HostNotes, TheLast200WaitOldestFirstAndAStoppedHostAnswersItsRestValues) {
    auto host = std::make_shared<HostHandle>();
    for (int i = 0; i < 250; ++i) host->push_note("note " + std::to_string(i));
    velth_test::ScriptVm vm;
    register_remote_builtins(*vm.vm);
    vm.vm->set_global("h", velth::make_object_value(velth::ValueTag::Handle,
                                                    std::make_shared<velth::ExternObj>("remote_host", host)));
    auto r = vm.run(
        "let s = remote_host_state(h)\nprint(len(s.notes))\nprint(s.notes[0])\nprint(s.notes[199])\n"
        "print(keys(s))\nprint([s.relay, s.trouble, s.screen, s.viewers, s.viewer_controls, s.shared, "
        "s.shut_out])\nprint(remote_host_state(h).notes)");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(),
              "200\nnote 50\nnote 249\n"
              "[\"relay\", \"trouble\", \"screen\", \"viewers\", \"notes\", \"viewer_controls\", \"shared\", "
              "\"shut_out\"]\n"
              "[false, \"\", \"\", [], true, false, false]\n[]\n");
}

TEST(PointerBlend, AgreesWithPilAlphaComposite) {
    if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) VELTH_PEER_MISSING("python3-pil") << "python3-pil is not installed";
    // A 5 x 4 pointer of every alpha kind, hot spot (2, 1), blended at
    // (1, 1) over a 6 x 5 canvas: part of it falls off the left and top.
    CursorShape c;
    c.visible = true;
    c.width = 5;
    c.height = 4;
    c.hot_x = 2;
    c.hot_y = 1;
    for (int i = 0; i < 20; ++i) {
        const uint32_t a = uint32_t(i * 255 / 19);
        c.pixels.push_back(a << 24 | uint32_t(i * 37 % 256) << 16 | uint32_t(i * 91 % 256) << 8 | uint32_t(i * 13));
    }
    std::vector<uint32_t> canvas(30);
    for (size_t i = 0; i < canvas.size(); ++i) canvas[i] = 0xFF000000u | uint32_t(i * 8111 % 0xFFFFFF);
    const std::vector<uint32_t> before = canvas;
    ASSERT_TRUE(blend_pointer(c, canvas.data(), 6, 5, 1, 1));

    // PIL blends the pointer laid on a clear picture of the canvas's size.
    std::string script = "from PIL import Image\nbase = Image.new('RGBA', (6, 5))\ntop = Image.new('RGBA', (6, 5), (0, 0, 0, 0))\n";
    for (int i = 0; i < 30; ++i) {
        const uint32_t p = before[size_t(i)];
        script += "base.putpixel((" + std::to_string(i % 6) + "," + std::to_string(i / 6) + "), (" +
                  std::to_string(p >> 16 & 255) + "," + std::to_string(p >> 8 & 255) + "," + std::to_string(p & 255) +
                  ",255))\n";
    }
    for (int i = 0; i < 20; ++i) {
        const int x = 1 - 2 + i % 5, y = 1 - 1 + i / 5;
        if (x < 0 || y < 0) continue;
        const uint32_t p = c.pixels[size_t(i)];
        script += "top.putpixel((" + std::to_string(x) + "," + std::to_string(y) + "), (" +
                  std::to_string(p >> 16 & 255) + "," + std::to_string(p >> 8 & 255) + "," + std::to_string(p & 255) +
                  "," + std::to_string(p >> 24) + "))\n";
    }
    script += "out = Image.alpha_composite(base, top)\nprint(' '.join('%d,%d,%d' % out.getpixel((i % 6, i // 6))[:3] for i in range(30)))\n";
    const std::string path = (std::filesystem::temp_directory_path() / ("vr-blend-" + std::to_string(::getpid()) + ".py")).string();
    std::ofstream(path) << script;
    FILE* p = popen(("/usr/bin/python3 " + path).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    std::filesystem::remove(path);
    std::istringstream theirs(out);
    for (int i = 0; i < 30; ++i) {
        int r = 0, g = 0, b = 0;
        char comma = 0;
        ASSERT_TRUE(theirs >> r >> comma >> g >> comma >> b);
        const uint32_t ours = canvas[size_t(i)];
        EXPECT_EQ(ours >> 24, 255u);
        EXPECT_LE(std::abs(int(ours >> 16 & 255) - r), 1) << i;
        EXPECT_LE(std::abs(int(ours >> 8 & 255) - g), 1) << i;
        EXPECT_LE(std::abs(int(ours & 255) - b), 1) << i;
    }

    // Nothing to draw: no picture, or one claiming more pixels than it holds.
    CursorShape none;
    none.visible = true;
    EXPECT_FALSE(blend_pointer(none, canvas.data(), 6, 5, 0, 0));
    CursorShape short_one = c;
    short_one.pixels.pop_back();
    EXPECT_FALSE(blend_pointer(short_one, canvas.data(), 6, 5, 0, 0));
    // Clear pixels change nothing; far outside the canvas nothing is touched.
    CursorShape clear = c;
    for (auto& px : clear.pixels) px &= 0x00FFFFFFu;
    std::vector<uint32_t> again = before;
    EXPECT_TRUE(blend_pointer(clear, again.data(), 6, 5, 2, 2));
    EXPECT_TRUE(blend_pointer(c, again.data(), 6, 5, INT64_MAX / 2, -(INT64_MAX / 2)));
    EXPECT_EQ(again, before);
}

}  // namespace

namespace {

// An entry's time is its last write cut to whole seconds of UTC, exactly,
// even when the fraction is close to the next second.
TEST_F(Folder, FolderEntriesCarryTheirWriteTimeInWholeSeconds) {
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    struct Case {
        const char* name;
        std::chrono::milliseconds since_1970;
        int64_t when;
    };
    const Case cases[] = {{"a-minute", std::chrono::milliseconds(60000), 60},
                          {"late-in-its-second", std::chrono::milliseconds(1000000000999), 1000000000}};
    for (const Case& c : cases) {
        const fs::path file = fs::path(dir) / c.name;
        std::ofstream(file) << "x";
        const std::chrono::sys_time<std::chrono::milliseconds> at(c.since_1970);
        fs::last_write_time(file, std::chrono::file_clock::from_sys(at));
    }
    velth_test::ScriptVm vm;
    register_remote_builtins(*vm.vm);
    // A Windows folder's backslashes would start escapes in the script's text.
    const std::string folder = fs::path(dir).generic_string();
    auto r = vm.run("for e in remote_folder(\"" + folder + "\").entries {\n  print(e.name + \" \" + str(e.when))\n}");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "a-minute 60\nlate-in-its-second 1000000000\n");
}

}  // namespace
