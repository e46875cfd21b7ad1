// Messages and framing of the two home-device drivers, and the builtins'
// argument checks (which send nothing).
#include <gtest/gtest.h>

#include "net/home/govee.h"
#include "net/home/home_builtins.h"
#include "net/home/kasa.h"
#include "script.h"

using namespace ovex;
using namespace ovex::net::home;

TEST(GoveeMessages, AreCompactJsonInMemberOrder) {
    EXPECT_EQ(govee_scan_message(), R"({"msg":{"cmd":"scan","data":{"account_topic":"reserve"}}})");
    EXPECT_EQ(govee_turn_message(true), R"({"msg":{"cmd":"turn","data":{"value":1}}})");
    EXPECT_EQ(govee_turn_message(false), R"({"msg":{"cmd":"turn","data":{"value":0}}})");
    EXPECT_EQ(govee_brightness_message(40), R"({"msg":{"cmd":"brightness","data":{"value":40}}})");
    EXPECT_EQ(govee_colorwc_message(255, 0, 0),
              R"({"msg":{"cmd":"colorwc","data":{"color":{"r":255,"g":0,"b":0},"colorTemInKelvin":0}}})");
    EXPECT_EQ(govee_status_message(), R"({"msg":{"cmd":"devStatus","data":{}}})");
}

TEST(GoveeReplies, ScanAndStatusReaders) {
    auto d = read_scan_reply(
        R"({"msg":{"cmd":"scan","data":{"ip":"10.0.0.5","device":"AA:BB","sku":"H6159","wifiVersionSoft":"1.0"}}})");
    ASSERT_TRUE(d.ok) << d.error.message;
    EXPECT_EQ(d.value().address, "10.0.0.5");
    EXPECT_EQ(d.value().id, "AA:BB");
    EXPECT_EQ(d.value().model, "H6159");
    EXPECT_EQ(d.value().wifi_version, "1.0");

    auto s = read_status_reply(
        R"({"msg":{"cmd":"devStatus","data":{"onOff":1,"brightness":70,"color":{"r":511,"g":-1,"b":7},"colorTemInKelvin":2700}}})");
    ASSERT_TRUE(s.ok) << s.error.message;
    EXPECT_TRUE(s.value().on);
    EXPECT_EQ(s.value().brightness, 70);
    EXPECT_EQ(s.value().r, 255);
    EXPECT_EQ(s.value().g, 255);
    EXPECT_EQ(s.value().b, 7);
    EXPECT_EQ(s.value().kelvin, 2700);

    const std::pair<std::string, std::string> refused[] = {
        {"{", "not JSON: "},
        {R"({"msg":{"cmd":"turn","data":{}}})", "not a scan message"},
        {R"({"msg":"scan"})", "not a scan message"},
        {R"({"msg":{"cmd":"scan","data":{"ip":"10.0.0.5","device":7}}})", "scan reply without ip or device"},
        {R"({"msg":{"cmd":"scan"}})", "scan reply without ip or device"},
    };
    for (const auto& [datagram, start] : refused) {
        auto r = read_scan_reply(datagram);
        ASSERT_FALSE(r.ok) << datagram;
        EXPECT_EQ(r.error.message.substr(0, start.size()), start) << datagram;
    }
    auto no_on = read_status_reply(R"({"msg":{"cmd":"devStatus","data":{"brightness":5}}})");
    ASSERT_FALSE(no_on.ok);
    EXPECT_EQ(no_on.error.message, "status reply without onOff");
}

TEST(KasaCipher, AutokeyRoundTrip) {
    EXPECT_EQ(kasa_encrypt("abc"), "\xCA\xA8\xCB");
    EXPECT_EQ(kasa_decrypt("\xCA\xA8\xCB"), "abc");
    EXPECT_EQ(kasa_encrypt(""), "");
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(kasa_decrypt(kasa_encrypt(all)), all);
}

TEST(HomeBuiltins, ArgumentChecksComeFirst) {
    velth_test::ScriptVm s;
    register_home_builtins(*s.vm);
    const std::pair<const char*, const char*> cases[] = {
        {"lan_sweep(3)", "lan_sweep() wants the interface name as a string, got a int"},
        {"lan_sweep(\"eth0\", 3.5e0)", "lan_sweep() wants the window in milliseconds as a whole number, got a real"},
        {"lan_sweep(\"eth0\", 3.5)", "lan_sweep() wants the window in milliseconds as a whole number, got a decimal"},
        {"govee_brightness(\"10.0.0.1\", 0)", "govee_brightness(): invalid: brightness is 1..100 percent"},
        {"govee_brightness(\"10.0.0.1\", 101)", "govee_brightness(): invalid: brightness is 1..100 percent"},
        {"govee_brightness(\"10.0.0.1\", 4294967336)", "govee_brightness(): invalid: brightness is 1..100 percent"},
        {"govee_color(\"10.0.0.1\", 256, 0, 0)", "govee_color(): r, g and b are 0..255"},
        {"govee_color(\"10.0.0.1\", 0, -1, 0)", "govee_color(): r, g and b are 0..255"},
        {"govee_color(\"10.0.0.1\", 1.5e0, \"x\", nil)", "govee_color() wants each of r, g, b as a whole number, got a real"},
        {"govee_power(\"\", true)", "govee_power(): invalid: device has no address"},
        {"govee_state(\"10.0.0.1\", \"50\")", "govee_state() wants the timeout in milliseconds as a whole number, got a string"},
        {"kasa_request(\"10.0.0.1\", {})", "kasa_request() wants the JSON request as a string, got a map"},
        {"kasa_request(nil, \"{}\")", "kasa_request() wants the address as a string, got a nil"},
    };
    for (const auto& [source, message] : cases) {
        auto r = s.run(source);
        EXPECT_FALSE(r.ok) << source;
        EXPECT_NE(r.error.find(message), std::string::npos) << source << "\n" << r.error;
    }
}
