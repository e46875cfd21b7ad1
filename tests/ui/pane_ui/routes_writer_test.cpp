// The streaming writer a route handler answers through, alone and with a
// client's callbacks, on the program's machine and in worker machines.
#include <string>
#include <thread>

#include "routes_bed.h"

namespace {

using namespace routes_bed;

// Joins the headers in their order with a bar after each one, the last included, so X-A with value
// 1 gives "X-A: 1|" and an empty list gives "".
std::string header_text(const HeaderList& headers) {
    std::string out;
    for (const auto& [k, v] : headers) out += k + ": " + v + "|";
    return out;
}

// `results` gathers what the writer's methods return, for the tests to read after the request, and
// `kept` holds a writer beyond its own request. Some handlers return a value after writing, to
// show that it is then dropped.
const char* kWriterRoutes =
    "let kept = [nil]\n"
    "let results = []\n"
    "serve_routes({\n"
    "  \"/ab\": fn(req, w) { w.write(\"a\")\n w.write(\"b\")\n return 5 },\n"
    "  \"/status-first\": fn(req, w) { w.status(404)\n w.write(\"x\")\n return nil },\n"
    "  \"/status-after\": fn(req, w) { w.write(\"x\")\n w.status(404)\n return nil },\n"
    "  \"/csv\": fn(req, w) { w.header(\"Content-Type\", \"text/csv\")\n w.header(\"X-A\", 1)\n w.write(\"1,2\")\n"
    "    return nil },\n"
    "  \"/head\": fn(req, w) { push(results, w.write_head(201, {\"content-TYPE\": \"application/json\", \"X-A\": 1}))\n"
    "    return 7 },\n"
    "  \"/events\": fn(req, w) { w.event(\"tick\", 1)\n w.event({\"id\": 3, \"data\": \"a\\nb\"})\n"
    "    w.write_sse([\"x\", \"y\"])\n return nil },\n"
    "  \"/only-status\": fn(req, w) { w.status(500)\n w.header(\"X-A\", 1)\n return \"plain\" },\n"
    "  \"/keep\": fn(req, w) { kept[0] = w\n push(results, [w.flush(), w.is_closed()])\n return 1 },\n"
    "  \"/split\": fn(req, w) { w.header(\"X-A\\r\\nSet-Cookie: e=1\", \"v\\r\\nX-B: 2\")\n"
    "    w.write_head(200, {\"Location\": \"/a\\nSet-Cookie: f=1\", \"Content-Type\": \"text/x\\r\\nX-C: 3\"})\n"
    "    return nil },\n"
    "  \"/gone\": fn(req, w) { push(results, w.write(\"a\"))\n push(results, w.is_closed())\n"
    "    push(results, w.write(\"b\"))\n return nil },\n"
    "  \"/req-writer\": fn(req) { req.writer.write(\"via request\")\n return nil },\n"
    "  \"/closed\": fn(req, w) { w.close()\n push(results, w.write(\"a\"))\n push(results, w.is_closed())\n"
    "    return \"after close\" },\n"
    "})";

// With no client callbacks, the pieces a handler writes are gathered in the answer's body, and
// `streamed` tells whether the writer was used to answer.
TEST(RouteWriter, CollectedWithoutAClient) {
    RouteBed bed(kWriterRoutes);
    // Setting a status or header does not start a stream: /only-status returns "plain", which is
    // answered with 200 and without X-A. Closing without having written leaves the return value in
    // force too. In /status-after the 404 still counts, since nothing has been sent when it is
    // set; with a client the same handler gives 200.
    struct Row {
        const char* path;
        std::int32_t status;
        const char* type;
        const char* body;
        const char* headers;
        bool streamed;
    } rows[] = {
        {"/ab", 200, "text/plain; charset=utf-8", "ab", "", true},
        {"/status-first", 404, "text/plain; charset=utf-8", "x", "", true},
        {"/status-after", 404, "text/plain; charset=utf-8", "x", "", true},
        {"/csv", 200, "text/csv", "1,2", "X-A: 1|", true},
        {"/head", 201, "application/json", "", "X-A: 1|", true},
        {"/events", 200, "text/event-stream; charset=utf-8",
         "event: tick\ndata: 1\n\nid: 3\ndata: a\ndata: b\n\ndata: x\n\ndata: y\n\n", "", true},
        {"/only-status", 200, "text/plain; charset=utf-8", "plain", "", false},
        {"/split", 200, "text/xX-C: 3", "", "X-ASet-Cookie: e=1: vX-B: 2|Location: /aSet-Cookie: f=1|", true},
        {"/req-writer", 200, "text/plain; charset=utf-8", "via request", "", true},
        {"/closed", 200, "text/plain; charset=utf-8", "after close", "", false},
    };
    // All rows share one pane, so the entries in `results` pile up in row order.
    for (const Row& row : rows) {
        const Asked a = bed.ask("GET", row.path);
        ASSERT_TRUE(a.ok) << row.path << ": " << a.err;
        EXPECT_EQ(a.answer.streamed, row.streamed) << row.path;
        EXPECT_EQ(a.answer.status, row.status) << row.path;
        EXPECT_EQ(a.answer.content_type, row.type) << row.path;
        EXPECT_EQ(a.answer.body, row.body) << row.path;
        EXPECT_EQ(header_text(a.answer.headers), row.headers) << row.path;
    }
    // The first true comes from write_head in /head. The false and true come from /closed, where a
    // write after close fails and the writer says it is closed.
    EXPECT_EQ(bed.text("results"), "[true, false, true]");
}

// The same handlers with a client attached: head and pieces go out through its callbacks while the
// handler runs.
TEST(RouteWriter, StreamedToAClient) {
    RouteBed bed(kWriterRoutes);
    // `head` lists the headers in sending order, with the content type and the cache header ahead
    // of the handler's own. A type set by the handler takes the default's place and does not add a
    // second line. /status-after is 200 here because its first write has already sent the head.
    struct Row {
        const char* path;
        std::int32_t status;
        const char* head;
        const char* body;
    } rows[] = {
        {"/ab", 200, "Content-Type: text/plain; charset=utf-8|Cache-Control: no-cache|", "ab"},
        {"/status-first", 404, "Content-Type: text/plain; charset=utf-8|Cache-Control: no-cache|", "x"},
        {"/status-after", 200, "Content-Type: text/plain; charset=utf-8|Cache-Control: no-cache|", "x"},
        {"/csv", 200, "Content-Type: text/csv|Cache-Control: no-cache|X-A: 1|", "1,2"},
        {"/head", 201, "Content-Type: application/json|Cache-Control: no-cache|X-A: 1|", ""},
        {"/events", 200,
         "Content-Type: text/event-stream; charset=utf-8|Cache-Control: no-cache|X-Accel-Buffering: no|",
         "event: tick\ndata: 1\n\nid: 3\ndata: a\ndata: b\n\ndata: x\n\ndata: y\n\n"},
        {"/split", 200,
         "Content-Type: text/xX-C: 3|Cache-Control: no-cache|X-ASet-Cookie: e=1: vX-B: 2|Location: /aSet-Cookie: f=1|",
         ""},
    };
    for (const Row& row : rows) {
        // A new client for each row, so that the head count and the body belong to one request.
        Client c;
        const Asked a = bed.ask("GET", row.path, "", "", {}, &c);
        ASSERT_TRUE(a.ok) << row.path << ": " << a.err;
        EXPECT_TRUE(a.answer.streamed) << row.path;
        // The text has gone to the client, so the answer must not hold it as well, or it could be
        // sent twice.
        EXPECT_EQ(a.answer.body, "") << row.path;
        // Several writes still send one head. This is an ASSERT because the lines below read the
        // first entry.
        ASSERT_EQ(c.heads.size(), 1u) << row.path;
        EXPECT_EQ(c.heads[0].first, row.status) << row.path;
        EXPECT_EQ(header_text(c.heads[0].second), row.head) << row.path;
        EXPECT_EQ(c.body, row.body) << row.path;
    }
    // Each event reaches the client as its own piece, in order.
    Client pieces;
    std::vector<std::string> got;
    const HeadWriter head = pieces.head();
    // The comma expression stores the piece and then returns true, which tells the writer that the
    // client is still there; a refusal closes the writer.
    const BodyWriter chunk = [&](const std::string& t) { return got.push_back(t), true; };
    const std::string m = "GET", p = "/events", empty;
    const HeaderList none;
    RouteAnswer answer;
    std::string err;
    // Calls pane_route directly, so that this test can hand in its own piece callback and see
    // where one piece ends and the next begins.
    ASSERT_TRUE(pane_route(*bed.s.vm, bed.pane, RouteRequest{m, p, empty, empty, none, empty}, answer, err, head, chunk));
    // Three calls make three pieces: write_sse with a list of two sends both events together as
    // the last one.
    EXPECT_EQ(got, (std::vector<std::string>{"event: tick\ndata: 1\n\n", "id: 3\ndata: a\ndata: b\n\n",
                                             "data: x\n\ndata: y\n\n"}));
}

TEST(RouteWriter, AClientThatLeftClosesTheWriter) {
    RouteBed bed(kWriterRoutes);
    Client c;
    // The client takes the head but refuses body pieces, which is how a closed connection looks to
    // the writer.
    c.refuse_chunks = true;
    ASSERT_TRUE(bed.ask("GET", "/gone", "", "", {}, &c).ok);
    // The refused write returns false, the writer is closed from then on, and the second write
    // fails too. The request still counts as answered, so a handler learns of the loss from these
    // results and not from an error.
    EXPECT_EQ(bed.text("results"), "[false, true, false]");
}

TEST(RouteWriter, AKeptWriterFailsAfterItsRequest) {
    RouteBed bed(kWriterRoutes);
    ASSERT_TRUE(bed.ask("GET", "/keep").ok);
    // During the request the writer was open: flush gave true and is_closed gave false.
    EXPECT_EQ(bed.text("results"), "[[true, false]]");
    // The program calls the stored writer after its request has ended. The five calls that would
    // send something return false, is_closed and close return true, and header and status return
    // nil; none of them raises an error.
    EXPECT_EQ(bed.text("let w = kept[0]\n[w.write(\"late\"), w.write_sse(\"e\"), w.event(\"a\", 1), w.write_head(200),"
                       " w.flush(), w.is_closed(), w.close(), w.header(\"a\", \"b\"), w.status(1)]"),
              "[false, false, false, false, false, true, true, nil, nil]");
    // The program's map still holds the writer's id, but the id no longer leads to a writer.
    EXPECT_FALSE(find_route_writer(static_cast<std::uint64_t>(bed.eval("kept[0].id").as_int())));
    // The machine refuses wrong argument counts before the method runs.
    auto r = bed.s.run("kept[0].header(\"a\")", "<eval>", true);
    EXPECT_FALSE(r.ok);
    // The message names the method, so an author can tell which call had the wrong number of
    // arguments.
    EXPECT_NE(r.error.find("writer.header"), std::string::npos) << r.error;
}

// Two worker routes streaming at once, each from its own thread, as two
// connections of the server would run them.
TEST(RouteWriter, TwoWorkerRoutesStreamAtOnce) {
    // Each event carries the route's parameter and a running number, so a piece that is lost, out
    // of order or sent to the wrong client shows in the text.
    RouteBed bed(
        "serve_routes({\"/s/:n\": fn(req, w) {\n"
        "  for i in range(200) { w.write_sse({\"data\": req.params.n + \":\" + str(i)}) }\n"
        "  return nil }})");
    const std::string method = "GET", empty;
    const HeaderList none;
    const std::string paths[2] = {"/s/a", "/s/b"};
    WorkerRoute routes[2];
    Client clients[2];
    // Both requests are prepared here, one after the other, because this step reads the program's
    // machine, which the two share. The threads then just run the prepared calls.
    for (int i = 0; i < 2; ++i) {
        std::string err;
        ASSERT_TRUE(pane_route_in_worker(*bed.s.vm, bed.pane, RouteRequest{method, paths[i], empty, empty, none, empty},
                                         routes[i], err, clients[i].head(), clients[i].chunk()))
            << err;
    }
    // Each thread writes to its own array element and to no other, so these results need no lock.
    RouteAnswer answers[2];
    bool taken[2] = {false, false};
    std::string errs[2];
    std::thread threads[2];
    // `i` is captured by value: by reference, a thread could see the number after the loop has
    // moved on.
    for (int i = 0; i < 2; ++i)
        threads[i] = std::thread([&, i] {
            routes[i].call->run();
            // Taken after run() has returned on the same thread, so the handler has finished by
            // the time its answer is collected.
            taken[i] = route_writer_take(routes[i], answers[i], errs[i]);
        });
    // Both threads must end before the answers and the clients' text are read.
    for (auto& t : threads) t.join();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(taken[i]) << errs[i];
        EXPECT_TRUE(answers[i].streamed);
        ASSERT_EQ(clients[i].heads.size(), 1u);
        std::string want;
        // The index gives the letter in the path: 0 is "a" for /s/a and 1 is "b" for /s/b. The
        // first expected event is then "data: a:0".
        const std::string n(1, static_cast<char>('a' + i));
        for (int k = 0; k < 200; ++k) want += "data: " + n + ":" + std::to_string(k) + "\n\n";
        EXPECT_EQ(clients[i].body, want);
    }
}

// A worker runs a handler on copies of the program's values; the test covers a plain answer, a
// written one, failures and a path without a route.
TEST(WorkerRoutes, AnsweredInAWorkerMachine) {
    RouteBed bed(
        "let hits = [0]\n"
        "serve_routes({\"/n\": fn(req) { hits[0] = hits[0] + 1\n return {\"hits\": hits[0]} },\n"
        "  \"/w\": fn(req, w) { w.header(\"X-A\", \"1\")\n w.write(\"x\")\n return 1 },\n"
        "  \"/bad\": fn(req) { return nope() },\n"
        "  \"/fail-after-write\": fn(req, w) { w.write(\"x\")\n return nope() }})");
    bool took = false;
    // `took` tells whether a worker accepted the request, and `ok` whether the handler then
    // answered; the failing handlers below need the two kept apart.
    Asked a = bed.ask_worker("GET", "/n", nullptr, &took);
    ASSERT_TRUE(took) << a.err;
    ASSERT_TRUE(a.ok) << a.err;
    EXPECT_EQ(a.answer.body, R"({"hits":1})");
    // What the handler changed stayed in the worker.
    EXPECT_EQ(bed.ask_worker("GET", "/n").answer.body, R"({"hits":1})");
    // The program's own counter is untouched, although two requests each added one in a worker.
    EXPECT_EQ(bed.text("hits[0]"), "0");

    a = bed.ask_worker("GET", "/w");
    EXPECT_TRUE(a.answer.streamed);
    EXPECT_EQ(a.answer.body, "x");
    EXPECT_EQ(header_text(a.answer.headers), "X-A: 1|");

    // Both requests are accepted and then fail in the handler, the second after it has already
    // written. The written "x" does not turn the failure into an answer.
    for (const char* path : {"/bad", "/fail-after-write"}) {
        a = bed.ask_worker("GET", path, nullptr, &took);
        EXPECT_TRUE(took);
        EXPECT_FALSE(a.ok);
        EXPECT_NE(a.err.find("nope"), std::string::npos) << a.err;
    }
    // No route: declined without an error.
    a = bed.ask_worker("GET", "/none", nullptr, &took);
    EXPECT_FALSE(took);
    // The empty error text is what sets a declined request apart from a failed one.
    EXPECT_TRUE(a.err.empty());
}

TEST(WorkerRoutes, DeclinedWithoutTheWorkersFlag) {
    RouteBed bed("serve_routes({\"/n\": fn(req) { return 1 }}, {\"workers\": false, \"title\": \"T\"})");
    // Starts as true, so the false expected below has to come from the call itself.
    bool took = true;
    const Asked a = bed.ask_worker("GET", "/n", nullptr, &took);
    EXPECT_FALSE(took);
    EXPECT_TRUE(a.err.empty());
    EXPECT_FALSE(bed.face()->workers);
    // Declining a worker does not lose the route: the program's own machine still answers it.
    EXPECT_EQ(bed.ask("GET", "/n").answer.body, "1");
}

// The handler uses `ch`, a canvas gradient from the program, which cannot be carried into a
// worker, so preparing the call fails before the handler runs.
TEST(WorkerRoutes, AValueThatCannotCrossFailsTheRequest) {
    RouteBed bed("let ch = canvas_create_linear_gradient(0, 0, 1, 1)\nserve_routes({\"/c\": fn(req) { return ch }})");
    const std::string method = "GET", path = "/c", empty;
    const HeaderList none;
    WorkerRoute w;
    std::string err;
    // Empty callbacks stand for a request without a client. The result is false as for a declined
    // request, but here `err` is filled.
    EXPECT_FALSE(pane_route_in_worker(*bed.s.vm, bed.pane, RouteRequest{method, path, empty, empty, none, empty}, w,
                                      err, HeadWriter(), BodyWriter()));
    // rfind with position 0 can match just at the start, so this checks that the message begins
    // with the route's path; the reason that follows is left open.
    EXPECT_EQ(err.rfind("route /c: ", 0), 0u) << err;
}

}  // namespace
