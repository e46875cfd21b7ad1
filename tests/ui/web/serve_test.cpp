// The serve command's connection handler over a recorded connection, its
// status phrases and request parsing, and `velth serve` as a process
// answering python3's raw HTTP.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include "cli/tool.h"
#include "core/vm/vm.h"
#include "hal/thread.h"
#include "support/recorded_connection.h"
#include "support/short_memory_web.h"
#include "ui/web/serve.h"

using namespace ovex::userland::velth;

namespace {

using velth_test::Recorded;

// The program's pane answered as a ui.pane with three routes, through
// services installed for the test: one streams through the body writer
// (one for as long as its events are taken),
// one writes its own head, and one names a header holding a line break.
class RouteServices {
  public:
    RouteServices() : saved_(installed_first()) {
        PaneServices s = saved_;
        s.pane_list = [](Vm&, UiPaneInfo& info) {
            info.id = 1;
            info.title = "routes";
            return true;
        };
        s.page_json = [](Vm&, std::uint64_t, std::string& text, std::string&) { return text = "{}", true; };
        s.page_html = [](Vm&, std::uint64_t, std::string& text, std::string&) { return text = "<p>x</p>", true; };
        s.route = [](Vm&, std::uint64_t, const RouteRequest& r, RouteAnswer& a, std::string&,
                     const HeadWriter& head, const BodyWriter& body) {
            if (r.path == "/stream") return body("a") && body("b");
            if (r.path == "/flood") {
                // Events for as long as they are taken.
                const std::string piece = "data: " + std::string(65536, 'x') + "\n\n";
                while (body(piece)) {
                }
                return true;
            }
            if (r.path == "/echo") {
                a.content_type = "text/plain";
                a.body = "got:" + r.body;
                return true;
            }
            if (r.path == "/head") return head(201, {{"X-A", "1"}}) && body("made");
            if (r.path == "/split") {
                a.content_type = "text/plain";
                a.headers = {{"Location", "/x\r\nSet-Cookie: evil=1"}};
                a.body = "moved";
                return true;
            }
            return false;
        };
        install_pane_services(s);
    }
    ~RouteServices() { install_pane_services(saved_); }

  private:
    // The ui module puts its own services in when a machine first gets it;
    // let that happen before, not over, the test's.
    static PaneServices installed_first() {
        Vm vm;
        velth_cli::setup_tool_vm_default(vm, {});
        return pane_services();
    }
    PaneServices saved_;
};

std::string canvas_program() {
    return "let p = create_pane({title: \"t\", width: 4, height: 4, on_draw: fn(c) { canvas_clear(c, \"#00ff00\") }})\n"
           "run_panes()\n";
}

WebUi make_web() {
    WebUiConfig c;
    const std::string source = canvas_program();
    c.load = [source](std::string& s, std::string& stamp, std::string&) {
        s = source;
        stamp = "pack";
        return true;
    };
    c.stamp = [](std::string& stamp, std::string&) { return stamp = "pack", true; };
    c.setup = [](Vm& vm) -> std::shared_ptr<void> {
        velth_cli::setup_tool_vm_default(vm, {});
        return nullptr;
    };
    c.show_errors = true;
    return WebUi(std::move(c));
}

std::string answered(WebUi& web, const std::string& request) {
    Recorded c(request);
    answer(c, web);
    EXPECT_TRUE(c.closed);
    return c.out;
}

TEST(ServeAnswer, FixedAnswersAndHead) {
    WebUi web = make_web();
    web.logger = [](const std::string&) {};
    EXPECT_EQ(answered(web, "GET /favicon.ico HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    const std::string get = answered(web, "GET / HTTP/1.1\r\n\r\n");
    const std::string head = answered(web, "HEAD / HTTP/1.1\r\n\r\n");
    const std::size_t end = get.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(head.size(), head.find("\r\n\r\n") + 4) << "HEAD carries no body";
    std::smatch m;
    ASSERT_TRUE(std::regex_search(head, m, std::regex("Content-Length: ([0-9]+)")));
    EXPECT_EQ(std::stoul(m[1]), get.size() - end - 4) << "but the body's length";
    EXPECT_EQ(answered(web, "POST / HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n"),
              "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answered(web, "GET / HT"), "") << "an unfinished request gets no answer";
}

TEST(ServeAnswer, StreamedRoutesAndSplitHeaders) {
    RouteServices routes;
    WebUi web = make_web();
    web.logger = [](const std::string&) {};
    EXPECT_EQ(answered(web, "GET /stream HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-cache\r\n"
              "Connection: close\r\n\r\nab");
    EXPECT_EQ(answered(web, "GET /head HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 201 Created\r\nX-A: 1\r\nConnection: close\r\n\r\nmade")
        << "a head written first is not followed by a second one";
    const std::string split = answered(web, "GET /split HTTP/1.1\r\n\r\n");
    EXPECT_EQ(split.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << split;
    EXPECT_EQ(split.find("evil"), std::string::npos);

    const std::string page = answered(web, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_NE(page.find("<div id=\"app\" style=\"--w:720px\" data-seq=\"1\" data-version=\"pack\" "
                        "data-refresh=\"0\"><p>x</p></div>"),
              std::string::npos)
        << page.substr(0, 400);
}

// A stream its client never reads fails its write once nothing was taken
// for the write bound, and its worker is free again instead of held for good.
TEST(ServeAnswer, AStreamNobodyReadsLetsItsWorkerGo) {
    RouteServices routes;
    WebUi web = make_web();
    web.logger = [](const std::string&) {};
    auto listener = ovex::hal::tcp_listen(0, true);
    ASSERT_TRUE(listener.ok);
    auto client = ovex::hal::tcp_connect("127.0.0.1", (*listener)->port(), 5000);
    ASSERT_TRUE(client.ok);
    auto accepted = (*listener)->accept(5000);
    ASSERT_TRUE(accepted.ok);
    std::unique_ptr<ovex::hal::Connection> server = std::move(accepted.value());
    ASSERT_TRUE((*client)->write_all(ovex::hal::ByteSpan(std::string("GET /flood HTTP/1.1\r\n\r\n"))));

    std::atomic<bool> done{false};
    std::thread worker([&] {
        answer(*server, web, serve_times(), nullptr, 300);
        done = true;
    });
    bool freed = false;
    for (int i = 0; i < 2000 && !freed; ++i) {
        ovex::hal::sleep_ms(10);
        freed = done.load();
    }
    (*client)->close();  // lets a write with no bound go, so the test ends either way
    worker.join();
    EXPECT_TRUE(freed) << "the worker was held while the client read nothing";
    EXPECT_EQ(server->failure_text(), "the peer stopped reading: nothing was taken for 300 ms");
    EXPECT_FALSE(server->is_open());
}

// An upload's body reaches the route however it is framed; a head whose
// framing leaves the body's end in doubt never reaches it.
TEST(ServeAnswer, ChunkedUploadsAndFramingInDoubt) {
    RouteServices routes;
    WebUi web = make_web();
    web.logger = [](const std::string&) {};
    const std::string upload = answered(web,
                                        "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                        "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    EXPECT_EQ(upload.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << upload;
    EXPECT_EQ(upload.substr(upload.find("\r\n\r\n") + 4), "got:hello world");
    struct Row {
        const char* what;
        const char* head;
        const char* answer;
    } rows[] = {
        {"a length and a coding", "POST /echo HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"lengths that differ", "POST /echo HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 2\r\n\r\nhello",
         "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"a malformed chunk", "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"a coding that cannot be undone", "POST /echo HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
    };
    for (const Row& row : rows) EXPECT_EQ(answered(web, row.head), row.answer) << row.what;
}

// Where the system would give no memory, a place failing in turn: the
// program's load, a builtin the program calls as its session starts, and
// a step before any session (here the stamp, asked for the page and for
// an event stream). Each request is answered 503 with a Retry-After, never
// 500 nor silence, and the page is served once memory is there.
TEST(ServeAnswer, MemoryThatRunsShortIsAnswered503) {
    using velth_test::short_at;
    using velth_test::Short;
    using enum Short;
    WebUiConfig c = velth_test::short_memory_config("grab()\n" + canvas_program(), "pack");
    c.show_errors = true;
    WebUi web(std::move(c));
    std::vector<std::string> logged;
    web.logger = [&](const std::string& line) { logged.push_back(line); };
    struct Row {
        const char* what;
        Short at;
        const char* wire;
        const char* words;
    } rows[] = {
        {"the program's load", load, "GET / HTTP/1.1\r\n\r\n", "out of memory while starting a session"},
        {"a builtin the program calls", builtin, "GET / HTTP/1.1\r\n\r\n",
         "grab(): out of memory for what it was asked to make"},
        {"before any session", stamp, "GET / HTTP/1.1\r\n\r\n", "out of memory while answering a request"},
        {"an event stream before any session", stamp, "GET / HTTP/1.1\r\nAccept: text/event-stream\r\n\r\n",
         "the server is short of memory"},
    };
    for (const Row& row : rows) {
        short_at = row.at;
        const std::string got = answered(web, row.wire);
        EXPECT_EQ(got.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << row.what << ": " << got.substr(0, 300);
        EXPECT_NE(got.find("\r\nRetry-After: 5\r\n"), std::string::npos) << row.what;
        EXPECT_NE(got.find(row.words), std::string::npos) << row.what << ": " << got.substr(0, 300);
        short_at = none;
        const std::string again = answered(web, "GET / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(again.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << row.what << ", memory back: " << again.substr(0, 300);
    }
}

TEST(ServeAnswer, StatusPhrases) {
    struct Row {
        int status;
        const char* phrase;
    } rows[] = {{200, "OK"},          {204, "No Content"},           {413, "Payload Too Large"},
                {418, "I'm a teapot"}, {299, "OK"},                   {399, "Redirect"},
                {450, "Client Error"}, {599, "Server Error"},         {0, "Informational"},
                {-5, "Informational"}, {503, "Service Unavailable"}, {308, "Permanent Redirect"}};
    for (const Row& row : rows) EXPECT_STREQ(status_reason(row.status), row.phrase) << row.status;
}

TEST(ServeAnswer, RequestParsing) {
    const WebRequest r = parse_serve_request(
        "POST /a/b?x=1&y HTTP/1.1\r\nHost: h\r\nCookie: velth_sid=t\r\nX-Velth-UI: 1\r\n"
        "Accept: text/event-stream, application/x-velth-ui\r\nX-Pad:\t v \t\r\nnocolon",
        "body", "10.0.0.1");
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/a/b");
    EXPECT_EQ(r.query, "x=1&y");
    EXPECT_EQ(r.cookie, "velth_sid=t");
    EXPECT_TRUE(r.ui_header && r.wants_stream && r.wants_ui_json);
    ASSERT_EQ(r.headers.size(), 5u);
    EXPECT_EQ(r.headers[4], (std::pair<std::string, std::string>("x-pad", "v")));
    EXPECT_EQ(r.peer, "10.0.0.1");
    const WebRequest bare = parse_serve_request("GET", "", "");
    EXPECT_EQ(bare.method, "GET");
    EXPECT_EQ(bare.path, "/");
    EXPECT_FALSE(parse_serve_request("GET / HTTP/1.1\r\nX-Velth-UI: 2", "", "").ui_header);
    EXPECT_TRUE(parse_serve_request("GET / HTTP/1.1\r\nX-Velth-UI: 1 ", "", "").ui_header) << "blanks around a value are not of it";
}

// A proxy's absolute-form target gives its path and its host; a field on
// several lines reaches the handler as one list, as a proxy appending its
// own line means it (cookies joined as one Cookie field is).
TEST(ServeAnswer, AbsoluteTargetsAndRepeatedFields) {
    const WebRequest r = parse_serve_request(
        "GET http://y:81/api/x?q=1 HTTP/1.1\r\nHost: elsewhere\r\nX-A: 1\r\nX-B: b\r\nx-a: 2\r\n"
        "Cookie: a=1\r\nCookie: velth_sid=t\r\nX-Forwarded-For: 10.0.0.9\r\nX-Forwarded-For: 10.0.0.1",
        "", "");
    EXPECT_EQ(r.path, "/api/x");
    EXPECT_EQ(r.query, "q=1");
    EXPECT_EQ(r.cookie, "a=1; velth_sid=t");
    const HeaderList want = {{"host", "y:81"},
                             {"x-a", "1, 2"},
                             {"x-b", "b"},
                             {"cookie", "a=1; velth_sid=t"},
                             {"x-forwarded-for", "10.0.0.9, 10.0.0.1"}};
    EXPECT_EQ(r.headers, want);
    const WebRequest bare = parse_serve_request("OPTIONS https://y?k HTTP/1.1\r\nHost: y", "", "");
    EXPECT_EQ(bare.path, "/");
    EXPECT_EQ(bare.query, "k");
    EXPECT_EQ(parse_serve_request("GET /http://y/z HTTP/1.1", "", "").path, "/http://y/z") << "a path, not a URI";
}

}  // namespace
