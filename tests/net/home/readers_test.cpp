#include <gtest/gtest.h>

#include <string>

#include "net/home/discovery.h"

using namespace ovex;
using namespace ovex::net::home;

namespace {

std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s += static_cast<char>(b);
    return s;
}

std::string header(int qd, int an, int ns = 0, int ar = 0) {
    return bytes({0, 0, 0x84, 0, 0, qd, 0, an, 0, ns, 0, ar});
}

std::string refusal(std::string_view m) {
    auto r = parse_dns_message(m);
    return r.ok ? std::string("accepted") : r.error.message;
}

}  // namespace

TEST(DiscoveryMessages, RequestsAreByteExact) {
    const std::string search = ssdp_search_text();
    EXPECT_EQ(search.size(), 94u);
    EXPECT_EQ(search,
              "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: "
              "ssdp:all\r\n\r\n");
    const std::string q = mdns_services_query();
    ASSERT_EQ(q.size(), 46u);
    EXPECT_EQ(q, header(1, 0).replace(2, 1, 1, '\0') + "\x09_services\x07_dns-sd\x04_udp\x05local" +
                     bytes({0, 0, 12, 0x80, 1}));
    auto parsed = parse_dns_message(q);
    ASSERT_TRUE(parsed.ok);
    EXPECT_TRUE(parsed.value().empty());
}

TEST(DnsReader, ReadsCompressedAnswers) {
    // Question _services._dns-sd._udp.local, then a PTR whose owner points
    // at the question and whose target ends in a pointer, then an A record.
    std::string m = header(1, 2) + "\x09_services\x07_dns-sd\x04_udp\x05local" + bytes({0, 0, 12, 0, 1});
    m += bytes({0xC0, 12, 0, 12, 0, 1, 0, 0, 0, 10, 0, 13});
    m += "\x05_http\x04_tcp" + bytes({0xC0, 35});  // offset 35 is "local"
    m += "\x02tv" + bytes({0xC0, 35, 0, 1, 0x80, 1, 0, 0, 0, 10, 0, 4, 10, 0, 0, 9});
    auto r = parse_dns_message(m);
    ASSERT_TRUE(r.ok) << r.error.message;
    ASSERT_EQ(r.value().size(), 2u);
    EXPECT_EQ(r.value()[0].type, 12);
    EXPECT_EQ(r.value()[0].name, "_services._dns-sd._udp.local");
    EXPECT_EQ(r.value()[0].target, "_http._tcp.local");
    EXPECT_EQ(r.value()[1].name, "tv.local");
    EXPECT_EQ(r.value()[1].address, "10.0.0.9");
    EXPECT_TRUE(r.value()[1].target.empty());
}

TEST(DnsReader, RefusesWhatItCannotRead) {
    const std::string a_fixed = bytes({0, 1, 0, 1, 0, 0, 0, 0, 0, 4});
    struct Case {
        const char* what;
        std::string message;
        std::string refusal;
    } cases[] = {
        {"11 bytes", header(0, 0).substr(0, 11), "DNS message shorter than its header"},
        {"empty header", header(0, 0), "accepted"},
        {"question cut in its type", header(1, 0) + bytes({1, 'a', 0, 0, 1}), "bad DNS question"},
        {"self pointer", header(0, 1) + bytes({0xC0, 12}) + a_fixed + bytes({1, 2, 3, 4}), "bad DNS record"},
        {"label byte 64", header(0, 1) + bytes({0x40, 'a', 0}) + a_fixed + bytes({1, 2, 3, 4}), "bad DNS record"},
        {"label ending at the end", header(0, 1) + bytes({2, 'a', 'b'}), "bad DNS record"},
        {"pointer cut", header(0, 1) + bytes({0xC0}), "bad DNS record"},
        {"pointer past the end", header(0, 1) + bytes({0xC0, 200}) + a_fixed + bytes({1, 2, 3, 4}), "bad DNS record"},
        {"fixed part cut", header(0, 1) + bytes({0, 0, 1, 0, 1, 0, 0, 0, 0, 0}), "bad DNS record"},
        {"data past the end", header(0, 1) + bytes({0}) + a_fixed + bytes({1, 2, 3}), "DNS record data past the message"},
        {"PTR target past the end", header(0, 1) + bytes({0, 0, 12, 0, 1, 0, 0, 0, 0, 0, 2, 0xC0, 250}),
         "bad PTR target"},
        {"counts beyond the records", header(0, 2) + bytes({0}) + a_fixed + bytes({1, 2, 3, 4}), "bad DNS record"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.message), c.refusal) << c.what;
}

TEST(DnsReader, OnlyFourByteAddressesAreRead) {
    std::string m = header(0, 1) + bytes({0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 16}) + std::string(16, '\x7f');
    auto r = parse_dns_message(m);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.value().size(), 1u);
    EXPECT_EQ(r.value()[0].type, 1);
    EXPECT_EQ(r.value()[0].name, "");
    EXPECT_TRUE(r.value()[0].address.empty());
}

TEST(DnsReader, SixteenPointersAreFollowedButNotSeventeen) {
    // n pointers, each to the next, ending in the name "a"; the name read
    // at the end is one more pointer, to the chain's head.
    auto chain = [](int n) {
        std::string m = header(0, 0);
        for (int i = 0; i < n; ++i) m += bytes({0xC0, 12 + 2 * (i + 1)});
        m += bytes({1, 'a', 0});
        return m + bytes({0xC0, 12}) + std::string(10, '\0');
    };
    auto read_last = [](const std::string& m) {
        std::size_t pos = m.size() - 12;
        std::string name;
        return read_dns_name(m, pos, name) ? name : std::string("broken");
    };
    EXPECT_EQ(read_last(chain(15)), "a");  // 15 in the chain plus the record's own
    EXPECT_EQ(read_last(chain(16)), "broken");
}

TEST(SsdpReader, ReadsHeadersAsTheyCome) {
    auto r = parse_ssdp_answer(
        "HTTP/1.1 200 OK\r\nLOCATION:/desc.xml\r\nServer:  x  \r\nSERVER : ignored\r\nno colon\r\n\r\nST: a\r\nst: "
        "b");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value().location, "/desc.xml");
    EXPECT_EQ(r.value().server, "x");
    EXPECT_EQ(r.value().st, "b");  // the blank line does not stop reading; the later line wins

    auto bare = parse_ssdp_answer("HTTP/1.1 200 OK\r\n");
    ASSERT_TRUE(bare.ok);
    EXPECT_EQ(bare.value().server + bare.value().location + bare.value().st, "");

    for (const char* bad : {"http/1.1 200 OK\r\n", "HTTP/1.1 200", "HTTP/1.1 20\r\n", "HTTP/1.1 404 Not Found\r\n", "",
                            "H"}) {
        auto refused = parse_ssdp_answer(bad);
        ASSERT_FALSE(refused.ok) << bad;
        EXPECT_EQ(refused.error.message, "not an SSDP answer");
        EXPECT_EQ(refused.error.kind, error_kind::invalid);
    }
}

TEST(Ipv4Text, ParsesOrdersAndStrips) {
    std::uint32_t v = 0;
    ASSERT_TRUE(parse_ipv4("010.000.001.002", v));
    EXPECT_EQ(v, 0x0A000102u);
    EXPECT_EQ(ipv4_text(v), "10.0.1.2");
    for (const char* bad : {"1.2.3", "1.2.3.4.", "1.2.3.256", " 1.2.3.4", "1.2.3.-4", "1..2.3", "fe80::1", ""})
        EXPECT_FALSE(parse_ipv4(bad, v)) << bad;
    EXPECT_TRUE(ipv4_less("10.0.0.9", "10.0.0.10"));
    EXPECT_FALSE(ipv4_less("10.0.0.10", "10.0.0.9"));
    EXPECT_TRUE(ipv4_less("fe80::1", "10.0.0.9"));
    EXPECT_EQ(strip_suffix("tv.local", ".local"), "tv");
    EXPECT_EQ(strip_suffix(".local", ".local"), ".local");
    EXPECT_EQ(strip_suffix("tv.LOCAL", ".local"), "tv.LOCAL");
}
