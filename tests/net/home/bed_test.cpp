// The sweep and both drivers inside a namespace bed (homebed.sh): a bridge,
// the sweeping machine and three peers running python fakes of the
// devices. The test's main thread joins the machine's namespace for the
// suite, so every socket it and its threads open stays inside the bed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "hal/host.h"
#include "net/home/discovery.h"
#include "net/home/govee.h"
#include "net/home/home_builtins.h"
#include "net/home/kasa.h"
#include "net/home/sweep.h"
#include "oracle.h"
#include "run_process.h"
#include "script.h"

using namespace ovex;
using namespace ovex::net::home;
using ovex::userland::velth::MapObj;
using ovex::userland::velth::Value;
using ovex::userland::velth::ValueTag;

namespace {

const std::string kScripts = std::string(VELTH_SOURCE_DIR) + "/tests/net/home/homebed.sh";

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string hex(std::string_view s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

const Value& field(const Value& map, const std::string& key) {
    static const Value nil;
    const MapObj* m = map.tag == ValueTag::Map ? map.map_obj() : nullptr;
    const Value* v = m ? m->find(key) : nullptr;
    return v ? *v : nil;
}

std::string text(const Value& map, const std::string& key) {
    const Value& v = field(map, key);
    return v.tag == ValueTag::String ? v.as_string() : "<" + std::string(userland::velth::type_name(v.tag)) + ">";
}

std::vector<std::string> keys(const Value& map) {
    std::vector<std::string> out;
    for (const auto& e : map.map_obj()->entries) out.push_back(e.key);
    return out;
}

const std::vector<Value>& items(const Value& list) { return list.list_obj()->items; }

class HomeBed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (::geteuid() != 0 || !velth_test::have_oracle("ip -V")) {
            skip_ = "needs root and iproute2 for network namespaces";
            return;
        }
        if (!velth_test::have_oracle("/usr/bin/python3 -c pass")) {
            skip_ = "needs /usr/bin/python3 for the device fakes";
            return;
        }
        prefix_ = "hb" + std::to_string(::getpid());
        dir_ = velth_test::temp_path("velth-homebed");
        auto up = velth_test::run_shell("bash " + kScripts + " up " + prefix_ + " " + dir_);
        if (up.status != 0) {
            down();
            skip_ = "the namespace bed did not come up: " + up.err;
            return;
        }
        home_ns_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int bed = ::open(("/run/netns/" + prefix_ + "-me").c_str(), O_RDONLY | O_CLOEXEC);
        if (home_ns_ < 0 || bed < 0 || ::setns(bed, CLONE_NEWNET) != 0) {
            if (bed >= 0) ::close(bed);
            down();
            skip_ = "cannot enter the bed's namespace";
            return;
        }
        ::close(bed);
        std::ofstream(dir_ + "/oui.csv") << "Registry,Assignment,Organization Name,Organization Address\n"
                                            "MA-L,D8A011,\"Chengdu Meross Technology, Co., Ltd.\",Chengdu CN\n"
                                            "MA-L,A4C138,\"Acme \"\"Radio\"\" Works\",Nowhere\n";
        ::setenv("OVEX_OUI_CSV", (dir_ + "/oui.csv").c_str(), 1);
    }

    static void TearDownTestSuite() {
        if (home_ns_ >= 0) {
            ::setns(home_ns_, CLONE_NEWNET);
            ::close(home_ns_);
            home_ns_ = -1;
        }
        ::unsetenv("OVEX_OUI_CSV");
        if (!prefix_.empty()) down();
    }

    static void down() {
        velth_test::run_shell("bash " + kScripts + " down " + prefix_ + " " + dir_);
        std::filesystem::remove_all(dir_);
    }

    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        vm_.emplace();
        register_home_builtins(*vm_->vm);
    }

    velth_test::ScriptRun run(const std::string& source) { return vm_->run(source, "<bed>", true); }

    // The requests one fake heard, in order; waits a little for late ones.
    static std::vector<std::string> heard(const std::string& fake, std::size_t at_least = 1) {
        std::vector<std::string> lines;
        for (int i = 0; i < 100; ++i) {
            lines.clear();
            std::ifstream f(dir_ + "/" + fake + ".log");
            for (std::string l; std::getline(f, l);) lines.push_back(from_hex(l));
            if (lines.size() >= at_least) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return lines;
    }

    static std::string mac_of(const std::string& peer) {
        auto r = velth_test::run_shell("ip -netns " + prefix_ + "-" + peer + " -j link show eth0");
        const auto at = r.out.find("\"address\":\"");
        return at == std::string::npos ? "" : r.out.substr(at + 11, 17);
    }

    static inline std::string skip_, prefix_, dir_;
    static inline int home_ns_ = -1;
    std::optional<velth_test::ScriptVm> vm_;
};

TEST_F(HomeBed, InterfacesListOnlyUsableOnes) {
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

TEST_F(HomeBed, SweepFindsThePeersAndWhatTheyAnnounce) {
    const auto started = std::chrono::steady_clock::now();
    auto r = run("lan_sweep(\"eth0\", 1500)");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    const Value& s = r.value;
    EXPECT_EQ(keys(s), (std::vector<std::string>{"interface", "address", "prefix", "probed", "hosts", "notes"}));
    EXPECT_EQ(text(s, "interface"), "eth0");
    EXPECT_EQ(text(s, "address"), "10.77.0.1");
    EXPECT_EQ(field(s, "prefix").as_int(), 24);
    EXPECT_EQ(field(s, "probed").as_int(), 253);
    EXPECT_TRUE(items(field(s, "notes")).empty());
    const auto& hosts = items(field(s, "hosts"));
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
    ASSERT_GE(ssdp.size(), 2u);
    ASSERT_GE(mdns.size(), 2u);
    ASSERT_GE(govee.size(), 2u);
    EXPECT_EQ(ssdp[0], ssdp_search_text());
    EXPECT_EQ(hex(mdns[0]), hex(mdns_services_query()));
    EXPECT_EQ(mdns[0].size(), 46u);
    EXPECT_EQ(govee[0], R"({"msg":{"cmd":"scan","data":{"account_topic":"reserve"}}})");
}

TEST_F(HomeBed, SweepRefusesInterfacesItCannotSweep) {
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
        EXPECT_NE(r.error.find(message), std::string::npos) << source << "\n" << r.error;
    }
}

TEST_F(HomeBed, SweepWithoutAVendorTableSaysWhereItLooked) {
    // A child with its own mount namespace hides the system's table.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        std::string out;
        ::unsetenv("OVEX_OUI_CSV");
        ::unsetenv("ProgramData");
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            (std::filesystem::exists("/usr/share/ieee-data") &&
             ::mount("none", "/usr/share/ieee-data", "tmpfs", 0, nullptr) != 0) ||
            ::chdir("/") != 0) {
            out = "SKIP";
        } else {
            hal::NetworkInterface nic;
            auto nics = hal::platform_host().network_interfaces();
            if (nics.ok)
                for (const auto& n : nics.value())
                    if (n.name == "eth0") nic = n;
            auto swept = lan_sweep(hal::platform_host(), nic, 500);
            if (swept.ok) {
                for (const auto& note : swept.value().notes) out += note + "\n";
                for (const auto& h : swept.value().hosts) out += h.address + "=" + h.vendor + "/" + h.brand_hint + "\n";
            }
        }
        if (::write(fds[1], out.data(), out.size()) < 0) _exit(2);
        _exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (out == "SKIP") GTEST_SKIP() << "cannot hide the system vendor table";
    EXPECT_EQ(out,
              "no vendor names: no IEEE vendor table at oui.csv, data/oui.csv, /usr/share/ieee-data/oui.csv, "
              "C:/ProgramData/ovex/oui.csv\n"
              "10.77.0.9=/\n"
              "10.77.0.10=private (randomised) address/\n"
              "10.77.0.200=/Govee\n");
}

TEST_F(HomeBed, GoveeCommandsArriveAsCompactJson) {
    for (const char* source : {"govee_power(\"10.77.0.200\", 0)", "govee_power(\"10.77.0.200\", nil)",
                               "govee_brightness(\"10.77.0.200\", 1)", "govee_brightness(\"10.77.0.200\", 100)",
                               "govee_color(\"10.77.0.200\", 255, 0, 0)"}) {
        auto r = run(source);
        ASSERT_TRUE(r.ok) << source << ": " << r.error;
        EXPECT_EQ(r.value.tag, ValueTag::Bool);
    }
    const std::vector<std::string> want = {
        R"({"msg":{"cmd":"turn","data":{"value":1}}})",  // 0 is true: only nil and false switch off
        R"({"msg":{"cmd":"turn","data":{"value":0}}})",
        R"({"msg":{"cmd":"brightness","data":{"value":1}}})",
        R"({"msg":{"cmd":"brightness","data":{"value":100}}})",
        R"({"msg":{"cmd":"colorwc","data":{"color":{"r":255,"g":0,"b":0},"colorTemInKelvin":0}}})",
    };
    std::vector<std::string> got;
    for (const auto& m : heard("govee", 100))
        if (m.find("\"scan\"") == std::string::npos && m.find("devStatus") == std::string::npos) got.push_back(m);
    EXPECT_EQ(got, want);
}

TEST_F(HomeBed, GoveeStateTakesOnlyTheDevicesOwnFullReply) {
    auto r = run("govee_state(\"10.77.0.200\")");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(keys(r.value), (std::vector<std::string>{"on", "brightness", "r", "g", "b", "kelvin"}));
    EXPECT_TRUE(truthy(field(r.value, "on")));  // the stranger's "off" was ignored
    EXPECT_EQ(field(r.value, "brightness").as_int(), 42);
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
    EXPECT_LT(took, std::chrono::milliseconds(1000));
}

TEST_F(HomeBed, GoveeScanListsEachLightOnce) {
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
    const std::size_t before = scans_heard(0);
    GoveeLan lan(hal::platform_host());
    auto none = lan.scan(0);
    auto found = lan.scan(600);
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

TEST_F(HomeBed, KasaFramesBothWays) {
    auto abc = run("kasa_request(\"10.77.0.9\", \"abc\")");
    ASSERT_TRUE(abc.ok) << abc.error;
    EXPECT_EQ(abc.value.as_string(), "abc");
    auto echo = run("kasa_request(\"10.77.0.9\", \"\")");
    ASSERT_TRUE(echo.ok) << echo.error;
    EXPECT_EQ(echo.value.as_string(), "{\"echo\":}");  // not JSON either way: passed through unread
    const auto frames = heard("kasa", 2);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(hex(frames[0]), "00000003caa8cb");
    EXPECT_EQ(hex(frames[1]), "00000000");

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
    EXPECT_GE(took, std::chrono::milliseconds(100));
    auto refused = run("kasa_request(\"10.77.0.10\", \"abc\", 500)");
    EXPECT_NE(refused.error.find("kasa_request(): "), std::string::npos);
    EXPECT_NE(refused.error.find("connect 10.77.0.10:9999: "), std::string::npos) << refused.error;
}

}  // namespace
