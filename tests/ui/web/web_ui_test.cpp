// The web UI server without sockets: requests go straight to WebUi::handle
// and the stream operations, against a canvas program whose source the
// test can change under the server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <string>

#include "cli/tool.h"
#include "core/value/give_back.h"
#include "core/value/value.h"
#include "crypto/base64.h"
#include "ui/web/web_ui.h"

// GCC 12 at -O3 reads a short literal assigned to a request's string, once
// inlined, as an overlapping copy; which lambdas it inlines shifts as tests
// are added.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

using namespace ovex::userland::velth;

namespace {

const char* kCanvas = R"VL(
let clicks = [0]
let p = create_pane({title: "clicks", width: 8, height: 4, on_draw: fn(c) {
  canvas_clear(c, clicks[0] > 0 ? "#ff0000" : "#0000ff")
}, on_event: fn(e) {
  if e.type == "click" { clicks[0] = clicks[0] + 1 }
}})
run_panes()
)VL";

// A program text the test can swap; the stamp follows it.
struct Program {
    std::mutex lock;
    std::string source = kCanvas;
    std::string stamp() {
        std::lock_guard<std::mutex> g(lock);
        return std::to_string(source.size()) + ":" + std::to_string(fnv1a64(source));
    }
};

WebUiConfig config_for(const std::shared_ptr<Program>& program, bool show_errors = true) {
    WebUiConfig c;
    c.load = [program](std::string& source, std::string& stamp, std::string&) {
        stamp = program->stamp();
        std::lock_guard<std::mutex> g(program->lock);
        source = program->source;
        return true;
    };
    c.stamp = [program](std::string& stamp, std::string&) { return stamp = program->stamp(), true; };
    c.setup = [](Vm& vm) -> std::shared_ptr<void> {
        velth_cli::setup_tool_vm_default(vm, {});
        return nullptr;
    };
    c.show_errors = show_errors;
    return c;
}

struct Fixture {
    std::shared_ptr<Program> program = std::make_shared<Program>();
    std::vector<std::string> log;
    std::unique_ptr<WebUi> web;
    explicit Fixture(bool show_errors = true) {
        web = std::make_unique<WebUi>(config_for(program, show_errors));
        web->logger = [this](const std::string& t) { log.push_back(t); };
    }
    WebResponse get(const std::string& target, const std::string& cookie = "") {
        WebRequest r;
        r.method = "GET";
        const auto q = target.find('?');
        r.path = target.substr(0, q);
        r.query = q == std::string::npos ? "" : target.substr(q + 1);
        r.cookie = cookie;
        return web->handle(r, nullptr, nullptr);
    }
    WebResponse post(const std::string& path, const std::string& body, const std::string& cookie,
                     bool ui_header = true, HeaderList headers = {}) {
        WebRequest r;
        r.method = "POST";
        r.path = path;
        r.body = body;
        r.cookie = cookie;
        r.ui_header = ui_header;
        r.headers = std::move(headers);
        return web->handle(r, nullptr, nullptr);
    }
};

std::string header(const WebResponse& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    return "";
}

std::string cookie_of(const WebResponse& r) {
    const std::string c = header(r, "Set-Cookie");
    return c.substr(0, c.find(';'));
}

// The event stream of the front page, as a browser at `peer` opens it.
WebRequest stream_request(const std::string& peer, const std::string& cookie = "") {
    WebRequest r;
    r.method = "GET";
    r.path = "/";
    r.peer = peer;
    r.cookie = cookie;
    r.wants_stream = true;
    return r;
}

// A browser showing the page of `cookie`'s session holds its event stream.
void open_page(WebUi& web, const std::string& cookie, WebUi::Stream& stream) {
    HeaderList headers;
    std::string first, err;
    ASSERT_TRUE(web.stream_events(stream_request("", cookie), stream, headers, first, err)) << err;
}

// A GET of the front page, as a visitor with `cookie` (empty for a new one).
WebResponse front_page(WebUi& web, std::string cookie) {
    WebRequest r;
    r.method = "GET";
    r.path = "/";
    r.cookie = std::move(cookie);
    return web.handle(r, nullptr, nullptr);
}

std::string seq_of(const std::string& json) {
    std::smatch m;
    return std::regex_search(json, m, std::regex("\"seq\":([0-9]+)")) ? m[1].str() : "";
}

TEST(WebUiProtocol, CookiesAndFormBodies) {
    struct Row {
        const char* header;
        const char* value;
    } rows[] = {{"velth_sid=abc", "abc"},
                {"  ; a=1; velth_sid=x y ; b=2", "x y "},
                {"other=1", ""},
                {"junk; velth_sid=abc", ""},  // the stretch without "=" swallows the next name
                {"Velth_sid=abc", ""},
                {"velth_sid=", ""},
                {"", ""}};
    for (const Row& row : rows) EXPECT_EQ(cookie_value(row.header, "velth_sid"), row.value) << row.header;

    const HeaderList pairs = decode_form_body("a=1&&b&c=x+y%21&a=2&=v");
    const HeaderList want = {{"a", "1"}, {"b", ""}, {"c", "x y!"}, {"a", "2"}, {"", "v"}};
    EXPECT_EQ(pairs, want);

    const std::string token = random_hex_token(16);
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
}

TEST(WebUiProtocol, FixedAnswers) {
    Fixture f;
    WebResponse r = f.post("/favicon.ico", "", "");
    EXPECT_EQ(r.status, 204);
    EXPECT_TRUE(r.headers.empty() && r.body.empty());

    WebRequest options;
    options.method = "OPTIONS";
    options.path = "/anything";
    r = f.web->handle(options, nullptr, nullptr);
    EXPECT_EQ(r.status, 204);
    const HeaderList cors = {{"Access-Control-Allow-Origin", "*"},
                             {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                             {"Access-Control-Allow-Headers", "Content-Type, Authorization"}};
    EXPECT_EQ(r.headers, cors) << "X-Velth-UI is never granted to other origins";
}

TEST(WebUiCanvas, PageEventsAndPolls) {
    Fixture f;
    WebResponse page = f.get("/");
    ASSERT_EQ(page.status, 200) << page.body;
    const HeaderList head(page.headers.begin(), page.headers.begin() + 4);
    const HeaderList want = {
        {"Content-Type", "text/html; charset=utf-8"},
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Security-Policy",
         "default-src 'none'; img-src data:; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src "
         "'self'; base-uri 'none'; form-action 'none'"}};
    EXPECT_EQ(head, want);
    EXPECT_TRUE(std::regex_match(header(page, "Set-Cookie"),
                                 std::regex("velth_sid=[0-9a-f]{32}; Path=/; HttpOnly; SameSite=Strict")));
    const std::string cookie = cookie_of(page);
    EXPECT_NE(page.body.find("data-version=\"" + f.program->stamp() + "\""), std::string::npos);
    EXPECT_NE(page.body.find("<title>clicks</title>"), std::string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page.body, m, std::regex("data-seq=\"([0-9]+)\"")));
    const std::string seq = m[1];

    // The same client keeps its session; a poll of the shown frame is bare.
    WebResponse poll = f.get("/?poll=" + seq, cookie);
    EXPECT_EQ(poll.status, 204);
    EXPECT_TRUE(poll.headers.empty() && poll.body.empty());
    EXPECT_EQ(f.get("/?poll=abc", cookie).status, 200) << "a poll that is no number shows the page";

    // resize is not passed on; a press and release make a click and a new frame.
    WebResponse ev = f.post("/_ui/event", "type=resize&width=3", cookie);
    EXPECT_EQ(seq_of(ev.body), seq);
    EXPECT_EQ(header(ev, "Content-Type"), "application/json");
    f.post("/", "type=mouse_down&x=1&y=1&button=left", cookie);
    ev = f.post("/", "type=mouse_up&x=1&y=1&button=left", cookie);
    EXPECT_EQ(seq_of(ev.body), std::to_string(std::stoi(seq) + 1)) << ev.body;
    EXPECT_NE(ev.body.find("\"canvas\":true,\"width\":8,\"height\":4,\"png\":\""), std::string::npos);
    // A second release makes no second click, a right release after a left press none.
    f.post("/", "type=mouse_down&x=1&y=1&button=left", cookie);
    ev = f.post("/", "type=mouse_up&x=1&y=1&button=right", cookie);
    EXPECT_EQ(seq_of(ev.body), std::to_string(std::stoi(seq) + 1));

    // Another client gets its own session, with its own first frame.
    WebResponse other = f.get("/");
    EXPECT_NE(cookie_of(other), cookie);
    EXPECT_NE(other.body.find("data-seq=\"" + seq + "\""), std::string::npos);

    // The native client's JSON page.
    WebRequest native;
    native.method = "GET";
    native.path = "/";
    native.cookie = cookie;
    native.wants_ui_json = true;
    WebResponse json = f.web->handle(native, nullptr, nullptr);
    EXPECT_EQ(header(json, "Content-Type"), "application/x-velth-ui+json");
    EXPECT_EQ(json.body.rfind("{\"title\":\"clicks\",\"seq\":", 0), 0u) << json.body.substr(0, 60);
}

TEST(WebUiCanvas, TheFramePictureIsThePanesPixels) {
    Fixture f;
    WebResponse page = f.get("/");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page.body, m, std::regex("base64,([A-Za-z0-9+/=]+)\"")));
    auto decoded = ovex::crypto::base64_decode(m[1].str());
    ASSERT_TRUE(decoded.ok);
    const std::vector<std::uint8_t>& png = *decoded;
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(png[19], 8) << "width";
    EXPECT_EQ(png[23], 4) << "height";
}

TEST(WebUiErrors, MethodsHeadersAndOrigins) {
    struct Row {
        bool show;
        const char* method;
        const char* path;
        bool ui_header;
        HeaderList headers;
        int status;
        const char* body;
    } rows[] = {
        {true, "GET", "/_ui/event", false, {}, 405, "/_ui/event takes POST\n"},
        {true, "POST", "/_ui/event", false, {}, 403, "an event must carry X-Velth-UI: 1\n"},
        {true, "POST", "/", false, {}, 405, "only GET and HEAD show the page\n"},
        {true, "PUT", "/", true, {}, 405, "only GET and HEAD show the page\n"},
        {false, "PUT", "/", true, {}, 405, "method not allowed"},
        {false, "POST", "/_ui/event", false, {}, 403, "forbidden"},
        {true, "POST", "/", true, {{"host", "127.0.0.1:1"}, {"origin", "http://evil.example"}}, 403,
         "an event must come from the page itself\n"},
        {true, "POST", "/", true, {{"host", "127.0.0.1:1"}, {"origin", "http://127.0.0.1:1"}}, 200, nullptr},
        // Behind an https front end: the host and port are the page's, whatever the scheme.
        {true, "POST", "/", true, {{"host", "app.example"}, {"origin", "https://app.example"}}, 200, nullptr},
        {true, "POST", "/", true, {{"host", "App.Example:443"}, {"origin", "https://app.example"}}, 200, nullptr},
        {true, "POST", "/", true, {{"host", "app.example:8443"}, {"origin", "https://app.example"}}, 403, nullptr},
        {true, "POST", "/", true, {{"host", "app.example"}, {"origin", "https://app.example.evil"}}, 403, nullptr},
        {true, "POST", "/", true, {{"host", "app.example"}, {"origin", "ftp://app.example"}}, 403, nullptr},
        {true, "POST", "/", true, {{"host", "app.example"}, {"origin", "null"}}, 403, nullptr},
        // A proxy that sends its own Host names the page's in a forwarded field.
        {true,
         "POST",
         "/",
         true,
         {{"host", "127.0.0.1:8080"}, {"x-forwarded-host", "app.example, 10.0.0.1"}, {"origin", "https://app.example"}},
         200,
         nullptr},
        {true,
         "POST",
         "/",
         true,
         {{"host", "127.0.0.1:8080"}, {"forwarded", "for=1.2.3.4;proto=https;Host=\"app.example\", host=x"},
          {"origin", "https://app.example"}},
         200,
         nullptr},
        {true,
         "POST",
         "/",
         true,
         {{"host", "127.0.0.1:8080"}, {"x-forwarded-host", "app.example"}, {"origin", "http://evil.test"}},
         403,
         nullptr},
    };
    for (const Row& row : rows) {
        Fixture f(row.show);
        WebRequest r;
        r.method = row.method;
        r.path = row.path;
        r.ui_header = row.ui_header;
        r.headers = row.headers;
        r.body = "type=key&key=a";
        WebResponse a = f.web->handle(r, nullptr, nullptr);
        EXPECT_EQ(a.status, row.status) << row.method << " " << row.path << " " << (row.headers.empty() ? "" : row.headers.back().second);
        if (row.body) {
            EXPECT_EQ(a.body, row.body);
            EXPECT_EQ(header(a, "Content-Type"), "text/plain; charset=utf-8");
            EXPECT_EQ(header(a, "Set-Cookie"), "") << "no cookie on an error";
        }
    }
}

TEST(WebUiSessions, StartFailuresAreTold) {
    struct Row {
        const char* source;
        const char* error;
    } rows[] = {
        {"let x = (\n", "the program does not compile:\n  app.vl:"},
        {"print(1)\n", "the program made no pane, so there is nothing to show"},
        {"let x = nil\nx.y()\n", "the program failed: "},
    };
    for (const Row& row : rows) {
        Fixture f;
        f.program->source = row.source;
        WebResponse r = f.get("/");
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body.rfind(row.error, 0), 0u) << r.body;
        ASSERT_FALSE(f.log.empty());
    }
    Fixture hidden(false);
    hidden.program->source = "print(1)\n";
    EXPECT_EQ(hidden.get("/").body, "internal server error");
}

TEST(WebUiStreams, FramesKeepalivesAndReload) {
    Fixture f;
    WebResponse page = f.get("/");
    const std::string cookie = cookie_of(page);
    WebRequest r;
    r.method = "GET";
    r.path = "/";
    r.cookie = cookie;
    r.wants_stream = true;
    WebUi::Stream stream;
    HeaderList headers;
    std::string first, err;
    ASSERT_TRUE(f.web->stream_events(r, stream, headers, first, err)) << err;
    EXPECT_EQ(headers, (HeaderList{{"Content-Type", "text/event-stream"},
                                   {"Cache-Control", "no-store"},
                                   {"X-Content-Type-Options", "nosniff"},
                                   {"X-Accel-Buffering", "no"}}));
    EXPECT_EQ(first.rfind("data: {\"seq\":", 0), 0u);
    EXPECT_EQ(first.substr(first.size() - 2), "\n\n");

    std::string event;
    ASSERT_TRUE(f.web->next_event(stream, 0, event));
    EXPECT_EQ(event, "") << "nothing newer: the front door writes a keepalive";

    f.post("/", "type=mouse_down&x=1&y=1", cookie);
    f.post("/", "type=mouse_up&x=1&y=1", cookie);
    ASSERT_TRUE(f.web->next_event(stream, 1000, event));
    EXPECT_EQ(event.rfind("data: {\"seq\":", 0), 0u);

    {
        std::lock_guard<std::mutex> g(f.program->lock);
        f.program->source += "\n// edited\n";
    }
    ASSERT_TRUE(f.web->next_event(stream, 1000, event));
    EXPECT_EQ(event, "data: {\"reload\":true}\n\n");
    EXPECT_FALSE(f.web->next_event(stream, 0, event)) << "the stream ends after the reload";
    f.web->end_stream(stream);

    // The old cookie now gets a fresh session and a new cookie.
    WebResponse again = f.get("/", cookie);
    EXPECT_NE(cookie_of(again), "");
    EXPECT_NE(cookie_of(again), cookie);
}

// Each visitor's copy of the program lives in slabs of its own: they grow
// with the sessions, and once the sessions end none is left, however the
// copies were used (pages, clicks, frames). The first copy of a program
// interns its names for the whole process; their blocks stay where it made
// them, so the count starts after one.
TEST(WebUiSessions, EndedSessionsLeaveNoSlabs) {
    if (!object_blocks_pooled()) GTEST_SKIP() << "no block pool in this build";
    // Pages, clicks and frames of one visitor, then three more visitors.
    auto visits = [](std::size_t since) {
        Fixture f;
        const std::string user = cookie_of(f.get("/"));
        ASSERT_NE(user, "");
        const std::size_t one = slab_group_bytes() - since;
        EXPECT_GT(one, 0u);
        for (int i = 0; i < 5; ++i) {
            f.post("/", "type=mouse_down&x=1&y=1&button=left", user);
            EXPECT_EQ(f.post("/", "type=mouse_up&x=1&y=1&button=left", user).status, 200);
        }
        for (int i = 0; i < 3; ++i) ASSERT_EQ(f.get("/").status, 200);
        EXPECT_GT(slab_group_bytes() - since, one) << "three more copies";
    };
    visits(slab_group_bytes());
    const std::size_t before = slab_group_bytes();
    for (int round = 0; round < 3; ++round) {
        visits(before);
        EXPECT_EQ(slab_group_bytes(), before) << "round " << round;
    }
    // A thread whose first work is a visitor's (a server's fresh worker)
    // makes its own caches then; they must not keep that visitor's slabs
    // while the thread lives on.
    for (int round = 0; round < 2; ++round) {
        std::mutex m;
        std::condition_variable cv;
        bool visited = false, done = false;
        std::thread worker([&] {
            visits(before);
            std::unique_lock<std::mutex> l(m);
            visited = true;
            cv.notify_all();
            cv.wait(l, [&] { return done; });
        });
        {
            std::unique_lock<std::mutex> l(m);
            cv.wait(l, [&] { return visited; });
            EXPECT_EQ(slab_group_bytes(), before) << "fresh thread, round " << round;
            done = true;
            cv.notify_all();
        }
        worker.join();
    }
}

TEST(WebUiSessions, TheTableCapDropsTheLeastRecentlySeen) {
    Fixture f;
    WebUiConfig c = config_for(f.program);
    c.max_sessions = 2;
    WebUi web(std::move(c));
    web.logger = [](const std::string&) {};
    auto page = [&](std::string cookie) { return front_page(web, std::move(cookie)); };
    const std::string a = cookie_of(page(""));
    const std::string b = cookie_of(page(""));
    EXPECT_EQ(cookie_of(page(a)), "") << "a is still known";
    const std::string c3 = cookie_of(page(""));  // the table was full: b, seen last longest ago, goes
    EXPECT_NE(c3, "");
    EXPECT_EQ(cookie_of(page(a)), "");
    EXPECT_NE(cookie_of(page(b)), "") << "b was dropped and gets a new session";
}

// One address that keeps every session in use (a script fetching a cookie
// and acting once with it, in a loop) must not keep visitors from other
// addresses out: a full table is shared out between the addresses. Past its
// share, an address's newcomer takes the place of that address's own least
// recently seen session, so the address gets no more.
TEST(WebUiSessions, AFullTableIsSharedBetweenAddresses) {
    Fixture f;
    WebUiConfig c = config_for(f.program);
    c.max_sessions = 4;
    WebUi web(std::move(c));
    web.logger = [](const std::string&) {};
    auto page = [&](const std::string& peer, const std::string& cookie) {
        WebRequest r;
        r.method = "GET";
        r.path = "/";
        r.cookie = cookie;
        r.peer = peer;
        return web.handle(r, nullptr, nullptr);
    };
    // A visitor that comes back with its cookie: the session is in use.
    auto visitor = [&](const std::string& peer) {
        const WebResponse first = page(peer, "");
        const std::string cookie = cookie_of(first);
        if (first.status == 200 && !cookie.empty()) {
            EXPECT_EQ(cookie_of(page(peer, cookie)), "");
        }
        return std::make_pair(first.status, cookie);
    };
    std::vector<std::string> flood;
    for (int i = 0; i < 8; ++i) {
        const auto [status, cookie] = visitor("127.0.0.2");
        EXPECT_EQ(status, 200) << i;
        flood.push_back(cookie);
    }
    EXPECT_EQ(web.session_count(), 4u) << "the address holds the whole table, and no more";

    const auto [status, newcomer] = visitor("127.0.0.3");
    EXPECT_EQ(status, 200) << "a newcomer from another address is served";
    EXPECT_EQ(cookie_of(page("127.0.0.3", newcomer)), "") << "and keeps its session";
    const WebResponse kept = page("127.0.0.2", flood[7]);
    EXPECT_EQ(kept.status, 200);
    EXPECT_EQ(cookie_of(kept), "") << "the flood's others stay";
    EXPECT_NE(cookie_of(page("127.0.0.2", flood[4])), "") << "its least recently seen session made room";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(visitor("127.0.0.2").first, 200) << "in the place of its own";
    EXPECT_EQ(cookie_of(page("127.0.0.3", newcomer)), "") << "the newcomer's session outlives the flood's attempts";

    // Each address ends with a share: with one session each, the table is
    // full for everyone.
    EXPECT_EQ(visitor("127.0.0.4").first, 200);
    EXPECT_EQ(visitor("127.0.0.5").first, 200);
    EXPECT_EQ(visitor("127.0.0.6").first, 503);
    EXPECT_LE(web.session_count(), 4u);
}

// Event streams cost a client nothing to open and hold their session while
// open: a table full of one address's streams is shared out like any other,
// and the stream of the session pushed out ends with it.
TEST(WebUiSessions, AFullTableOfStreamsIsSharedBetweenAddresses) {
    Fixture f;
    WebUiConfig c = config_for(f.program);
    c.max_sessions = 4;
    WebUi web(std::move(c));
    web.logger = [](const std::string&) {};
    std::vector<WebUi::Stream> flood(5);
    for (int i = 0; i < 4; ++i) {
        HeaderList headers;
        std::string first, err;
        ASSERT_TRUE(web.stream_events(stream_request("127.0.0.2"), flood[i], headers, first, err)) << i;
    }
    {
        HeaderList headers;
        std::string first, err;
        EXPECT_FALSE(web.stream_events(stream_request("127.0.0.2"), flood[4], headers, first, err))
            << "the address holds the whole table";
    }
    // The oldest of the flood waits for its next frame meanwhile.
    bool oldest_went_on = true;
    std::thread waiting([&] {
        std::string event;
        oldest_went_on = web.next_event(flood[0], 20000, event);
    });

    WebRequest page;
    page.method = "GET";
    page.path = "/";
    page.peer = "127.0.0.3";
    const WebResponse newcomer = web.handle(page, nullptr, nullptr);
    EXPECT_EQ(newcomer.status, 200) << "a visitor from another address is served";
    EXPECT_NE(cookie_of(newcomer), "");
    waiting.join();
    EXPECT_FALSE(oldest_went_on) << "the stream of the session pushed out ends";
    std::string event;
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(web.next_event(flood[i], 0, event)) << "the others stay open: " << i;
    page.cookie = cookie_of(newcomer);
    WebResponse back = web.handle(page, nullptr, nullptr);
    EXPECT_EQ(back.status, 200);
    EXPECT_EQ(cookie_of(back), "") << "the newcomer's browser comes back to its session";
    {
        HeaderList headers;
        std::string first, err;
        EXPECT_FALSE(web.stream_events(stream_request("127.0.0.2"), flood[4], headers, first, err))
            << "the flood gets no more than before";
    }
    back = web.handle(page, nullptr, nullptr);
    EXPECT_EQ(cookie_of(back), "") << "and keeps it";
    for (WebUi::Stream& s : flood) web.end_stream(s);
    EXPECT_LE(web.session_count(), 4u);
}

// Sessions whose program is still starting hold their place in the table:
// a visitor turned away while they start is told the whole count.
TEST(WebUiSessions, ARefusalCountsTheSessionsStillStarting) {
    Fixture f;
    WebUiConfig c = config_for(f.program);
    c.max_sessions = 4;
    std::mutex m;
    std::condition_variable cv;
    int entered = 0;
    bool hold = false;
    c.setup = [&](Vm& vm) -> std::shared_ptr<void> {
        velth_cli::setup_tool_vm_default(vm, {});
        std::unique_lock<std::mutex> g(m);
        ++entered;
        cv.notify_all();
        cv.wait(g, [&] { return !hold; });
        return nullptr;
    };
    WebUi web(std::move(c));
    std::vector<std::string> log;
    std::mutex log_lock;
    web.logger = [&](const std::string& t) {
        std::lock_guard<std::mutex> g(log_lock);
        log.push_back(t);
    };
    auto page = [&](std::string cookie) { return front_page(web, std::move(cookie)); };
    const std::string user = cookie_of(page(""));
    ASSERT_EQ(cookie_of(page(user)), "") << "in use";
    WebUi::Stream shown;
    open_page(web, user, shown);
    {
        std::lock_guard<std::mutex> g(m);
        hold = true;
    }
    std::vector<std::thread> starting;
    for (int i = 0; i < 3; ++i) starting.emplace_back([&] { EXPECT_EQ(page("").status, 200); });
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return entered == 4; });
    }
    EXPECT_EQ(page("").status, 503);
    {
        std::lock_guard<std::mutex> g(m);
        hold = false;
    }
    cv.notify_all();
    for (std::thread& t : starting) t.join();
    web.end_stream(shown);
    std::lock_guard<std::mutex> g(log_lock);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "all 4 sessions are in use (3 of them starting); new visitors turned away so far: 1"}));
}

// Clients that keep no cookie: each page view costs a copy of the program,
// so the copies must stay under the cap, must not push out a client in use,
// and must end when idle.
TEST(WebUiSessions, CookieLessClientsStayUnderTheCapAndIdleSessionsEnd) {
    Fixture f;
    WebUiConfig c = config_for(f.program);
    c.max_sessions = 4;
    c.idle_seconds = 1;
    WebUi web(std::move(c));
    std::vector<std::string> log;
    web.logger = [&](const std::string& t) { log.push_back(t); };
    auto send = [&](const char* method, const std::string& target, const std::string& cookie) {
        WebRequest r;
        r.method = method;
        const auto q = target.find('?');
        r.path = target.substr(0, q);
        r.query = q == std::string::npos ? "" : target.substr(q + 1);
        r.cookie = cookie;
        return web.handle(r, nullptr, nullptr);
    };
    const WebResponse first = send("GET", "/", "");
    const std::string user = cookie_of(first);
    ASSERT_NE(user, "");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first.body, m, std::regex("data-seq=\"([0-9]+)\"")));
    const std::string first_seq = m[1];
    ASSERT_EQ(cookie_of(send("GET", "/", user)), "") << "the user came back: the session is in use";

    // Answers that carry no cookie leave no session behind.
    EXPECT_EQ(send("GET", "/?poll=" + first_seq, "").status, 204) << "a new session shows its first frame";
    EXPECT_EQ(send("PUT", "/", "").status, 405);
    EXPECT_EQ(send("GET", "/_ui/event", "").status, 405);
    EXPECT_EQ(web.session_count(), 1u);

    for (int i = 0; i < 40; ++i) {
        WebResponse r = send("GET", "/", "");
        ASSERT_EQ(r.status, 200);
        ASSERT_NE(cookie_of(r), "");
        ASSERT_LE(web.session_count(), 4u);
    }
    EXPECT_EQ(cookie_of(send("GET", "/", user)), "") << "newcomers that never came back push out only each other";

    auto session_of = [&](const std::string& cookie) {
        WebRequest r;
        r.cookie = cookie;
        std::string token, err;
        std::weak_ptr<WebUi::Session> known = web.session_for(r, token, err, false);
        EXPECT_EQ(token, "") << "still known: " << cookie;
        return known;
    };
    // A table full of visitors that show no page: a newcomer takes the place
    // of the one seen longest ago, who has left.
    std::vector<std::string> users = {user};
    const std::weak_ptr<WebUi::Session> left = session_of(user);
    while (users.size() < 4) {
        const std::string more = cookie_of(send("GET", "/", ""));
        ASSERT_EQ(cookie_of(send("GET", "/", more)), "");
        users.push_back(more);
    }
    const WebResponse late = send("GET", "/", "");
    ASSERT_EQ(late.status, 200);
    ASSERT_EQ(cookie_of(send("GET", "/", cookie_of(late))), "");
    EXPECT_TRUE(left.expired());
    users[0] = cookie_of(late);

    // A table full of sessions whose pages are open turns newcomers away.
    std::vector<WebUi::Stream> shown(users.size());
    for (std::size_t i = 0; i < users.size(); ++i) open_page(web, users[i], shown[i]);
    log.clear();
    for (int i = 0; i < 3; ++i) {
        WebResponse busy = send("GET", "/", "");
        EXPECT_EQ(busy.status, 503);
        EXPECT_EQ(header(busy, "Set-Cookie"), "");
        EXPECT_EQ(header(busy, "Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(header(busy, "Retry-After"), "60");
        EXPECT_NE(busy.body.find("try again"), std::string::npos) << busy.body;
    }
    EXPECT_EQ(log, (std::vector<std::string>{"all 4 sessions are in use; new visitors turned away so far: 1"}));
    std::vector<std::weak_ptr<WebUi::Session>> held;
    for (const std::string& u : users) held.push_back(session_of(u));
    for (WebUi::Stream& each : shown) web.end_stream(each);

    // Idle past the limit, the sessions end and their machines are freed.
    bool all_gone = false;
    for (int i = 0; i < 100 && !all_gone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        all_gone = web.session_count() == 0;
        for (const auto& w : held) all_gone = all_gone && w.expired();
    }
    EXPECT_TRUE(all_gone);
    EXPECT_EQ(send("GET", "/", "").status, 200) << "room again";
}

}  // namespace

namespace {

// A chat as the docs' stream pattern first leads one to write it: a route
// stream that loops until its client goes, a short one, and a POST.
const char* kChat = R"VL(
let said = []
ui.pane({
  "title": "chat",
  "view": fn() { return [ui.text("chat")] },
  "routes": {
    "GET /forever": fn(req, out) {
      while out.event("tick", "x") { sleep(20) }
    },
    "GET /brief": fn(req, out) {
      for n in 1..4 {
        if !out.event("tick", str(n)) { break }
        sleep(150)
      }
    },
    "POST /say": fn(req) {
      push(said, req.body)
      return {"status": 201, "json": {"count": len(said)}}
    },
  },
})
)VL";

bool wait_for(const std::function<bool()>& ok, int ms = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ok()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Runs GET `path` as a stream of `cookie`'s browser on a thread of its own,
// its client going once `stop` is set.
struct StreamRun {
    std::atomic<bool> stop{false}, started{false};
    std::thread thread;
    StreamRun(WebUi& web, const std::string& path, const std::string& cookie) {
        thread = std::thread([this, &web, path, cookie] {
            WebRequest r;
            r.method = "GET";
            r.path = path;
            r.cookie = cookie;
            r.headers = {{"accept", "text/event-stream"}};
            HeadWriter head = [this](std::int32_t, const HeaderList&) { return started = true, true; };
            BodyWriter body = [this](const std::string&) { return started = true, !stop.load(); };
            web.handle(r, head, body);
        });
    }
    ~StreamRun() {
        stop = true;
        thread.join();
    }
};

}  // namespace

// A browser's requests go through its one copy of the program: one that
// cannot have it within the wait (a route stream holds it) is answered 503
// with Retry-After and why, never left waiting; one behind a short answer
// waits for it and goes through.
TEST(WebUiSessions, ARequestBehindALongAnswerOfItsSessionIsAnswered503InTime) {
    Fixture f;
    {
        std::lock_guard<std::mutex> g(f.program->lock);
        f.program->source = kChat;
    }
    f.web->config.session_wait_ms = 1500;
    const WebResponse page = f.get("/");
    ASSERT_EQ(page.status, 200) << page.body;
    const std::string cookie = cookie_of(page);
    ASSERT_FALSE(cookie.empty());
    {
        StreamRun forever(*f.web, "/forever", cookie);
        ASSERT_TRUE(wait_for([&] { return forever.started.load(); }));
        const auto began = std::chrono::steady_clock::now();
        const WebResponse busy = f.post("/say", "hi", cookie, false);
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(busy.status, 503) << busy.body;
        EXPECT_EQ(header(busy, "Retry-After"), "5");
        EXPECT_NE(busy.body.find("busy with a long answer"), std::string::npos) << busy.body;
        EXPECT_GE(took, std::chrono::milliseconds(1400));
        EXPECT_LT(took, std::chrono::milliseconds(15000));
        // Another browser has a copy of its own.
        const WebResponse other = f.post("/say", "hello", "", false);
        EXPECT_EQ(other.status, 201) << other.body;
    }
    {
        // The stream gone, the same browser goes through at once.
        const WebResponse said = f.post("/say", "hi", cookie, false);
        EXPECT_EQ(said.status, 201) << said.body;
        EXPECT_EQ(said.body, "{\"count\":1}");
    }
    {
        // Behind a stream of about half a second, a POST waits and is answered.
        StreamRun brief(*f.web, "/brief", cookie);
        ASSERT_TRUE(wait_for([&] { return brief.started.load(); }));
        const WebResponse said = f.post("/say", "again", cookie, false);
        EXPECT_EQ(said.status, 201) << said.body;
        EXPECT_EQ(said.body, "{\"count\":2}");
    }
}
