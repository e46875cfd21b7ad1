#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "hal/env.h"
#include "hal/platform_host.h"
#include "net/home/vendors.h"
#include "oracle.h"
#include "self_run.h"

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
        ovex::hal::unset_env("ProgramData");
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
        if (v) ovex::hal::set_env(n, *v);
        else ovex::hal::unset_env(n);
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }
    std::string dir_;
    std::filesystem::path old_;
    std::optional<std::string> saved_, saved_data_;
};

// Run by the test below with the system's table hidden; the working folder
// and ProgramData are the child's own.
TEST(DISABLED_VendorSearchHidden, ListsEveryPathTriedInOrder) {
    VendorTable t;
    ovex::hal::set_env("OVEX_OUI_CSV", "");
    auto r = load_vendor_table(t, hal::platform_host());
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.kind, error_kind::not_found);
    EXPECT_EQ(r.error.message,
              "no IEEE vendor table at oui.csv, data/oui.csv, /usr/share/ieee-data/oui.csv, "
              "C:/ProgramData/ovex/oui.csv");
    ovex::hal::set_env("OVEX_OUI_CSV", "/nowhere/missing.csv");
    ovex::hal::set_env("ProgramData", "/nowhere");
    r = load_vendor_table(t, hal::platform_host());
    EXPECT_EQ(r.error.message,
              "no IEEE vendor table at /nowhere/missing.csv, oui.csv, data/oui.csv, /usr/share/ieee-data/oui.csv, "
              "/nowhere/ovex/oui.csv, C:/ProgramData/ovex/oui.csv");
}

TEST(VendorSearchProcess, ListsEveryPathTriedInOrder) {
    if (!velth_test::have_oracle("unshare -m --propagation private true") || velth_test::self_path().empty())
        GTEST_SKIP() << "needs unshare and root for a private mount namespace";
    auto r = velth_test::run_self(
        "cd / && unshare -m --propagation private sh -c 'mount -t tmpfs none /usr/share/ieee-data 2>/dev/null; exec "
        "\"$@\"' sh env -u ProgramData",
        "DISABLED_VendorSearchHidden.*");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

TEST_F(VendorSearch, AHeadingOnlyFileIsPassedOver) {
    write("heading.csv", "Registry,Assignment,Organization Name,Organization Address\n");
    write("oui.csv", "MA-L,D8A011,Local Maker,x\n");
    ovex::hal::set_env("OVEX_OUI_CSV", (dir_ + "/heading.csv").c_str());
    VendorTable t;
    auto r = load_vendor_table(t, hal::platform_host());
    ASSERT_TRUE(r.ok) << r.error.message;
    EXPECT_EQ(r.value(), 1u);
    EXPECT_EQ(vendor_of(t, "d8:a0:11:00:00:01"), "Local Maker");
}
