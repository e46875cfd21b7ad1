// Cookie jar rules that need host names a loopback peer cannot have:
// domains, secure cookies, dates. The exchange tests cover the rest.
#include <gtest/gtest.h>

#include "net/channel/cookies.h"
#include "net/channel/exchange.h"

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
