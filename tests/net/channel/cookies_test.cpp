// Cookie jar rules that need host names a loopback peer cannot have:
// domains, secure cookies, dates. The exchange tests cover the rest.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "net/channel/cookies.h"
#include "net/channel/exchange.h"
#include "net/channel/public_suffix.h"
#include "net/peer.h"

using namespace ovex::channel;

namespace {

constexpr std::int64_t kNow = 1700000000;

HttpEndpoint at(const char* host, const char* path = "/", bool tls = false) {
    return HttpEndpoint{host, 80, path, tls, "", ""};
}

void store(CookieJar& jar, const HttpEndpoint& from, std::initializer_list<const char*> set_cookies) {
    HttpResponse r;
    for (const char* v : set_cookies) r.headers.emplace_back("Set-Cookie", v);
    jar.store_from_response(r, from, kNow);
}

TEST(CookieJar, Domains) {
    CookieJar jar;
    store(jar, at("A.Test"), {"a=1"});
    ASSERT_EQ(jar.cookies.size(), 1u);
    EXPECT_EQ(jar.cookies[0].domain, "a.test");
    EXPECT_TRUE(jar.cookies[0].host_only);
    EXPECT_EQ(jar.cookie_header(at("a.test"), kNow), "a=1");
    EXPECT_EQ(jar.cookie_header(at("x.a.test"), kNow), "");

    CookieJar wide;
    store(wide, at("w.a.test"), {"d=1; Domain=.A.test", "other=1; Domain=b.test", "empty=1; Domain=", "dot=1; Domain=."});
    ASSERT_EQ(wide.cookies.size(), 1u);
    EXPECT_EQ(wide.cookies[0].domain, "a.test");
    EXPECT_FALSE(wide.cookies[0].host_only);
    EXPECT_EQ(wide.cookie_header(at("a.test"), kNow), "d=1");
    EXPECT_EQ(wide.cookie_header(at("x.a.test"), kNow), "d=1");
    EXPECT_EQ(wide.cookie_header(at("ba.test"), kNow), "");
}

// A Domain of one label would reach every site of a top-level domain: it is
// taken only from the host of that very name.
TEST(CookieJar, OneLabelDomainOnlyFromTheHostItself) {
    CookieJar jar;
    store(jar, at("w.a.test"), {"tld=1; Domain=test", "dot=1; Domain=.TEST", "site=1; Domain=a.test"});
    store(jar, at("shop.com"), {"com=1; Domain=com"});
    store(jar, at("localhost"), {"self=1; Domain=localhost"});
    EXPECT_EQ(jar.cookie_header(at("b.test"), kNow), "");
    EXPECT_EQ(jar.cookie_header(at("b.a.test"), kNow), "site=1");
    EXPECT_EQ(jar.cookie_header(at("w.a.test"), kNow), "site=1");
    EXPECT_EQ(jar.cookie_header(at("other.com"), kNow), "");
    EXPECT_EQ(jar.cookie_header(at("localhost"), kNow), "self=1");
}

// A Domain that is a public suffix, or one taken from an address, would
// reach sites other than the one that set it: it is kept only from the host
// of that very name, and the cookie then goes to that host alone.
struct SuffixRow {
    const char* from;
    const char* set_cookie;
    const char* to;
    const char* sent;       // the Cookie header a request to `to` carries
    bool curl_agrees = true;
};

const SuffixRow kSuffixRows[] = {
    {"a.co.uk", "s=1; Domain=co.uk", "b.co.uk", ""},
    {"a.co.uk", "s=1; Domain=co.uk", "a.co.uk", ""},
    {"a.co.uk", "s=1; Domain=.co.uk", "b.co.uk", ""},
    {"x.github.io", "s=1; Domain=github.io", "y.github.io", ""},
    {"x.github.io", "s=1; Domain=github.io", "x.github.io", ""},
    {"x.github.io", "s=1; Domain=x.github.io", "x.github.io", "s=1"},
    {"x.github.io", "s=1; Domain=x.github.io", "z.x.github.io", "s=1"},
    {"w.a.test", "s=1; Domain=a.test", "b.a.test", "s=1"},
    {"w.a.test", "s=1; Domain=test", "b.test", ""},
    // The list's wildcard (*.ck) and exception (!www.ck) rules.
    {"a.b.ck", "s=1; Domain=b.ck", "c.b.ck", ""},
    {"a.www.ck", "s=1; Domain=www.ck", "b.www.ck", "s=1"},
    {"x.city.kawasaki.jp", "s=1; Domain=city.kawasaki.jp", "y.city.kawasaki.jp", "s=1"},
    {"x.other.kawasaki.jp", "s=1; Domain=other.kawasaki.jp", "y.other.kawasaki.jp", ""},
    // A site that is itself a public suffix keeps its cookie to itself;
    // curl sends it to every site under the suffix too.
    {"github.io", "s=1; Domain=github.io", "github.io", "s=1"},
    {"github.io", "s=1; Domain=github.io", "x.github.io", "", false},
    {"127.0.0.1", "s=1; Domain=0.1", "127.5.0.1", ""},
    {"127.0.0.1", "s=1; Domain=0.0.1", "127.5.0.1", ""},
    {"127.0.0.1", "s=1; Domain=0.0.1", "127.0.0.1", ""},
    {"127.0.0.1", "s=1; Domain=127.0.0.1", "127.0.0.1", "s=1"},
    {"127.0.0.1", "s=1; Domain=127.0.0.1", "127.5.0.1", ""},
};

std::string sent_after(const SuffixRow& row) {
    CookieJar jar;
    store(jar, at(row.from), {row.set_cookie});
    return jar.cookie_header(at(row.to), kNow);
}

TEST(CookieJar, SharedSuffixesAndAddressesKeepACookieToItsSite) {
    for (const SuffixRow& row : kSuffixRows) {
        EXPECT_EQ(sent_after(row), row.sent) << row.from << " [" << row.set_cookie << "] -> " << row.to;
    }
    // Stored for the address alone; an IPv6 literal is an address too.
    CookieJar jar;
    store(jar, at("127.0.0.1"), {"a=1; Domain=127.0.0.1", "b=1; Domain=0.1"});
    store(jar, at("[::1]"), {"c=1; Domain=1]", "d=1; Domain=[::1]"});
    ASSERT_EQ(jar.cookies.size(), 2u);
    EXPECT_TRUE(jar.cookies[0].host_only);
    EXPECT_EQ(jar.cookies[1].domain, "[::1]");
    EXPECT_TRUE(jar.cookies[1].host_only);
    // A host whose last label is a number is read as an address ("127.1"
    // is 127.0.0.1 to the resolver).
    CookieJar short_form;
    store(short_form, at("127.1"), {"e=1; Domain=1"});
    EXPECT_TRUE(short_form.cookies.empty());
}

TEST(PublicSuffix, TheListsRules) {
    const struct {
        const char* domain;
        bool suffix;
    } cases[] = {
        {"com", true},        {"example.com", false}, {"co.uk", true},          {"a.co.uk", false},
        {"github.io", true},  {"x.github.io", false}, {"test", true},           {"a.test", false},
        {"ck", true},         {"b.ck", true},         {"a.b.ck", false},        {"www.ck", false},
        {"a.www.ck", false},  {"kawasaki.jp", false},  {"x.kawasaki.jp", true}, {"city.kawasaki.jp", false},
        {"xn--p1ai", true},   {"xn--80aswg.xn--p1ai", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_public_suffix(c.domain), c.suffix) << c.domain;
}

// The same table through curl (built with a public suffix list), each row
// set by a loopback server under the row's host names.
TEST(CookieJarOracle, TheSuffixTableBesideCurl) {
    VELTH_REQUIRE_ORACLE(std::string("curl --version"));
    VELTH_REQUIRE_ORACLE(std::string(velth_test::kPython) + " -c pass");
    // curl's library reads the list from here.
    if (!std::filesystem::exists("/usr/share/publicsuffix/public_suffix_list.dafsa"))
        VELTH_PEER_MISSING("publicsuffix") << "curl finds no public suffix list";
    velth_test::Peer mirror("cookie_mirror");
    ASSERT_TRUE(mirror.ready());
    const std::string port = mirror.port_text();
    const std::string jar = velth_test::temp_path("velth-curl-jar");
    const std::string curl = "curl -s --max-time 20 --connect-to ::127.0.0.1:" + port + " ";
    for (const SuffixRow& row : kSuffixRows) {
        std::string encoded;
        for (const unsigned char c : std::string(row.set_cookie)) {
            static const char* hex = "0123456789ABCDEF";
            if (std::isalnum(c) || c == '.' || c == '-') encoded += static_cast<char>(c);
            else encoded += std::string("%") + hex[c >> 4] + hex[c & 15];
        }
        std::remove(jar.c_str());
        ASSERT_TRUE(velth_test::run_oracle(curl + "-c " + velth_test::sh_quote(jar) + " " +
                                           velth_test::sh_quote(std::string("http://") + row.from + ":" + port +
                                                                "/set?" + encoded)));
        const auto got = velth_test::run_oracle(curl + "-b " + velth_test::sh_quote(jar) + " " +
                                                velth_test::sh_quote(std::string("http://") + row.to + ":" + port +
                                                                     "/echo"));
        ASSERT_TRUE(got) << row.to;
        if (row.curl_agrees) {
            EXPECT_EQ(*got, row.sent) << "curl: " << row.from << " [" << row.set_cookie << "] -> " << row.to;
        } else {
            EXPECT_NE(*got, row.sent) << "curl now agrees: " << row.from << " [" << row.set_cookie << "] -> " << row.to;
        }
        EXPECT_EQ(sent_after(row), row.sent) << row.from << " [" << row.set_cookie << "] -> " << row.to;
    }
    std::remove(jar.c_str());
}

TEST(CookieJar, SecurePathsAndExpiry) {
    CookieJar jar;
    store(jar, at("h", "/a/b/c"), {"s=1; Secure", "d=1", "p=1; Path=/doc", "q=1; Path=/doc/", "bad=1; Path=x",
                                   "past=1; Expires=Thu, 01 Jan 1970 00:00:10 GMT", "asc=1; Expires=Sun Nov  6 08:49:37 1994",
                                   "  sp  =  \"v\"  ; HttpOnly; SameSite=Lax", "=nameless", "novalue"});
    std::vector<std::string> names;
    for (const auto& c : jar.cookies) {
        std::string n = c.name;
        n += '@';
        n += c.path;
        n += '@';
        n += std::to_string(c.expires);
        names.push_back(n);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"s@/a/b@0", "d@/a/b@0", "p@/doc@0", "q@/doc/@0", "bad@/a/b@0",
                                               "asc@/a/b@0", "sp@/a/b@0"}));
    EXPECT_EQ(jar.cookies.back().value, "\"v\"");
    EXPECT_EQ(jar.cookie_header(at("h", "/a/b/x"), kNow), "d=1; bad=1; asc=1; sp=\"v\"");
    EXPECT_EQ(jar.cookie_header(at("h", "/a/b/x", true), kNow), "s=1; d=1; bad=1; asc=1; sp=\"v\"");
    EXPECT_EQ(jar.cookie_header(at("h", "/doc"), kNow), "p=1");
    EXPECT_EQ(jar.cookie_header(at("h", "/doc/x"), kNow), "q=1; p=1");
    EXPECT_EQ(jar.cookie_header(at("h", "/docs"), kNow), "");
    EXPECT_EQ(jar.cookie_header(at("h", "/doc?x=1"), kNow), "");

    // The default path of / and /a is /; expired cookies stay and are skipped.
    CookieJar paths;
    store(paths, at("h", "/"), {"r=1; Max-Age=10"});
    store(paths, at("h", "/a"), {"r2=1"});
    EXPECT_EQ(paths.cookies[0].path, "/");
    EXPECT_EQ(paths.cookies[1].path, "/");
    EXPECT_EQ(paths.cookie_header(at("h", "/"), kNow + 9), "r=1; r2=1");
    EXPECT_EQ(paths.cookie_header(at("h", "/"), kNow + 10), "r2=1");
    EXPECT_EQ(paths.cookies.size(), 2u);
}

TEST(CookieJar, ParseCookieDate) {
    const struct {
        const char* text;
        bool ok;
        std::int64_t seconds;
    } cases[] = {
        {"Wed, 21 Oct 2015 07:28:00 GMT", true, 1445412480},
        {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
        {"Sunday, 06-Nov-94 08:49:37 GMT", true, 784111777},
        {"06 Nov 69 08:49:37", true, 3150953377},  // below 70: 2069
        {"31 Feb 2020 00:00:00", true, 1583107200},  // past the month's end is accepted
        {"29 Feb 2000 23:59:60", true, 951868800},
        {"Sun Nov  6 08:49:37 1994", false, 0},      // asctime: 6 is the day, 8 the year, 1994 the minute
        {"21 Oct 2015 07:28", false, 0},
        {"21 oct 2015 07:28:00", false, 0},  // months are matched in this case only
        {"0 Oct 2015 07:28:00", false, 0},
        {"21 Oct 2015 24:00:00", false, 0},
        {"21 Oct 2015 07:60:00", false, 0},
        {"21 Oct 2015 07:28:61", false, 0},
        {"Jan Dec 1 2000 0 0 0", true, 975628800},  // the latest month of the list wins
        {"1 Jan 99999999999999999999 0 0 0", true, 3155633032780800},  // held at the year 100000000
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::int64_t s = -1;
        EXPECT_EQ(parse_cookie_date(c.text, s), c.ok);
        if (c.ok) {
            EXPECT_EQ(s, c.seconds);
        }
    }
    EXPECT_TRUE(domain_matches("a.b", "a.b"));
    EXPECT_TRUE(domain_matches("x.a.b", "a.b"));
    EXPECT_FALSE(domain_matches("xa.b", "a.b"));
    EXPECT_FALSE(domain_matches("a.b", "x.a.b"));
    EXPECT_EQ(trim_cookie_space(" \t a b \t"), "a b");
}

}  // namespace
