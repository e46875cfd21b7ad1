// The loaders on hostile headers under a 1 GiB address-space limit: each
// answers with its message before it allocates for sizes the bytes cannot
// hold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/address_space_limit.h"
#include "support/script.h"

namespace {

// Runs script calls that load hand-made headers while the process may map only 1 GiB, and expects
// each to fail with the loader's own message. The helpers write the bytes as hex text, low byte
// first, because each case is a line of script source that turns the hex back into bytes. A loader
// that reserved memory for the claimed sizes would hit the limit and report something else.
std::string le_hex(uint64_t v, int n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        uint8_t b = i < 8 ? uint8_t(v >> (8 * i)) : 0;
        // The high half of the byte comes first, as hex text is read: 0x43 becomes "43".
        s += std::string{d[b >> 4], d[b & 15]};
    }
    return s;
}
std::string ascii_hex(const char* t) {
    std::string s;
    for (const char* p = t; *p; ++p) s += le_hex(uint8_t(*p), 1);
    return s;
}
std::string f64_hex(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    return le_hex(u, 8);
}

}  // namespace

TEST(HostileBytes, LoadersAnswerWithTheirMessagesUnderOneGibibyte) {
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer's shadow needs more address space than the limit leaves";
#endif
    // The second art_load row claims 2^20 categories of 2 * 2^20 weights, 2^44 bytes in all.
    // Nothing wraps there, so it tests plain size, where the row before it tests overflow.
    const struct {
        std::string call, message;
    } rows[] = {
        {"ppm_load(bytes_from_hex(\"" + ascii_hex("PPM2") + le_hex(3, 4) + "43" + le_hex(uint64_t(1) << 60, 8) +
             le_hex(0, 26) + "\"))",
         "ppm_load(): cut short"},
        // 2 categories of 2 * 2^62 weights: the byte count wraps to 0.
        {"art_load(bytes_from_hex(\"" + ascii_hex("AR01") + le_hex(uint64_t(1) << 62, 8) + f64_hex(0.5) +
             f64_hex(0.001) + f64_hex(1.0) + le_hex(2, 8) + "\"))",
         "art_load(): cut short"},
        {"art_load(bytes_from_hex(\"" + ascii_hex("AR01") + le_hex(1u << 20, 8) + f64_hex(0.5) + f64_hex(0.001) +
             f64_hex(1.0) + le_hex(1u << 20, 8) + "\"))",
         "art_load(): cut short"},
        {"tm_load(bytes_from_hex(\"" + ascii_hex("TM01") + le_hex(1, 4) + le_hex(2, 4) + le_hex(3, 4) + le_hex(4, 4) +
             le_hex(100, 4) + f64_hex(2.0) + "\"))",
         "tm_load(): not the bytes of tm_save"},
        // The largest model tm_new allows: 800 MB of states that are not there.
        {"tm_load(bytes_from_hex(\"" + ascii_hex("TM01") + le_hex(100, 4) + le_hex(1000, 4) + le_hex(2000, 4) +
             le_hex(4, 4) + le_hex(100, 4) + f64_hex(2.0) + "\"))",
         "tm_load(): cut short"},
        {"wisard_load(bytes_from_hex(\"" + ascii_hex("WS01") + le_hex(4, 4) + le_hex(0, 4) + le_hex(2, 4) +
             le_hex(0, 16) + "\"))",
         "wisard_load(): not the bytes of wisard_save"},
        {"wisard_load(bytes_from_hex(\"" + ascii_hex("WS01") + le_hex(2, 4) + le_hex(1, 4) + le_hex(2, 4) +
             le_hex(0, 4) + le_hex(7, 4) + "\"))",
         "wisard_load(): not the bytes of wisard_save"},
        {"wisard_load(bytes_from_hex(\"" + ascii_hex("WS01") + le_hex(1, 4) + le_hex(1, 4) + le_hex(2147483647, 4) +
             le_hex(0, 4) + "\"))",
         "wisard_load(): cut short"},
    };
    // Built before the limit, so setting up the VM does not run under it. Locals are destroyed in
    // reverse order, so the limit object also goes first.
    velth_test::ScriptVm vm;
    velth_test::AddressSpaceLimit limit(rlim_t(1) << 30);
    // If the limit could not be set, the rows would prove nothing about allocation, so the test
    // stops here.
    ASSERT_TRUE(limit.ok());
    for (const auto& r : rows) {
        auto run = vm.run(r.call);
        EXPECT_FALSE(run.ok) << r.call;
        // Looks for the message inside the error, so any text the script run puts around it does
        // not matter.
        EXPECT_NE(run.error.find(r.message), std::string::npos) << r.message << "\n  got: " << run.error;
    }
}
