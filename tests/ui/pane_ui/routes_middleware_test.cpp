// How a route's handler is called: the two-parameter rule, the middleware
// chain, serve_routes and on_machine, and the pane's watch.
#include <memory>
#include <string>
#include <thread>

#include "routes_bed.h"

namespace {

using namespace routes_bed;

// Each function logs its name, so the log shows the order of calls. tag hands on a new map with
// only a path and a tag, keep hands on nil, stop never calls next, twice calls it two times, and
// boom fails by calling a name that does not exist.
const char* kChain =
    "let log = []\n"
    "let handler = fn(req, w) { push(log, \"handler \" + req.path)\n return {\"path\": req.path,"
    " \"writer\": w != nil, \"tag\": req.tag} }\n"
    "let tag = fn(req, next) { push(log, \"tag\")\n let r = {\"path\": req.path, \"tag\": \"t\"}\n return next(r) }\n"
    "let keep = fn(req, next) { push(log, \"keep\")\n return next(nil) }\n"
    "let stop = fn(req, next) { push(log, \"stop\")\n return {\"stopped\": true} }\n"
    "let twice = fn(req, next) { next(nil)\n return next(nil) }\n"
    "let boom = fn(req, next) { return nope() }\n";

// In "[keep, tag]" keep passes nil, so tag gets the original request and passes its own map, and
// the handler reports "t". Its writer is still true although that map has none, because the writer
// arrives as the handler's second argument. Swapping the two loses the tag again.
TEST(Middleware, TheChainDecidesTheAnswer) {
    struct Row {
        const char* middleware;
        const char* body;
        const char* log;
    } rows[] = {
        {"[stop, keep]", R"({"stopped":true})", "[\"stop\"]"},
        {"[keep]", R"({"path":"/p","writer":true,"tag":null})", "[\"keep\", \"handler /p\"]"},
        {"[keep, tag]", R"({"path":"/p","writer":true,"tag":"t"})", "[\"keep\", \"tag\", \"handler /p\"]"},
        // next(nil) hands on the request the chain began with, not the changed one.
        {"[tag, keep]", R"({"path":"/p","writer":true,"tag":null})", "[\"tag\", \"keep\", \"handler /p\"]"},
        {"[twice]", R"({"path":"/p","writer":true,"tag":null})", "[\"handler /p\", \"handler /p\"]"},
        {"[]", R"({"path":"/p","writer":true,"tag":null})", "[\"handler /p\"]"},
        {"\"not a list\"", R"({"path":"/p","writer":true,"tag":null})", "[\"handler /p\"]"},
    };
    // Each row gets a new bed, so its log starts empty and holds one request's calls only.
    for (const Row& row : rows) {
        RouteBed bed(std::string(kChain) + "ui.pane({\"routes\": {\"/p\": handler}, \"middleware\": " + row.middleware +
                     "})");
        const Asked a = bed.ask("GET", "/p");
        ASSERT_TRUE(a.ok) << row.middleware << ": " << a.err;
        EXPECT_EQ(a.answer.body, row.body) << row.middleware;
        EXPECT_EQ(bed.text("log"), row.log) << row.middleware;
        // The same chain in a worker machine.
        if (row.middleware[0] != '[') continue;
        RouteBed worker(std::string(kChain) + "serve_routes({\"/p\": handler}, " + row.middleware + ")");
        const Asked w = worker.ask_worker("GET", "/p");
        ASSERT_TRUE(w.ok) << row.middleware << ": " << w.err;
        EXPECT_EQ(w.answer.body, row.body) << row.middleware;
    }
}

// keep runs and is logged, then boom fails before calling next, so the handler never appears in
// the log. The script's error reaches the caller with the unknown name in it.
TEST(Middleware, AnErrorEndsTheCall) {
    RouteBed bed(std::string(kChain) + "ui.pane({\"routes\": {\"/p\": handler}, \"middleware\": [keep, boom]})");
    const Asked a = bed.ask("GET", "/p");
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.err.find("nope"), std::string::npos) << a.err;
    EXPECT_EQ(bed.text("log"), "[\"keep\"]");
}

// Two programs' machines, as two browser sessions would, run their chains
// on threads of their own; the runner both use is compiled once.
TEST(Middleware, TwoMachinesRunTheirChainsAtOnce) {
    // Pointers are used because RouteBed has no default constructor. Both beds are built one after
    // the other on this thread, so only the requests overlap.
    std::unique_ptr<RouteBed> beds[2];
    for (auto& bed : beds)
        bed = std::make_unique<RouteBed>(std::string(kChain) +
                                         "ui.pane({\"routes\": {\"/p\": handler}, \"middleware\": [keep, tag]})");
    std::string bodies[2];
    std::thread threads[2];
    // Each thread touches only its own bed and its own string, so the test needs no lock; the
    // strings are read after both joins. Of the 50 answers only the last is kept.
    for (int i = 0; i < 2; ++i)
        threads[i] = std::thread([&, i] {
            for (int k = 0; k < 50; ++k) bodies[i] = beds[i]->ask("GET", "/p").answer.body;
        });
    for (auto& t : threads) t.join();
    for (const std::string& body : bodies) EXPECT_EQ(body, R"({"path":"/p","writer":true,"tag":"t"})");
}

// A handler with one parameter finds the writer in the request map, and one with two also gets it
// as an argument, the same object both ways. Three parameters are an error.
TEST(Middleware, HandlersByTheirParameterCount) {
    RouteBed bed(
        "serve_routes({\"/one\": fn(r) { return r.writer != nil },\n"
        "  \"/two\": fn(r, w) { return w == r.writer },\n"
        "  \"/three\": fn(r, w, x) { return 3 },\n"
        "  \"/native\": len})");
    EXPECT_EQ(bed.ask("GET", "/one").answer.body, "true");
    // The writer passed as the second argument equals the one stored in the request, so a handler
    // may use either.
    EXPECT_EQ(bed.ask("GET", "/two").answer.body, "true");
    // The request map holds its 14 keys and the writer.
    EXPECT_EQ(bed.ask("GET", "/native").answer.body, "15");
    const Asked three = bed.ask("GET", "/three");
    EXPECT_FALSE(three.ok);
    EXPECT_FALSE(three.err.empty());
    // The helper matches the arguments to the function's parameters: with 1 and 2 given, a
    // function of two gets both and a function of one gets just 1. With none given, the parameter
    // is nil.
    EXPECT_EQ(bed.text("__route_invoke(fn(a, b) { return [a, b] }, 1, 2)"), "[1, 2]");
    EXPECT_EQ(bed.text("__route_invoke(fn(a) { return a }, 1, 2)"), "1");
    EXPECT_EQ(bed.text("__route_invoke(fn(a) { return a })"), "nil");
}

// The last row's message names ui.pane() although serve_routes was called, which shows that the
// options go through the same checks as a pane's.
TEST(RouteBuiltins, Refusals) {
    struct Row {
        const char* call;
        const char* err;
    } rows[] = {
        {"serve_routes(5)", "serve_routes() wants its routes as a map of path to function, got a int"},
        {"serve_routes({}, \"x\")", "serve_routes() wants its options as a map or middleware list, got a string"},
        {"on_machine(5, fn(r) { return 1 })", "on_machine() wants a member id, got a int"},
        {"on_machine(\"m\", 5)", "on_machine() wants a handler as well (what answers on that machine)"},
        {"serve_routes({}, {\"watch\": 5})", "ui.pane()'s \"watch\" is a function or {\"thing\", \"db\"}, got a int"},
    };
    for (const Row& row : rows) {
        ScriptVm s;
        auto r = s.run(row.call, "<call>", true);
        EXPECT_FALSE(r.ok) << row.call;
        // The expected text is searched for inside the error and not compared whole, so anything
        // the machine adds around it does not matter.
        EXPECT_NE(r.error.find(row.err), std::string::npos) << row.call << ": " << r.error;
    }
    ScriptVm s;
    // With an empty member id on_machine returns the handler itself, so the route is called as
    // usual. With a real id it returns a map that wraps the handler, and the next run can still
    // use f because it shares this machine.
    EXPECT_EQ(s.run("let f = fn(r) { return 1 }\non_machine(\"\", f) == f", "<c>", true).value.to_text(), "true");
    EXPECT_EQ(s.run("keys(on_machine(\"m\", f))", "<c>", true).value.to_text(), "[\"__on_machine\", \"__handler\"]");
}

// A list as the second argument is the middleware itself, while a map is read as options. Without
// options to say otherwise, the pane is shared, uses workers and has no view.
TEST(RouteBuiltins, ServeRoutesOptions) {
    RouteBed list_bed("let mw = fn(r, n) { return n(nil) }\nserve_routes({\"/a\": fn(r) { return 1 }}, [mw])");
    FacePane* p = list_bed.face();
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->shared);
    EXPECT_TRUE(p->workers);
    EXPECT_TRUE(p->no_view);
    EXPECT_EQ(p->middleware.tag, ValueTag::List);
    EXPECT_EQ(list_bed.ask_worker("GET", "/a").answer.body, "1");

    // The "routes" entry in the options is ignored in favour of the first argument; otherwise the
    // 5 would replace the map and "/a" could not answer. "workers" can be turned off this way, and
    // "theme" passes through.
    RouteBed map_bed("serve_routes({\"/a\": fn(r) { return 1 }}, {\"workers\": false, \"routes\": 5, \"theme\": \"x\"})");
    p = map_bed.face();
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->workers);
    EXPECT_EQ(p->theme, "x");
    EXPECT_EQ(p->routes.tag, ValueTag::Map);
    EXPECT_EQ(map_bed.ask("GET", "/a").answer.body, "1");
}

// A database stand-in written in the script: each answer's clock is the
// statement it was sent, so the watch's result shows what it asked.
const char* kEchoDb =
    "let closed = [0]\n"
    "let db_connect = fn(s) { return s.conn }\n"
    "let db_query = fn(c, q) { return c.answer == nil ? {\"ok\": true, \"records\": [{\"clock\": q}]} : c.answer }\n"
    "let db_close = fn(c) { closed[0] = closed[0] + 1 }\n";

// With no earlier clock the statement asks SINCE 0, and with "17" it asks SINCE 17. The timeout of
// 10 is the default, as the script gives none.
TEST(Watches, AThingWatchAsksTheProgramsOwnDatabaseFunctions) {
    RouteBed bed(std::string(kEchoDb) +
                 "ui.pane({\"view\": fn() { return ui.column([]) }, \"watch\": {\"thing\": \"Order_2\","
                 " \"db\": {\"conn\": {\"ok\": true}}}})");
    std::string err;
    std::shared_ptr<WorkerCall> call = pane_watch(*bed.s.vm, bed.pane, nullptr, err);
    ASSERT_TRUE(call) << err;
    call->run();
    EXPECT_EQ(call->error, "");
    EXPECT_EQ(call->result.to_text(), "WAIT THING Order_2 SINCE 0 TIMEOUT 10");
    const std::string since = "17";
    call = pane_watch(*bed.s.vm, bed.pane, &since, err);
    ASSERT_TRUE(call) << err;
    call->run();
    EXPECT_EQ(call->result.to_text(), "WAIT THING Order_2 SINCE 17 TIMEOUT 10");
    // The worker closed its own copy of the connection.
    EXPECT_EQ(bed.text("closed[0]"), "0");
}

// A previous clock counts only if it is all digits, so "12a" and "" both ask from 0. When the
// reply brings no clock, the previous one is returned, so the watch keeps its place. Failures give
// nil and an error that starts with the thing's name.
TEST(Watches, TheThingWatchsAnswers) {
    struct Row {
        const char* prev;   // script value
        const char* conn;   // what db_connect answers
        const char* result;
        const char* err;
    } rows[] = {
        {"nil", "{\"ok\": true}", "WAIT THING T SINCE 0 TIMEOUT 5", ""},
        {"\"12a\"", "{\"ok\": true}", "WAIT THING T SINCE 0 TIMEOUT 5", ""},
        {"\"\"", "{\"ok\": true}", "WAIT THING T SINCE 0 TIMEOUT 5", ""},
        {"\"9\"", "{\"ok\": true, \"answer\": {\"ok\": true, \"records\": []}}", "9", ""},
        {"\"9\"", "{\"ok\": true, \"answer\": {\"ok\": true, \"records\": [{\"x\": 1}], \"columns\": [\"clock\"],"
                  " \"rows\": [[5]]}}",
         "9", ""},
        {"\"9\"", "{\"ok\": true, \"answer\": {\"ok\": true, \"columns\": [\"id\", \"clock\"], \"rows\": [[1, 42]]}}",
         "42", ""},
        {"\"9\"", "{\"ok\": true, \"answer\": {\"ok\": false}}", "nil", "watch T: WAIT failed"},
        {"\"9\"", "{\"ok\": true, \"answer\": {\"ok\": false, \"error\": \"gone\"}}", "nil", "watch T: gone"},
        {"\"9\"", "{\"ok\": false, \"error\": \"refused\"}", "nil", "watch T: refused"},
        {"\"9\"", "{\"ok\": nil}", "nil", "watch T: cannot connect"},
        {"\"9\"", "5", "nil", "watch T: cannot connect"},
    };
    for (const Row& row : rows) {
        // A new machine per row makes closed start at 0, so the count below belongs to this row
        // alone.
        ScriptVm s;
        ASSERT_TRUE(s.run(kEchoDb).ok);
        // watch_thing takes its arguments in this order: previous clock, thing name, database
        // settings, timeout in seconds. The settings' "conn" is what the script's db_connect hands
        // back.
        std::vector<Value> args{s.run(row.prev, "<a>", true).value, make_string("T"),
                                s.run(std::string("{\"conn\": ") + row.conn + "}", "<a>", true).value, make_int(5)};
        std::string err;
        const Value got = watch_thing(*s.vm, args, err);
        EXPECT_EQ(got.to_text(), row.result) << row.conn;
        EXPECT_EQ(err, row.err) << row.conn;
        // db_close runs whether the query worked or not, once connected.
        const bool connected = std::string(row.conn).rfind("{\"ok\": true", 0) == 0;
        EXPECT_EQ(s.run("closed[0]", "<a>", true).value.to_text(), connected ? "1" : "0") << row.conn;
    }
    // A machine that never ran the database script has no db_connect to look up, and this gives an
    // error of its own instead of "cannot connect".
    ScriptVm bare;
    std::vector<Value> args{make_nil(), make_string("T"), make_map_value(), make_int(5)};
    std::string err;
    EXPECT_TRUE(watch_thing(*bare.vm, args, err).is_nil());
    EXPECT_EQ(err, "watch T: this program has no db_connect");
}

// A function watch receives the previous value unchanged, here the string "x", and its result
// comes back as it is, without the digit check of a thing watch.
TEST(Watches, AFunctionWatchAndNone) {
    RouteBed bed("let n = [0]\nui.pane({\"view\": fn() { return ui.column([]) }, \"watch\": fn(prev) {"
                 " return [prev, n[0]] }})");
    std::string err;
    const std::string since = "x";
    std::shared_ptr<WorkerCall> call = pane_watch(*bed.s.vm, bed.pane, &since, err);
    ASSERT_TRUE(call) << err;
    call->run();
    EXPECT_EQ(call->result.to_text(), "[\"x\", 0]");

    RouteBed none("ui.pane({\"view\": fn() { return ui.column([]) }})");
    EXPECT_FALSE(pane_watch(*none.s.vm, none.pane, nullptr, err));
    // Cleared so that the last check speaks only for the unknown pane id, which yields no call and
    // no error text.
    err.clear();
    EXPECT_FALSE(pane_watch(*none.s.vm, 999999, nullptr, err));
    EXPECT_TRUE(err.empty());
}

}  // namespace
