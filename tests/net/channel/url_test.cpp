/*
 * Table-driven checks of URL parsing, of the control-byte test, of a saturating integer parser and
 * of the TLS home directory setting. The two URL tables go through parse_url: one lists accepted
 * forms with each expected part, the other refused forms with the error's kind and message. The
 * loops put the row's input into a SCOPED_TRACE, so a failure names the text that caused it. Rows
 * are independent of one another; the TLS home test alone writes a setting that outlives a call.
 */
#include <gtest/gtest.h>

#include <limits>

#include "net/channel/url.h"

namespace ovex::channel {
namespace {

// The expected parts are those left after parsing: the port with the scheme's default filled in
// (80, or 443 for https), the path with at least "/", and the user and password with their percent
// escapes decoded.
struct UrlCase {
    const char* url;
    const char* host;
    int port;
    const char* path;
    bool tls;
    const char* user;
    const char* password;
};

TEST(ParseUrl, AcceptedForms) {
    // The scheme is matched without regard to case, but the host keeps its own, as Mixed.Case
    // shows. The last "@" before the host ends the user part, so a@b@h gives user a@b. An escape
    // that is not two hex digits stays as written (%zz%4), and "+" is not turned into a space.
    const UrlCase cases[] = {
        {"localhost:8080/x", "localhost", 8080, "/x", false, "", ""},
        {"HTTPS://example.test", "example.test", 443, "/", true, "", ""},
        // A query or fragment ends the authority; the target starts at "/".
        {"http://h?x=1", "h", 80, "/?x=1", false, "", ""},
        {"http://127.0.0.1:8080?q=1", "127.0.0.1", 8080, "/?q=1", false, "", ""},
        {"http://localhost:8080#x", "localhost", 8080, "/#x", false, "", ""},
        {"http://example.com?q=1", "example.com", 80, "/?q=1", false, "", ""},
        {"http://u:p@h:81?a=/b", "h", 81, "/?a=/b", false, "u", "p"},
        {"https://h#f/g", "h", 443, "/#f/g", true, "", ""},
        {"http://h/a?x=1#f", "h", 80, "/a?x=1#f", false, "", ""},
        // An IPv6 literal keeps its brackets; the port follows the "]".
        {"http://[::1]:8080/p", "[::1]", 8080, "/p", false, "", ""},
        {"http://[::1]/p", "[::1]", 80, "/p", false, "", ""},
        {"https://[2001:db8::1]?q", "[2001:db8::1]", 443, "/?q", true, "", ""},
        {"http://u@[::1]:81", "[::1]", 81, "/", false, "u", ""},
        {"http://a@b@h/", "h", 80, "/", false, "a@b", ""},
        {"http://u:p%3Aq@h:81", "h", 81, "/", false, "u", "p:q"},
        {"http://u:%zz%4@h", "h", 80, "/", false, "u", "%zz%4"},
        {"http://u:a+b@h", "h", 80, "/", false, "u", "a+b"},
        {"https://Mixed.Case:65535", "Mixed.Case", 65535, "/", true, "", ""},
        {"http://h/", "h", 80, "/", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = parse_url(c.url);
        // The parts are read through r-> below, so a refused URL must end the test here.
        ASSERT_TRUE(r.ok) << r.error.to_text();
        EXPECT_EQ(r->host, c.host);
        EXPECT_EQ(r->port, c.port);
        EXPECT_EQ(r->path, c.path);
        EXPECT_EQ(r->tls, c.tls);
        EXPECT_EQ(r->user, c.user);
        EXPECT_EQ(r->password, c.password);
    }
}

TEST(ParseUrl, RefusedForms) {
    // An empty port is refused and does not fall back to the default. Leading zeros do not count
    // towards the size: 00000000080000 is 80000, above 65535. The scheme in the message is in
    // lower case, so WS is reported as ws.
    const struct {
        const char* url;
        ErrorKind kind;
        const char* message;
    } cases[] = {
        {"http://h:/", error_kind::invalid, "port out of range"},
        {"http://h:0/", error_kind::invalid, "port out of range"},
        {"http://h:65536/", error_kind::invalid, "port out of range"},
        {"http://h:00000000080000/", error_kind::invalid, "port out of range"},
        {"http://h:12345678901/", error_kind::invalid, "port out of range"},
        {"http://h:8o/", error_kind::invalid, "port is not a number"},
        {"http://[::1]:8o/", error_kind::invalid, "port is not a number"},
        {"http://[::1]:/", error_kind::invalid, "port out of range"},
        {"http://[::1]:65536/", error_kind::invalid, "port out of range"},
        {"http://[::1/", error_kind::invalid, "malformed IPv6 address in url"},
        {"http://::1]/", error_kind::invalid, "malformed IPv6 address in url"},
        {"http://[::1]x/", error_kind::invalid, "malformed IPv6 address in url"},
        {"http://[]/", error_kind::invalid, "malformed IPv6 address in url"},
        {"http://[::1]]/", error_kind::invalid, "malformed IPv6 address in url"},
        {"http://?q", error_kind::invalid, "no host in url"},
        {"http://#f", error_kind::invalid, "no host in url"},
        {"ftp://h/", error_kind::unsupported, "unsupported scheme: ftp"},
        {"WS://h/", error_kind::unsupported, "unsupported scheme: ws"},
        {"http://", error_kind::invalid, "no host in url"},
        {"", error_kind::invalid, "no host in url"},
        {"http://u@/x", error_kind::invalid, "no host in url"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = parse_url(c.url);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error.kind, c.kind);
        EXPECT_EQ(r.error.message, c.message);
    }
}

TEST(ParseUrl, ControlBytes) {
    // The bytes are looked at as they stand, without decoding: a space and the three characters
    // %0d both pass.
    EXPECT_FALSE(has_control_byte("http://h/a b?x=%0d"));
    EXPECT_TRUE(has_control_byte("http://h/\r\nX: y"));
    // The length is given because a string built from the literal alone would end at the NUL: nine
    // characters of URL plus the NUL make 10.
    EXPECT_TRUE(has_control_byte(std::string("http://h/\0", 10)));
    EXPECT_TRUE(has_control_byte("http://h/\x7f"));
    EXPECT_TRUE(has_control_byte("http://h/\t"));
}

TEST(ParseInt64Saturating, Table) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    // Parsing takes leading blanks, one sign and then digits for as long as they fit the base;
    // what follows is ignored, and no digits give 0. Base 0 reads the prefix: 0x1f is 31, 017 is
    // 1*8+7 = 15, and 08 stops at the 8 and gives 0. Bases 1 and 37 give 0. Values past either end
    // are held at kMax or kMin.
    const struct {
        const char* text;
        int base;
        std::int64_t want;
    } cases[] = {
        {"", 10, 0},
        {" \t\n", 10, 0},
        {"-", 10, 0},
        {"+ 5", 10, 0},
        {"x12", 10, 0},
        {"12", 1, 0},
        {"12", 37, 0},
        {"42abc", 10, 42},
        {" \t+42", 10, 42},
        {"007", 10, 7},
        {"-0", 10, 0},
        {"0x1f", 10, 0},
        {"0x1f", 16, 31},
        {"0x1f", 0, 31},
        {"017", 0, 15},
        {"08", 0, 0},
        {"zz", 36, 1295},
        {"9223372036854775807", 10, kMax},
        {"9223372036854775808", 10, kMax},
        {"99999999999999999999999999", 10, kMax},
        {"-9223372036854775808", 10, kMin},
        {"-9223372036854775809", 10, kMin},
        {"-99999999999999999999999999", 10, kMin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_int64_saturating(c.text, c.base), c.want);
    }
}

TEST(TlsHome, SetAndCopy) {
    // A later set replaces the earlier value, and both readers see the same setting.
    set_tls_home_dir("/tmp/velth-tls-home");
    EXPECT_EQ(tls_home_dir(), "/tmp/velth-tls-home");
    set_tls_home_dir("");
    EXPECT_EQ(copy_tls_home_dir(), "");
}

}  // namespace
}  // namespace ovex::channel
