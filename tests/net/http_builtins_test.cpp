// The request builtins as scripts call them, against the loopback peer:
// the bytes that go out, redirects (and the Location reader), content
// codings, cookies and messages.
#include <gtest/gtest.h>

#include <memory>

#include "bytes/deflate.h"
#include "bytes/gzip_zlib.h"
#include "crypto/base64.h"
#include "http_peer.h"
#include "net/http_builtins.h"
#include "script.h"

using velth_test::HttpPeer;

namespace {

class HttpBuiltins : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peer = std::make_unique<HttpPeer>(); }
    static void TearDownTestSuite() { peer.reset(); }
    void SetUp() override { VELTH_REQUIRE_PEER(peer); }

    // Runs the script with `base` bound to the peer's url; gives what it
    // printed, one entry per print, or the error.
    static std::vector<std::string> run(const std::string& script) {
        velth_test::ScriptVm vm;
        ovex::net::register_http_builtins(*vm.vm);
        auto r = vm.run("let base = \"" + peer->base() + "\"\n" + script);
        EXPECT_TRUE(r.ok) << r.error;
        return r.lines;
    }
    // The one printed text of a script.
    static std::string one(const std::string& script) {
        auto lines = run(script);
        EXPECT_EQ(lines.size(), 1u);
        return lines.empty() ? std::string() : lines[0];
    }
    static std::string error_of(const std::string& call) {
        return one("let r = try_call(fn() { " + call + " })\nprint(r.error)");
    }
    static std::string host() { return "127.0.0.1:" + std::to_string(peer->port()); }
    static inline std::unique_ptr<HttpPeer> peer;
};

TEST_F(HttpBuiltins, RequestBytes) {
    const std::string host_line = "Host: " + host() + "\r\nConnection: close\r\n";
    const struct {
        const char* call;
        std::string sent;
    } cases[] = {
        {R"(http_get(base + "/echo/x?q=1#f"))",
         "GET /echo/x?q=1#f HTTP/1.1\r\n" + host_line + "User-Agent: velth\r\nAccept-Encoding: gzip, deflate\r\n\r\n"},
        {R"(http_get(base + "/echo", {"headers": {"user-agent": "me/1", "X-N": 5}}))",
         "GET /echo HTTP/1.1\r\n" + host_line + "user-agent: me/1\r\nX-N: 5\r\nAccept-Encoding: gzip, deflate\r\n\r\n"},
        {R"(http_get(base + "/echo", {"decompress": false, "method": "DELETE"}))",
         "GET /echo HTTP/1.1\r\n" + host_line + "User-Agent: velth\r\n\r\n"},
        {R"(http_get(base + "/nowhere", {"url": base + "/echo/other"}))",
         "GET /echo/other HTTP/1.1\r\n" + host_line + "User-Agent: velth\r\nAccept-Encoding: gzip, deflate\r\n\r\n"},
        {R"(http_post(base + "/echo", {"a": 1}))",
         "POST /echo HTTP/1.1\r\n" + host_line +
             "Content-Type: application/json\r\nUser-Agent: velth\r\nAccept-Encoding: gzip, deflate\r\n"
             "Content-Length: 7\r\n\r\n{\"a\":1}"},
        {R"(http_post(base + "/echo", [1, "two"], {"headers": {"CONTENT-TYPE": "text/x", "Cookie": "k=v"}}))",
         "POST /echo HTTP/1.1\r\n" + host_line +
             "CONTENT-TYPE: text/x\r\nCookie: k=v\r\nUser-Agent: velth\r\nAccept-Encoding: gzip, deflate\r\n"
             "Content-Length: 9\r\n\r\n[1,\"two\"]"},
        {R"(http_request({"url": base + "/echo", "method": "put", "body": "raw"}))",
         "PUT /echo HTTP/1.1\r\n" + host_line +
             "User-Agent: velth\r\nAccept-Encoding: gzip, deflate\r\nContent-Length: 3\r\n\r\nraw"},
        {R"(http_get("http://u%3A1:p%40ss@" + slice(base, 7) + "/echo"))",
         "GET /echo HTTP/1.1\r\n" + host_line +
             "Authorization: Basic dToxOnBAc3M=\r\nUser-Agent: velth\r\nAccept-Encoding: gzip, deflate\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(one(std::string("print(") + c.call + ".body)"), c.sent);
    }
}

TEST_F(HttpBuiltins, RefusedRequestsNameTheUrlWithoutItsCredentials) {
    const std::string dead = "http://127.0.0.1:1";
    const struct {
        std::string call;
        std::string message;
    } cases[] = {
        {"http_get(\"http://user:secret@127.0.0.1:1/x\")", "http_get(\"" + dead + "/x\"): "},  // then the system's text
        {"http_get(\"" + dead + "/a\\r\\nX: y\")",
         "http_get(\"" + dead + "/a\\r\\nX: y\"): the url holds a control character (a byte below 32 or 127)"},
        {"http_get(\"" + dead + "/\", {\"headers\": {\"X-A\": \"1\\r\\nX-B: 2\"}})",
         "http_get(\"" + dead + "/\"): the header \"X-A\" holds a line break"},
        {"http_post(\"ftp://u:pw@h/\", \"\")", "http_post(\"ftp://h/\"): unsupported scheme: ftp"},
        {"http_get(\"http://h:99999/\")", "http_get(\"http://h:99999/\"): port out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string got = error_of(c.call);
        if (c.message.back() == ' ') {
            EXPECT_EQ(got.substr(0, c.message.size()), c.message);
        } else {
            EXPECT_EQ(got, c.message);
        }
        EXPECT_EQ(got.find("secret"), std::string::npos);
    }
}

TEST_F(HttpBuiltins, Redirects) {
    const struct {
        const char* code;
        const char* method;
        const char* first_line;
        bool body_kept;
    } cases[] = {
        {"301", "POST", "GET /echo HTTP/1.1", false}, {"302", "POST", "GET /echo HTTP/1.1", false},
        {"303", "POST", "GET /echo HTTP/1.1", false}, {"307", "POST", "POST /echo HTTP/1.1", true},
        {"308", "POST", "POST /echo HTTP/1.1", true}, {"301", "PUT", "PUT /echo HTTP/1.1", true},
        {"303", "PUT", "GET /echo HTTP/1.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " after " + c.method);
        const std::string body = one(std::string("print(http_request({\"url\": base + \"/code/") + c.code +
                                     "/1\", \"method\": \"" + c.method + "\", \"body\": \"payload\"}).body)");
        EXPECT_EQ(body.substr(0, body.find("\r\n")), c.first_line);
        EXPECT_EQ(body.find("payload") != std::string::npos, c.body_kept);
        EXPECT_EQ(body.find("Content-Length") != std::string::npos, c.body_kept);
    }

    EXPECT_EQ(one(R"(print(slice(http_get(base + "/hop/5").body, 0, 19)))"), "GET /hop/0 HTTP/1.1");
    EXPECT_EQ(error_of(R"(http_get(base + "/hop/6"))"),
              "http_get(\"" + peer->base() + "/hop/1\"): more than 5 redirects");
    EXPECT_EQ(one(R"(let r = http_get(base + "/code/301/1", {"follow_redirects": false})
print(str(r.status) + " " + r.headers.location + " " + r.body))"),
              "301 /echo moved");

    // Relative, scheme-relative and absolute Locations.
    const std::string others[] = {"/echo/abs-path", "//" + host() + "/echo/net-path", peer->base() + "/echo/full"};
    for (const std::string& to : others) {
        SCOPED_TRACE(to);
        const std::string body = one("print(http_get(base + \"/code/302/1?to=" + to + "\").body)");
        EXPECT_EQ(body.substr(0, body.find(' ', 4)), "GET " + to.substr(to.find("/echo")));
    }
    EXPECT_EQ(one(R"(print(slice(http_get(base + "/code/302/dir/x?to=echo").body, 0, 24)))"),
              "GET /code/302/dir/echo H");
}

TEST_F(HttpBuiltins, RedirectsKeepCredentialsOnTheirOrigin) {
    const std::string headers =
        R"({"headers": {"Authorization": "Bearer t", "proxy-authorization": "p", "COOKIE": "c=1", "X-Keep": "k"}})";
    // Same origin: everything goes again.
    std::string body = one("print(http_get(base + \"/code/302/1?to=/echo\", " + headers + ").body)");
    for (const char* h : {"Authorization: Bearer t", "proxy-authorization: p", "COOKIE: c=1", "X-Keep: k"})
        EXPECT_NE(body.find(h), std::string::npos) << h;
    // Another host (localhost is the same machine under another name).
    const std::string elsewhere = "http://localhost:" + std::to_string(peer->port()) + "/echo";
    body = one("print(http_get(base + \"/code/307/1?to=" + elsewhere + "\", " + headers + ").body)");
    EXPECT_NE(body.find("Host: localhost:"), std::string::npos);
    EXPECT_NE(body.find("X-Keep: k"), std::string::npos);
    for (const char* h : {"Authorization", "proxy-authorization", "COOKIE"})
        EXPECT_EQ(body.find(h), std::string::npos) << h;
}

TEST_F(HttpBuiltins, ContentCodings) {
    const std::string payload = "The quick brown fox jumps over the lazy dog. 0123456789\n";
    std::string repeated;
    for (int i = 0; i < 200; i++) repeated += payload;
    const std::string b64 = HttpPeer::b64url(repeated);
    const struct {
        const char* mode;
        bool decoded;
        const char* header_left;  // the content-encoding entry after the call
    } cases[] = {
        {"gzip", true, "nil"},  {"GZIP", true, "nil"},       {"zlib", true, "nil"},
        {"raw", true, "nil"},   {"identity", true, "nil"},   {"br", false, "br"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto lines = run(std::string("let r = http_get(base + \"/z/") + c.mode + "/" + b64 +
                         "\")\nprint(r.body)\nprint(r.headers[\"content-encoding\"])");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0] == repeated, c.decoded);
        EXPECT_EQ(lines[1], c.header_left);
    }
    // Left alone when asked.
    auto lines = run("let r = http_get(base + \"/z/gzip/" + b64 +
                     "\", {\"decompress\": false})\nprint(slice(r.body, 0, 2) == \"\\x1f\\x8b\")\n"
                     "print(r.headers[\"content-encoding\"])");
    EXPECT_EQ(lines, (std::vector<std::string>{"true", "gzip"}));

    const std::string url = peer->base() + "/z/badadler/" + b64;
    EXPECT_EQ(error_of("http_get(\"" + url + "\")"),
              "http_get(\"" + url +
                  "\"): the deflate response body: the zlib stream's Adler-32 does not match what it inflates to");
}

TEST_F(HttpBuiltins, AQueryOrFragmentRightAfterThePort) {
    const struct {
        std::string url;
        const char* target;
    } cases[] = {
        {peer->base() + "?q=1", "/?q=1"},
        {"http://localhost:" + std::to_string(peer->port()) + "#x", "/#x"},
        {peer->base() + "?a=/b#c", "/?a=/b#c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(one("let b = http_get(\"" + c.url + "\").body\nprint(slice(b, 0, index_of(b, \"\\r\")))"),
                  std::string("GET ") + c.target + " HTTP/1.1");
    }
    // An IPv6 literal is read with its port, and refused as one.
    EXPECT_EQ(error_of(R"(http_get("http://[::1]:8080/"))"),
              "http_get(\"http://[::1]:8080/\"): cannot reach [::1]: this client connects over IPv4 only");
}

std::string gzip_of(const std::string& s) {
    auto g = ovex::bytes::gzip_encode(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()), 6);
    return std::string(g.begin(), g.end());
}

std::string raw_deflate_of(const std::string& s) {
    std::vector<std::uint8_t> out;
    ovex::bytes::deflate_append(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()), 6, out);
    return std::string(out.begin(), out.end());
}

TEST_F(HttpBuiltins, ContentCodingLayers) {
    const std::string text = "layered text, layered text, layered text";
    std::string eight = text;
    for (int i = 0; i < 8; i++) eight = gzip_of(eight);
    const struct {
        const char* coding;
        std::string body;
        const char* want;  // the body, or the message after the url prefix
        bool ok;
    } cases[] = {
        {"gzip, gzip", gzip_of(gzip_of(text)), "", true},
        {"deflate, gzip", gzip_of(raw_deflate_of(text)), "", true},
        {"gzip,identity,  X-GZIP", gzip_of(gzip_of(text)), "", true},
        {"identity", text, "", true},
        {"gzip, gzip, gzip, gzip, gzip, gzip, gzip, gzip", eight, "", true},
        {"gzip, gzip, gzip, gzip, gzip, gzip, gzip, gzip, gzip", gzip_of(eight),
         "the gzip, gzip, gzip, gzip, gzip, gzip, gzip, gzip, gzip response body: more than 8 codings", false},
        {"gzip, br", gzip_of(text),
         "the gzip, br response body: the coding br cannot be undone (decompress: false gives the body as sent)",
         false},
        {"gzip, gzip", gzip_of(text),
         "the gzip, gzip response body: its gzip layer: not gzip data (no 1f 8b magic)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.coding);
        const std::string path = HttpPeer::canned("HTTP/1.1 200 OK\r\nContent-Encoding: " + std::string(c.coding) +
                                                  "\r\nContent-Length: " + std::to_string(c.body.size()) +
                                                  "\r\n\r\n" + c.body);
        auto lines = run("let r = try_call(fn() { return http_get(base + \"" + path +
                         "\") })\nprint(r.ok ? r.value.body : r.error)\n"
                         "if r.ok { print(r.value.headers[\"content-encoding\"]) }");
        ASSERT_EQ(lines.size(), c.ok ? 2u : 1u);
        if (c.ok) {
            EXPECT_EQ(lines[0], text);
            EXPECT_EQ(lines[1], "nil");
        } else {
            EXPECT_EQ(lines[0], "http_get(\"" + peer->base() + path + "\"): " + c.want);
        }
    }
    // Left alone when asked, every layer.
    const std::string path =
        HttpPeer::canned("HTTP/1.1 200 OK\r\nContent-Encoding: gzip, br\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_EQ(run("let r = http_get(base + \"" + path +
                  "\", {\"decompress\": false})\nprint(r.body)\nprint(r.headers[\"content-encoding\"])"),
              (std::vector<std::string>{"abc", "gzip, br"}));
}

TEST_F(HttpBuiltins, ManyGzipMembersStopAtTheDecodedLimit) {
    // 300 members of 1 MiB each: 300 MiB that the limit (64 MiB unless
    // max_bytes says otherwise) counts as one body.
    EXPECT_EQ(error_of(R"(http_get(base + "/members/300"))"),
              "http_get(\"" + peer->base() + "/members/300\"): the gzip response body: gzip: inflates past the size limit");
    EXPECT_EQ(error_of(R"(http_get(base + "/members/3", {"max_bytes": 3145727}))"),
              "http_get(\"" + peer->base() + "/members/3\"): the gzip response body: gzip: inflates past the size limit");
    EXPECT_EQ(one(R"(print(len(http_get(base + "/members/3", {"max_bytes": 3145728}).body)))"), "3145728");
}

TEST_F(HttpBuiltins, DecodedBodiesPastMaxBytesNameTheLimit) {
    const std::string b64 = HttpPeer::b64url(std::string(1500, 'z'));
    for (const char* mode : {"zlib", "raw", "gzip"}) {
        SCOPED_TRACE(mode);
        const std::string url = peer->base() + "/z/" + mode + "/" + b64;
        const std::string coding = std::string(mode) == "gzip" ? "gzip" : "deflate";
        const std::string decoder = coding == "gzip" ? "gzip: " : "";
        EXPECT_EQ(error_of("http_get(\"" + url + "\", {\"max_bytes\": 1000})"),
                  "http_get(\"" + url + "\"): the " + coding + " response body: " + decoder +
                      "inflates past the size limit");
    }
}

TEST_F(HttpBuiltins, AnEndlessHeadFailsWithoutReadingItAll) {
    EXPECT_EQ(error_of(R"(http_get(base + "/heads/2000000"))"),
              "http_get(\"" + peer->base() + "/heads/2000000\"): headers truncated: the response head passes 262144 bytes");
}

// The script's own words of a read that the time-out ended.
TEST_F(HttpBuiltins, ATimedOutReadSaysSo) {
    const std::string late = HttpPeer::canned("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "late=3000&hold=1");
    EXPECT_EQ(error_of("http_get(base + \"" + late + "\", {timeout_ms: 1500})"),
              "http_get(\"" + peer->base() + late +
                  "\"): the read time-out (1500 ms) passed before the status line came");
    const std::string stalls = HttpPeer::canned("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234", "hold=1");
    EXPECT_EQ(error_of("http_get(base + \"" + stalls + "\", {timeout_ms: 1500})"),
              "http_get(\"" + peer->base() + stalls +
                  "\"): the read time-out (1500 ms) passed before the response body was whole");
}

TEST_F(HttpBuiltins, GzipBombStopsAtTheDecodedLimit) {
    EXPECT_EQ(error_of(R"(http_get(base + "/bomb"))"),
              "http_get(\"" + peer->base() + "/bomb\"): the gzip response body: gzip: inflates past the size limit");
    EXPECT_EQ(one(R"(print(len(http_get(base + "/bomb", {"max_bytes": 80000000}).body)))"), "73400320");
}

TEST_F(HttpBuiltins, HeadersMapJoinsRepeatedNames) {
    const std::string path =
        HttpPeer::canned("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX-One: 1\r\nset-cookie: b=2\r\nContent-Length: 2\r\n\r\nhi");
    EXPECT_EQ(one("let r = http_get(base + \"" + path +
                  "\")\nprint(str(r.status) + \" \" + r.reason + \" \" + str(r.ok) + \" \" + str(r.headers) + \" \" + r.body)"),
              "200 OK true {set-cookie: \"a=1, b=2\", x-one: \"1\", content-length: \"2\"} hi");
    const std::string missing = HttpPeer::canned("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(one("print(http_get(base + \"" + missing + "\").ok)"), "false");
}

TEST_F(HttpBuiltins, CookieJarThroughExchanges) {
    auto set = [](const std::string& cookies) {
        std::string response = "HTTP/1.1 200 OK\r\n";
        std::size_t start = 0;
        while (start < cookies.size()) {
            const std::size_t bar = cookies.find('|', start);
            response += "Set-Cookie: " + cookies.substr(start, bar - start) + "\r\n";
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        return "http_get(base + \"" + HttpPeer::canned(response + "Content-Length: 0\r\n\r\n") +
               "\", {\"cookies\": jar})\n";
    };
    auto sent = [](const std::string& url_expr) {
        return "let b = http_get(" + url_expr +
               ", {\"cookies\": jar}).body\nlet at = index_of(b, \"Cookie: \")\n"
               "print(at < 0 ? \"-\" : slice(b, at + 8, index_of(b, \"\\r\", at)))\n";
    };
    const std::string local = "\"http://localhost:" + std::to_string(peer->port()) + "/echo\"";
    auto lines = run("let jar = http_cookie_jar()\n" +
                     set("a=1; Path=/|b=2; Path=/echo/deep|gone=1; Path=/; Max-Age=0|"
                         "sec=1; Path=/; Secure|late=1; Path=/; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=3600|"
                         "early=1; Path=/; Max-Age=-1") +
                     sent("base + \"/echo/deep/x\"") +  // longest path first, Max-Age wins over Expires
                     sent(local) +                      // host-only: not for another name
                     sent("base + \"/echo/deeper\"") +  // /echo/deep does not cover /echo/deeper
                     set("a=3; Path=/|late=1; Path=/; Max-Age=0") +  // replaced at the end; deleted
                     sent("base + \"/echo\"") +
                     set("dflt=1") + sent("base + \"/r/echo\"") + sent("base + \"/echo\"") +  // default path /r
                     set("dom=1; Domain=127.0.0.1; Path=/|far=1; Domain=example.test; Path=/") + sent(local) +
                     sent("base + \"/echo\"") +
                     // The script's own cookie header keeps the jar's out.
                     "let own = http_get(base + \"/echo\", {\"cookies\": jar, \"headers\": {\"cookie\": \"mine=1\"}}).body\n"
                     "print(index_of(own, \"a=3\") < 0 && index_of(own, \"\\r\\ncookie: mine=1\\r\\n\") > 0)\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"b=2; a=1; late=1", "-", "a=1; late=1", "a=3", "dflt=1; a=3", "a=3",
                                               "-", "a=3; dom=1", "true"}));
}

TEST(ResolveLocation, Forms) {
    using ovex::net::resolve_location;
    const char* base = "http://h:8080/a/b?x=1";
    const struct {
        const char* location;
        const char* want;
    } cases[] = {
        {"/p", "http://h:8080/p"},
        {"c", "http://h:8080/a/c"},
        {"//o/p", "http://o/p"},
        {"https://o/", "https://o/"},
        {"../d", "http://h:8080/a/../d"},  // dot segments stay
        {"?q", "http://h:8080/a/?q"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_location(base, c.location), c.want) << c.location;
    EXPECT_EQ(resolve_location("http://h", "x"), "http://h/x");
    EXPECT_EQ(resolve_location("http://h/d/e#f/g", "x"), "http://h/d/x");
    EXPECT_EQ(resolve_location("h/a", "//o"), "//o");
    // A query or fragment right after the authority is no part of it.
    EXPECT_EQ(resolve_location("http://h:8080?q=1", "x"), "http://h:8080/x");
    EXPECT_EQ(resolve_location("http://h:8080?q=1", "/p"), "http://h:8080/p");
    EXPECT_EQ(resolve_location("http://h#f/g", "x"), "http://h/x");
}

}  // namespace
