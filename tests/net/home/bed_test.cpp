// The sweep and both drivers inside a namespace bed (homebed.sh): a bridge,
// the sweeping machine and three peers running python fakes of the
// devices. The outer test makes the bed and runs the inner suite inside the
// machine's namespace, so every socket the code opens stays in the bed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <random>
#include <thread>

#include "hal/platform_host.h"
#include "net/home/discovery.h"
#include "net/home/govee.h"
#include "net/home/home_builtins.h"
#include "net/home/kasa.h"
#include "net/home/sweep.h"
#include "oracle.h"
#include "run_process.h"
#include "script.h"
#include "self_run.h"

using namespace ovex;
using namespace ovex::net::home;
using ovex::userland::velth::MapObj;
using ovex::userland::velth::Value;
using ovex::userland::velth::ValueTag;

namespace {

const std::string kScripts = std::string(VELTH_SOURCE_DIR) + "/tests/net/home/homebed.sh";

// Two digits make a byte, so "0a" gives a line feed. A single digit left at the end is ignored,
// and stoi throws on a pair that does not start with a hex digit.
std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string hex(std::string_view s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    // The bytes must be unsigned: where char is signed, 0xCA would be negative and c >> 4 would
    // index in front of the digit table.
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Returns a reference in every case: a missing key, or a value that is no map, gives the static
// nil, which outlives the call. A found value lives inside the map, so the map has to stay alive
// while the result is used.
const Value& field(const Value& map, const std::string& key) {
    static const Value nil;
    const MapObj* m = map.tag == ValueTag::Map ? map.map_obj() : nullptr;
    const Value* v = m ? m->find(key) : nullptr;
    return v ? *v : nil;
}

// A value that is no string becomes its type's name in angle brackets, so a missing field cannot
// pass for an empty text in a comparison.
std::string text(const Value& map, const std::string& key) {
    const Value& v = field(map, key);
    return v.tag == ValueTag::String ? v.as_string() : "<" + std::string(userland::velth::type_name(v.tag)) + ">";
}

// Keeps the order of the map's entries, which the tests compare as well. The value must be a map,
// since nothing is checked here.
std::vector<std::string> keys(const Value& map) {
    std::vector<std::string> out;
    for (const auto& e : map.map_obj()->entries) out.push_back(e.key);
    return out;
}

// The value must be a list, and the reference holds only as long as that list does.
const std::vector<Value>& items(const Value& list) { return list.list_obj()->items; }

// The bed as the outer test passed it on: "prefix:dir".
class HomeBed : public ::testing::Test {
protected:
    // Runs once before a suite's tests. The first colon splits the variable, so the prefix may not
    // hold one but the directory may. Without a colon only the reason for skipping is stored, and
    // SetUp then skips each test with it.
    static void SetUpTestSuite() {
        const char* bed = std::getenv("VELTH_HOMEBED");
        const std::string v = bed ? bed : "";
        const auto colon = v.find(':');
        if (colon == std::string::npos) {
            skip_ = "runs only inside the namespace bed";
            return;
        }
        prefix_ = v.substr(0, colon);
        dir_ = v.substr(colon + 1);
    }

    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        // Each test gets a new machine, so script state cannot pass from one to the next. The
        // fakes' logs are shared by all tests of a bed, though.
        vm_.emplace();
        register_home_builtins(*vm_->vm);
    }

    // The scripts here are single expressions, whose result the tests read from the run's value.
    velth_test::ScriptRun run(const std::string& source) { return vm_->run(source, "<bed>", true); }

    // The requests one fake heard, in order; waits a little for late ones.
    static std::vector<std::string> heard(const std::string& fake, std::size_t at_least = 1) {
        std::vector<std::string> lines;
        // Reads the whole log again in each round, up to 100 rounds of 20 ms, about 2 s. If too
        // few requests came it returns what there is, so callers have to check the size. With
        // at_least 0 it reads once and does not wait. A request is one line of hex, which lets
        // binary frames and line breaks through.
        for (int i = 0; i < 100; ++i) {
            lines.clear();
            std::ifstream f(dir_ + "/" + fake + ".log");
            for (std::string l; std::getline(f, l);) lines.push_back(from_hex(l));
            if (lines.size() >= at_least) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return lines;
    }

    // Asks the ip tool inside the peer's own namespace, so the sweep's answer is checked against
    // another source.
    static std::string mac_of(const std::string& peer) {
        auto r = velth_test::run_shell("ip -netns " + prefix_ + "-" + peer + " -j link show eth0");
        const auto at = r.out.find("\"address\":\"");
        // The searched text is 11 characters long, and a MAC address in colon form takes the next
        // 17.
        return at == std::string::npos ? "" : r.out.substr(at + 11, 17);
    }

    // Static because SetUpTestSuite fills them before any test object exists.
    static inline std::string skip_, prefix_, dir_;
    std::optional<velth_test::ScriptVm> vm_;
};

using DISABLED_HomeBedInside = HomeBed;
using DISABLED_HomeBedNoVendors = HomeBed;

// gtest leaves out suites whose names start with DISABLED_ in a normal run; the outer test at the
// end asks for them by name.
TEST_F(DISABLED_HomeBedInside, InterfacesListOnlyUsableOnes) {
    auto r = run("lan_interfaces()");
    ASSERT_TRUE(r.ok) << r.error;
    std::set<std::string> names;
    for (const Value& nic : items(r.value)) {
        names.insert(text(nic, "name"));
        EXPECT_EQ(keys(nic), (std::vector<std::string>{"name", "address", "prefix", "mac", "speed"}));
        if (text(nic, "name") == "eth0") {
            EXPECT_EQ(text(nic, "address"), "10.77.0.1");
            EXPECT_EQ(field(nic, "prefix").as_int(), 24);
            EXPECT_EQ(text(nic, "mac").size(), 17u);
            EXPECT_EQ(field(nic, "speed").tag, ValueTag::Int);
        }
    }
    EXPECT_EQ(names, (std::set<std::string>{"eth0", "d21", "d31"}));  // not lo, off0 or the address-less ends
}

TEST_F(DISABLED_HomeBedInside, SweepFindsThePeersAndWhatTheyAnnounce) {
    const auto started = std::chrono::steady_clock::now();
    auto r = run("lan_sweep(\"eth0\", 1500)");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(r.ok) << r.error;
    // The sweep listens for its whole window, even when all the peers have answered early.
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    const Value& s = r.value;
    EXPECT_EQ(keys(s), (std::vector<std::string>{"interface", "address", "prefix", "probed", "hosts", "notes"}));
    EXPECT_EQ(text(s, "interface"), "eth0");
    EXPECT_EQ(text(s, "address"), "10.77.0.1");
    EXPECT_EQ(field(s, "prefix").as_int(), 24);
    // A /24 has 254 host addresses, and the machine's own is not probed.
    EXPECT_EQ(field(s, "probed").as_int(), 253);
    EXPECT_TRUE(items(field(s, "notes")).empty());
    const auto& hosts = items(field(s, "hosts"));
    // The hosts are sorted by address as a number: 9 comes before 10, which sorting as text would
    // turn round.
    ASSERT_EQ(hosts.size(), 3u);
    const Value &p9 = hosts[0], &p10 = hosts[1], &p200 = hosts[2];
    EXPECT_EQ(keys(p9), (std::vector<std::string>{"address", "mac", "vendor", "brand_hint", "hostname", "services",
                                                  "ssdp_server", "ssdp_location", "govee_model", "govee_id"}));
    EXPECT_EQ(text(p9, "address"), "10.77.0.9");
    EXPECT_EQ(text(p10, "address"), "10.77.0.10");
    EXPECT_EQ(text(p200, "address"), "10.77.0.200");
    EXPECT_EQ(text(p9, "mac"), mac_of("p9"));
    EXPECT_EQ(text(p10, "mac"), mac_of("p10"));
    EXPECT_EQ(text(p200, "mac"), mac_of("p200"));

    // The name comes from the oui.csv that the outer test writes. Its commas stand inside a quoted
    // field and must not split it; the doubled quotes in the name of p200 likewise become single
    // ones.
    EXPECT_EQ(text(p9, "vendor"), "Chengdu Meross Technology, Co., Ltd.");
    EXPECT_EQ(text(p9, "brand_hint"), "Meross");
    EXPECT_EQ(text(p9, "ssdp_server"), "Linux/5 UPnP/1.0 fake/1");  // the first answer's, trimmed
    EXPECT_EQ(text(p9, "ssdp_location"), "http://10.77.0.9:8080/desc.xml");

    EXPECT_EQ(text(p10, "vendor"), "private (randomised) address");
    EXPECT_EQ(text(p10, "brand_hint"), "");
    EXPECT_EQ(text(p10, "hostname"), "nas");  // not "other": that A record names another address
    std::vector<std::string> services;
    for (const Value& v : items(field(p10, "services"))) services.push_back(v.as_string());
    EXPECT_EQ(services, (std::vector<std::string>{"_http._tcp", "_printer._tcp"}));

    EXPECT_EQ(text(p200, "vendor"), "Acme \"Radio\" Works");
    EXPECT_EQ(text(p200, "brand_hint"), "Govee");
    EXPECT_EQ(text(p200, "govee_model"), "H6076");
    EXPECT_EQ(text(p200, "govee_id"), "1F:80:C5:32:32:36:72:4E");

    // The probes went out twice each (once more halfway), byte for byte.
    const auto ssdp = heard("ssdp", 2), mdns = heard("mdns", 2), govee = heard("govee", 2);
    // ASSERT, because the first elements are indexed below and a short log would be read past its
    // end.
    ASSERT_GE(ssdp.size(), 2u);
    ASSERT_GE(mdns.size(), 2u);
    ASSERT_GE(govee.size(), 2u);
    EXPECT_EQ(ssdp[0], ssdp_search_text());
    // Compared as hex, so a failure prints readable text instead of raw bytes.
    EXPECT_EQ(hex(mdns[0]), hex(mdns_services_query()));
    // 12 bytes of DNS header, 30 for the name _services._dns-sd._udp.local with its length bytes
    // and closing zero, and 4 for type and class.
    EXPECT_EQ(mdns[0].size(), 46u);
    EXPECT_EQ(govee[0], R"({"msg":{"cmd":"scan","data":{"account_topic":"reserve"}}})");
}

TEST_F(DISABLED_HomeBedInside, SweepRefusesInterfacesItCannotSweep) {
    // The limit follows from the host bits: a /22 leaves 10 of them, 1024 addresses less 2, while
    // a /21 would have 2046 hosts. 500e0 is refused for being a real, although its value is whole.
    const std::pair<std::string, std::string> cases[] = {
        {"lan_sweep(\"d21\", 500)",
         "lan_sweep(): invalid: d21 is a /21: a sweep is limited to /22 (1022 hosts) and smaller"},
        {"lan_sweep(\"d31\", 500)", "lan_sweep(): invalid: d31 is a /31: no room for other hosts"},
        {"lan_sweep(\"lo\", 500)", "lan_sweep(): invalid: lo is the loopback interface"},
        {"lan_sweep(\"off0\", 500)", "lan_sweep(): invalid: off0 is not up"},
        {"lan_sweep(\"wlan9\")", "lan_sweep(): no interface called 'wlan9' (lan_interfaces() lists them)"},
        {"lan_sweep(\"eth0\", 500e0)", "lan_sweep() wants the window in milliseconds as a whole number, got a real"},
    };
    for (const auto& [source, message] : cases) {
        auto r = run(source);
        EXPECT_FALSE(r.ok) << source;
        // Only a part of the error is looked for, so text around the message does not matter.
        EXPECT_NE(r.error.find(message), std::string::npos) << source << "\n" << r.error;
    }
}

// Run by the outer test with the system's table hidden and no OVEX_OUI_CSV.
TEST_F(DISABLED_HomeBedNoVendors, SweepSaysWhereItLooked) {
    auto r = run("lan_sweep(\"eth0\", 500)");
    ASSERT_TRUE(r.ok) << r.error;
    // Notes and hosts go into one string, so a single comparison shows the whole result when it
    // fails.
    std::string out;
    for (const Value& note : items(field(r.value, "notes"))) out += note.as_string() + "\n";
    for (const Value& h : items(field(r.value, "hosts")))
        out += text(h, "address") + "=" + text(h, "vendor") + "/" + text(h, "brand_hint") + "\n";
    // p9 loses its brand along with its vendor name, so that hint came from the table. p200 keeps
    // Govee without a table, and p10's label for a randomised address needs none either.
    EXPECT_EQ(out,
              "no vendor names: no IEEE vendor table at oui.csv, data/oui.csv, /usr/share/ieee-data/oui.csv, "
              "C:/ProgramData/ovex/oui.csv\n"
              "10.77.0.9=/\n"
              "10.77.0.10=private (randomised) address/\n"
              "10.77.0.200=/Govee\n");
}

TEST_F(DISABLED_HomeBedInside, GoveeCommandsArriveAsCompactJson) {
    for (const char* source : {"govee_power(\"10.77.0.200\", 0)", "govee_power(\"10.77.0.200\", nil)",
                               "govee_brightness(\"10.77.0.200\", 1)", "govee_brightness(\"10.77.0.200\", 100)",
                               "govee_color(\"10.77.0.200\", 255, 0, 0)"}) {
        auto r = run(source);
        ASSERT_TRUE(r.ok) << source << ": " << r.error;
        // Only the type is checked; whether the command was right is judged by what the fake
        // heard.
        EXPECT_EQ(r.value.tag, ValueTag::Bool);
    }
    const std::vector<std::string> want = {
        R"({"msg":{"cmd":"turn","data":{"value":1}}})",  // 0 is true: only nil and false switch off
        R"({"msg":{"cmd":"turn","data":{"value":0}}})",
        R"({"msg":{"cmd":"brightness","data":{"value":1}}})",
        R"({"msg":{"cmd":"brightness","data":{"value":100}}})",
        R"({"msg":{"cmd":"colorwc","data":{"color":{"r":255,"g":0,"b":0},"colorTemInKelvin":0}}})",
    };
    // Fewer than 100 requests are expected, so heard waits its full 2 s and late commands are
    // included. The log also holds scans and status queries, which are filtered out to leave these
    // five in the order they were sent.
    std::vector<std::string> got;
    for (const auto& m : heard("govee", 100))
        if (m.find("\"scan\"") == std::string::npos && m.find("devStatus") == std::string::npos) got.push_back(m);
    EXPECT_EQ(got, want);
}

TEST_F(DISABLED_HomeBedInside, GoveeStateTakesOnlyTheDevicesOwnFullReply) {
    auto r = run("govee_state(\"10.77.0.200\")");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(keys(r.value), (std::vector<std::string>{"on", "brightness", "r", "g", "b", "kelvin"}));
    EXPECT_TRUE(truthy(field(r.value, "on")));  // the stranger's "off" was ignored
    EXPECT_EQ(field(r.value, "brightness").as_int(), 42);
    // Only the low eight bits of a colour value are kept: 300 becomes 44.
    EXPECT_EQ(field(r.value, "r").as_int(), 300 & 255);
    EXPECT_EQ(field(r.value, "g").as_int(), 7);
    EXPECT_EQ(field(r.value, "b").as_int(), 255);
    EXPECT_EQ(field(r.value, "kelvin").as_int(), 2700);

    const auto started = std::chrono::steady_clock::now();
    auto silent = run("govee_state(\"10.77.0.10\", 50)");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(silent.ok);
    EXPECT_NE(silent.error.find(
                  "govee_state(): expired: 10.77.0.10 did not answer a status query (is LAN Control on?)"),
              std::string::npos)
        << silent.error;
    EXPECT_GE(took, std::chrono::milliseconds(100));  // 50 is raised to the 100 ms floor
    // The upper limit shows that the short timeout was used and not some longer default.
    EXPECT_LT(took, std::chrono::milliseconds(1000));
}

TEST_F(DISABLED_HomeBedInside, GoveeScanListsEachLightOnce) {
    // The driver's scan socket is bound to the any-address, so its multicast
    // needs a route as a real machine's default route gives it.
    const std::string route = "ip -netns " + prefix_ + "-me route ";
    ASSERT_EQ(velth_test::run_shell(route + "add 224.0.0.0/4 dev eth0").status, 0);
    auto scans_heard = [](std::size_t at_least) {
        std::size_t n = 0;
        for (const auto& m : heard("govee", at_least))
            if (m.find("\"scan\"") != std::string::npos) ++n;
        return n;
    };
    // Other tests of this bed scan too and share the log, so only the increase counts.
    const std::size_t before = scans_heard(0);
    GoveeLan lan(hal::platform_host());
    // A window of 0 ms is valid and gives an empty list, not an error.
    auto none = lan.scan(0);
    auto found = lan.scan(600);
    // The route is removed before the first ASSERT: one that fails leaves the test at once, and
    // the route would stay for the tests that follow.
    velth_test::run_shell(route + "del 224.0.0.0/4 dev eth0");
    ASSERT_TRUE(none.ok) << none.error.message;
    EXPECT_TRUE(none.value().empty());
    ASSERT_TRUE(found.ok) << found.error.message;
    ASSERT_EQ(found.value().size(), 1u);  // it answered each of the three requests
    EXPECT_EQ(found.value()[0].id, "1F:80:C5:32:32:36:72:4E");
    EXPECT_EQ(found.value()[0].address, "10.77.0.200");
    EXPECT_EQ(found.value()[0].model, "H6076");
    EXPECT_EQ(found.value()[0].wifi_version, "1.02.03");
    EXPECT_GE(scans_heard(before + 3), before + 3);
}

TEST_F(DISABLED_HomeBedInside, KasaFramesBothWays) {
    auto abc = run("kasa_request(\"10.77.0.9\", \"abc\")");
    ASSERT_TRUE(abc.ok) << abc.error;
    EXPECT_EQ(abc.value.as_string(), "abc");
    auto echo = run("kasa_request(\"10.77.0.9\", \"\")");
    ASSERT_TRUE(echo.ok) << echo.error;
    EXPECT_EQ(echo.value.as_string(), "{\"echo\":}");  // not JSON either way: passed through unread
    const auto frames = heard("kasa", 2);
    ASSERT_GE(frames.size(), 2u);
    // Four bytes of length, highest first, then the text, where each byte is XORed with the
    // encrypted byte before it and the first with 0xAB: 61 gives CA, 62 with CA gives A8, 63 with
    // A8 gives CB.
    EXPECT_EQ(hex(frames[0]), "00000003caa8cb");
    // An empty request is still sent, as a length of 0 with nothing behind it.
    EXPECT_EQ(hex(frames[1]), "00000000");

    // The request text tells the fake which answer to give. The length in the answer is checked
    // before its body is used: neither 0 nor 65537, one past 65536, is accepted. An answer that
    // breaks off has another message than one that never starts.
    const std::pair<std::string, std::string> failures[] = {
        {"zero", "kasa_request(): corrupt: a Kasa answer of 0 bytes is not framed as expected"},
        {"big", "kasa_request(): corrupt: a Kasa answer of 65537 bytes is not framed as expected"},
        {"cut", "kasa_request(): expired: 10.77.0.9 stopped answering mid-message"},
    };
    for (const auto& [request, message] : failures) {
        auto r = run("kasa_request(\"10.77.0.9\", \"" + request + "\")");
        EXPECT_FALSE(r.ok) << request;
        EXPECT_NE(r.error.find(message), std::string::npos) << r.error;
    }
    const auto started = std::chrono::steady_clock::now();
    auto silent = run("kasa_request(\"10.77.0.9\", \"silent\", 20)");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_NE(silent.error.find("kasa_request(): expired: 10.77.0.9 did not answer on 9999"), std::string::npos)
        << silent.error;
    // The 20 ms asked for are raised to at least 100, as with govee_state.
    EXPECT_GE(took, std::chrono::milliseconds(100));
    auto refused = run("kasa_request(\"10.77.0.10\", \"abc\", 500)");
    EXPECT_NE(refused.error.find("kasa_request(): "), std::string::npos);
    // The connection itself fails here. The system's reason follows the port and is not compared.
    EXPECT_NE(refused.error.find("connect 10.77.0.10:9999: "), std::string::npos) << refused.error;
}

TEST(HomeBedProcess, SweepAndDriversInsideTheBed) {
    VELTH_REQUIRE_ORACLE("ip netns list");
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    if (velth_test::self_path().empty()) GTEST_SKIP() << "cannot run a copy of this program here";
    // A random prefix keeps two runs on one machine from using the same namespace names.
    const std::string prefix = "hb" + std::to_string(std::random_device{}() % 100000);
    const std::string dir = velth_test::temp_path("velth-homebed");
    const std::string bed = "bash " + velth_test::sh_quote(kScripts) + " ";
    auto up = velth_test::run_shell(bed + "up " + prefix + " " + dir);
    // 77: this machine cannot make namespaces (no root, no kernel support, a chroot).
    if (up.status == 77) {
        // Returning here passes by the cleanup at the end, so the directory is removed first.
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << up.err;
    }
    // A plain if, and EXPECT inside it, so that a failure still reaches the teardown below. A
    // failed setup is reported only after that, by the last line.
    if (up.status == 0) {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the inner run reads it.
        std::ofstream(dir + "/oui.csv") << "Registry,Assignment,Organization Name,Organization Address\n"
                                           "MA-L,D8A011,\"Chengdu Meross Technology, Co., Ltd.\",Chengdu CN\n"
                                           "MA-L,A4C138,\"Acme \"\"Radio\"\" Works\",Nowhere\n";
        const std::string env = "env VELTH_HOMEBED=" + prefix + ":" + dir + " ";
        const std::string inside = "ip netns exec " + prefix + "-me ";
        auto main = velth_test::run_self(env + "OVEX_OUI_CSV=" + dir + "/oui.csv " + inside,
                                         "DISABLED_HomeBedInside.*");
        EXPECT_EQ(main.status, 0) << main.out << main.err;
        // An inner suite that skipped would hide everything it checks.
        EXPECT_EQ(main.out.find("SKIPPED"), std::string::npos) << main.out;
        // The number has to follow the tests of DISABLED_HomeBedInside: one that is added or
        // removed changes it. It also catches a filter that matches nothing, which would otherwise
        // pass.
        EXPECT_NE(main.out.find("[  PASSED  ] 7 tests"), std::string::npos) << main.out;
        // A private mount namespace hides the system's table from the second run.
        auto bare = velth_test::run_self(
            "unshare -m --propagation private sh -c 'mount -t tmpfs none /usr/share/ieee-data 2>/dev/null; exec \"$@\"' "
            "sh env -u OVEX_OUI_CSV -u ProgramData VELTH_HOMEBED=" + prefix + ":" + dir + " " + inside,
            "DISABLED_HomeBedNoVendors.*");
        // exec replaces the shell with the test program, so this is the inner run's own status. A
        // failed mount is ignored, which lets a system without that directory run the test too.
        EXPECT_EQ(bare.status, 0) << bare.out << bare.err;
        EXPECT_NE(bare.out.find("[  PASSED  ] 1 test"), std::string::npos) << bare.out;
    }
    // Takes the same prefix and directory as up, and runs after a failed up as well, to remove
    // whatever it had already made.
    velth_test::run_shell(bed + "down " + prefix + " " + dir);
    std::filesystem::remove_all(dir);
    ASSERT_EQ(up.status, 0) << up.err;
}

}  // namespace
