#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "hal/host.h"
#include "net/home/vendors.h"
#include "oracle.h"

using namespace ovex;
using namespace ovex::net::home;

TEST(VendorTable, ReadsOnlyUsableRows) {
    VendorTable t;
    const std::size_t n = read_oui_text(
        t,
        "Registry,Assignment,Organization Name,Organization Address\n"
        "MA-L,ABCDEF,Acme Widgets,Somewhere 1\r\n"
        "MA-L,112233,\"Comma, Inc\",x\n"
        "MA-L,445566,\"Say \"\"hi\"\" Ltd\",x\n"
        "MA-L,778899,\"  Unclosed, to the end  \n"
        "MA-M,A1B2C3,Medium,x\n"
        "MA-L,0A0B0C,Old name,x\n"
        "MA-L,0A0B0C,New name,x\n"
        "MA-L,DDEEFF,\n"
        "MA-L,SHORT\n"
        "MA-LX,999999,Nope,x\n"
        "MA-L,000001,   \t\r");
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(t.at("ABCDEF"), "Acme Widgets");
    EXPECT_EQ(t.at("112233"), "Comma, Inc");
    EXPECT_EQ(t.at("445566"), "Say \"hi\" Ltd");
    EXPECT_EQ(t.at("778899"), "Unclosed, to the end");
    EXPECT_EQ(t.at("0A0B0C"), "New name");
    EXPECT_EQ(t.at("000001"), "");
    EXPECT_EQ(t.count("A1B2C3"), 0u);
    EXPECT_EQ(t.count("DDEEFF"), 0u);  // 12 bytes: too short to carry a name field

    EXPECT_EQ(vendor_of(t, "ab:cd:ef:00:11:22"), "Acme Widgets");
    EXPECT_EQ(vendor_of(t, "AB-CD-EF-00-11-22"), "Acme Widgets");
    EXPECT_EQ(vendor_of(t, "ab:cd"), "");
}

TEST(VendorTable, BrandHintsTakeTheFirstMatchingRow) {
    const std::pair<const char*, const char*> cases[] = {
        {"Chengdu Meross Technology", "Meross"},
        {"Espressif Inc.", "Espressif chip (Shelly, Tasmota, WiZ, Yeelight and many more)"},
        {"Google LLC", "Google (Nest, Chromecast)"},
        {"TP-LINK TECHNOLOGIES CO.,LTD.", "TP-Link (Tapo or Kasa)"},
        {"Shenzhen Intellirocks Tech. Co. Ltd. (GOVEE)", "Govee"},
        {"Signify B.V.", "Philips Hue"},
        {"", ""},
        {"Intel Corporate", ""},
    };
    for (const auto& [vendor, hint] : cases) EXPECT_EQ(brand_hint_of(vendor), hint) << vendor;
}

class VendorSearch : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = velth_test::temp_path("velth-oui");
        std::filesystem::create_directories(dir_);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);  // keeps ./oui.csv and ./data/oui.csv ours
        saved_ = getenv_or("OVEX_OUI_CSV");
        saved_data_ = getenv_or("ProgramData");
        ::unsetenv("ProgramData");
    }
    void TearDown() override {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
        restore("OVEX_OUI_CSV", saved_);
        restore("ProgramData", saved_data_);
    }
    static std::optional<std::string> getenv_or(const char* n) {
        const char* v = std::getenv(n);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void restore(const char* n, const std::optional<std::string>& v) {
        if (v) ::setenv(n, v->c_str(), 1);
        else ::unsetenv(n);
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }
    std::string dir_;
    std::filesystem::path old_;
    std::optional<std::string> saved_, saved_data_;
};

// Runs fn in a child whose mount namespace hides the system's table, so the
// search can be seen failing on a machine that has one; its text comes back.
std::optional<std::string> without_system_table(const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::close(fds[0]);
        std::string out = "\x01";
        const char* dir = "/usr/share/ieee-data";
        if (!std::filesystem::exists(dir) ||
            (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
             ::mount("none", dir, "tmpfs", 0, nullptr) == 0))
            out = fn();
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
    if (out == "\x01") return std::nullopt;
    return out;
}

TEST_F(VendorSearch, ListsEveryPathTriedInOrder) {
    auto out = without_system_table([&] {
        std::string texts;
        VendorTable t;
        ::setenv("OVEX_OUI_CSV", "", 1);
        auto r = load_vendor_table(t, hal::platform_host());
        texts += (r.ok ? std::string("found") : std::string(error_kind_name(r.error.kind)) + ": " + r.error.message) + "\n";
        ::setenv("OVEX_OUI_CSV", (dir_ + "/missing.csv").c_str(), 1);
        ::setenv("ProgramData", "/nowhere", 1);
        r = load_vendor_table(t, hal::platform_host());
        texts += (r.ok ? std::string("found") : r.error.message) + "\n";
        return texts;
    });
    if (!out) GTEST_SKIP() << "cannot hide the system's vendor table here";
    EXPECT_EQ(*out,
              "not-found: no IEEE vendor table at oui.csv, data/oui.csv, /usr/share/ieee-data/oui.csv, "
              "C:/ProgramData/ovex/oui.csv\n"
              "no IEEE vendor table at " + dir_ +
                  "/missing.csv, oui.csv, data/oui.csv, /usr/share/ieee-data/oui.csv, /nowhere/ovex/oui.csv, "
                  "C:/ProgramData/ovex/oui.csv\n");
}

TEST_F(VendorSearch, AHeadingOnlyFileIsPassedOver) {
    write("heading.csv", "Registry,Assignment,Organization Name,Organization Address\n");
    write("oui.csv", "MA-L,D8A011,Local Maker,x\n");
    ::setenv("OVEX_OUI_CSV", (dir_ + "/heading.csv").c_str(), 1);
    VendorTable t;
    auto r = load_vendor_table(t, hal::platform_host());
    ASSERT_TRUE(r.ok) << r.error.message;
    EXPECT_EQ(r.value(), 1u);
    EXPECT_EQ(vendor_of(t, "d8:a0:11:00:00:01"), "Local Maker");
}
