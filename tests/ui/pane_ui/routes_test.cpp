// A pane's web routes: which route answers, what its handler receives, and
// the answer made of what it returns.
#include <string>

#include "routes_bed.h"

namespace {

using namespace routes_bed;

// Every handler answers its own tag and the parameters it was given.
const char* kRoutes =
    "let h = fn(tag) { return fn(req) { return {\"h\": tag, \"p\": req.params} } }\n"
    "serve_routes({\n"
    "  \"/items/:id\": h(\"id\"),\n"
    "  \"GET /items/:id\": h(\"get-id\"),\n"
    "  \"/items/*\": h(\"rest\"),\n"
    "  \"post /x\": h(\"post-x\"),\n"
    "  \"/files/*\": h(\"files\"),\n"
    "  \"/a/*/b\": h(\"a-rest\"),\n"
    "  \"/\": h(\"root\"),\n"
    "  \"/n/:name\": h(\"param\"),\n"
    "  \"/lit/a b\": h(\"spaced\"),\n"
    "  \"/five\": 5,\n"
    "  \"/d/:x\": h(\"first\"),\n"
    "  \"/d/:y\": h(\"second\"),\n"
    "  \"/all/*path\": h(\"named-rest\"),\n"
    "  \" /sp\": h(\"blank-method\"),\n"
    "  \"/m/:\": h(\"empty-name\"),\n"
    "})";

// Each row is put both to the full request path and to pane_match_route, which must agree on
// whether there is a route.
TEST(RouteMatch, BestRouteAndItsParameters) {
    RouteBed bed(kRoutes);
    struct Row {
        const char* method;
        const char* path;
        const char* body;  // "" = no route
    } rows[] = {
        {"GET", "/items/42", R"({"h":"get-id","p":{"id":"42"}})"},
        {"get", "/items/42", R"({"h":"get-id","p":{"id":"42"}})"},
        {"PUT", "/items/42", R"({"h":"id","p":{"id":"42"}})"},
        {"GET", "/items/42/x", R"({"h":"rest","p":{"*":"42/x"}})"},
        {"POST", "/x", R"({"h":"post-x","p":{}})"},
        {"post", "/x", R"({"h":"post-x","p":{}})"},
        {"GET", "/x", ""},
        {"GET", "/files", R"({"h":"files","p":{"*":""}})"},
        {"GET", "/files/", R"({"h":"files","p":{"*":""}})"},
        {"GET", "/files/a/b", R"({"h":"files","p":{"*":"a/b"}})"},
        {"GET", "/files/a%2Fb", R"({"h":"files","p":{"*":"a/b"}})"},
        {"GET", "/a/x/y", R"({"h":"a-rest","p":{"*":"x/y"}})"},
        {"GET", "/", R"({"h":"root","p":{}})"},
        {"GET", "", R"({"h":"root","p":{}})"},
        {"GET", "//", R"({"h":"root","p":{}})"},
        {"GET", "/n/a%20b", R"({"h":"param","p":{"name":"a b"}})"},
        {"GET", "/n/a+b", R"({"h":"param","p":{"name":"a+b"}})"},
        {"GET", "/lit/a%20b", ""},
        {"GET", "/five", ""},
        {"GET", "/d/1", R"({"h":"first","p":{"x":"1"}})"},
        {"GET", "/all/x/y", R"({"h":"named-rest","p":{"*":"x/y","path":"x/y"}})"},
        {"DELETE", "/sp", R"({"h":"blank-method","p":{}})"},
        {"GET", "/m/v", R"({"h":"empty-name","p":{"":"v"}})"},
    };
    for (const Row& row : rows) {
        const Asked a = bed.ask(row.method, row.path);
        // Holds for the rows without a route too: finding no route is an ordinary outcome, not an
        // error.
        EXPECT_TRUE(a.err.empty()) << row.path << ": " << a.err;
        // An empty expected body means no route, so its first character, the terminating zero,
        // gives the expected false.
        EXPECT_EQ(pane_match_route(*bed.s.vm, bed.pane, row.method, row.path), *row.body != 0) << row.path;
        if (!*row.body) {
            // There is no answer to compare for such a row; the message shows the body in case a
            // handler did reply.
            EXPECT_FALSE(a.ok) << row.method << " " << row.path << " answered " << a.answer.body;
            continue;
        }
        ASSERT_TRUE(a.ok) << row.method << " " << row.path;
        // The body is compared as exact text, so the tag, the names and decoded values of the
        // parameters, and their order all count.
        EXPECT_EQ(a.answer.body, row.body) << row.method << " " << row.path;
    }
}

// Elsewhere parameters are decoded and the star holds what follows the prefix. A route that is
// just "*" gets the path untouched: the leading slash stays and %20 is not turned into a space.
TEST(RouteMatch, StarAloneTakesThePathAsReceived) {
    RouteBed bed("serve_routes({\"*\": fn(r) { return r.params }, \"/exact\": fn(r) { return \"exact\" }})");
    EXPECT_EQ(bed.ask("GET", "/x%20y/z").answer.body, R"({"*":"/x%20y/z"})");
    // The exact path wins although "*" is listed before it.
    EXPECT_EQ(bed.ask("GET", "/exact").answer.body, "exact");
}

TEST(RouteMatch, WithoutRoutesNothingMatchesAndNoWriterIsLeft) {
    // This pane has a view but no routes at all, so the request comes back unanswered and without
    // an error.
    RouteBed bed("ui.pane({\"view\": fn() { return ui.column([]) }})");
    const Asked a = bed.ask("GET", "/");
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.err.empty());
    // Routes given as a list instead of a map hold no patterns to match; the request is not
    // answered.
    RouteBed odd("ui.pane({\"routes\": [fn(r) { return 1 }]})");
    EXPECT_FALSE(odd.ask("GET", "/").ok);
    // Ids count up from 1 and are never reused; no lookup finds a dropped one.
    for (std::uint64_t id = 1; id < 200; ++id) EXPECT_FALSE(find_route_writer(id)) << id;
}

// pane_route_machine gives the name passed to on_machine for the route that would answer, without
// running the handler.
TEST(RouteMatch, TheMemberOfTheRouteThatMatched) {
    RouteBed bed(
        "let f = fn(r) { return 1 }\n"
        "serve_routes({\"/a\": on_machine(\"m-a\", f), \"/b\": on_machine(\"m-b\", f), \"/c\": f,\n"
        "  \"/d\": on_machine(\"\", f), \"/e\": on_machine(nil, f)})");
    Vm& vm = *bed.s.vm;
    EXPECT_EQ(pane_route_machine(vm, bed.pane, "GET", "/a"), "m-a");
    EXPECT_EQ(pane_route_machine(vm, bed.pane, "GET", "/b"), "m-b");
    // Four ways to have no member: a plain function, an empty name, a nil name and a path that
    // matches nothing. All give the same empty string, so a caller cannot tell an unmatched path
    // from a local route by this result.
    for (const char* path : {"/c", "/d", "/e", "/none"}) EXPECT_EQ(pane_route_machine(vm, bed.pane, "GET", path), "");
    // The handler of an on_machine map answers when the request stays here.
    EXPECT_EQ(bed.ask("GET", "/b").answer.body, "1");
}

// Shows the rules of query parsing: the last of repeated names wins, a name without "=" has an
// empty value, the first "=" alone splits a pair, empty pieces between "&" are skipped, and "+"
// and %20 both become a space. In a path, by contrast, "+" stays as it is.
TEST(RouteRequest, QueryTexts) {
    struct Row {
        const char* query;
        const char* json;
    } rows[] = {
        {"a=1&a=2", R"({"a":"2"})"},
        {"a&b=", R"({"a":"","b":""})"},
        {"=x", R"({"":"x"})"},
        {"a=b=c", R"({"a":"b=c"})"},
        {"&&x=1&", R"({"x":"1"})"},
        {"n%20m=a+b%2B", R"({"n m":"a b+"})"},
        {"", "{}"},
    };
    for (const Row& row : rows) {
        // The handler returns the parsed map next to both raw forms, so each row also shows that
        // parsing leaves the received text alone.
        RouteBed bed("serve_routes({\"/q\": fn(r) { return [r.query_params, r.query, r.raw_query] }})");
        const std::string q = row.query;
        // Builds the expected list by hand. For the query a=b=c it becomes
        // [{"a":"b=c"},"a=b=c","a=b=c"]. The query goes in unescaped, so a row must not contain
        // quotes or backslashes.
        std::string want = "[";
        want += row.json;
        for (int i = 0; i < 2; ++i) want.append(",\"").append(q).append("\"");
        want += "]";
        EXPECT_EQ(bed.ask("GET", "/q", q).answer.body, want) << row.query;
    }
}

// The handler returns the names of the request's entries as well as their values, so an entry that
// is added, dropped or moved changes the expected text.
TEST(RouteRequest, TheMapAHandlerGets) {
    RouteBed bed(
        "serve_routes({\"/r\": fn(r) { return {\"keys\": keys(r), \"method\": r.method, \"path\": r.path,\n"
        "  \"headers\": r.headers, \"remote\": r.remote, \"parsed\": r.json, \"same\": r.json == r.body_json,\n"
        "  \"raw\": r.body, \"files\": r.files, \"form\": r.form, \"mp\": r.multipart_error} }})");
    // Two spellings of one header are sent on purpose. Names are lowered, which makes them the
    // same name, and the first value, "1", is the one kept. The method is passed on as received,
    // here in lower case.
    const Asked a = bed.ask("get", "/r", "", "[1, 2.5]", {{"X-A", "1"}, {"x-a", "2"}, {"Host", "h"}});
    ASSERT_TRUE(a.ok) << a.err;
    EXPECT_EQ(a.answer.body,
              R"({"keys":["method","path","query","raw_query","query_params","params","body","json","body_json",)"
              R"("headers","remote","files","form","multipart_error","writer"],"method":"get","path":"/r",)"
              R"("headers":{"x-a":"1","host":"h"},"remote":"127.0.0.1","parsed":[1,2.5],"same":true,)"
              R"("raw":"[1, 2.5]","files":{},"form":{},"mp":""})");
    // A body that is not JSON, and an empty one, give nil.
    for (const char* body : {"{", ""}) {
        const Asked b = bed.ask("POST", "/r", "", body);
        // The test looks just for the null value, as the rest of the body differs with the text
        // that was sent.
        EXPECT_NE(b.answer.body.find("\"parsed\":null"), std::string::npos) << body;
    }
}

TEST(RouteRequest, JsonBodyNumbersAndWhatIsJson) {
    // The body's value as str and type, or "nil"; and whether json_parse
    // reads the same body.
    RouteBed bed(
        "serve_routes({\"/j\": fn(r) { return str(r.json) + \" \" + type(r.json) + \" \" +\n"
        "  str(!is_err(pcall(json_parse, r.body))) }})");
    // `want` holds three words: the value as text, its type, and whether json_parse accepted the
    // body. A value's size and wholeness decide the type, not its spelling: 1e3 and 1.0 become the
    // ints 1000 and 1, while 2.5e-3 stays a real. 9223372036854775807 is the last whole number
    // that fits; one more turns it into a real.
    struct Row {
        const char* body;
        const char* want;
    } rows[] = {
        {"1234567890123456789", "1234567890123456789 int true"},
        {"9223372036854775807", "9223372036854775807 int true"},
        {"-9223372036854775808", "-9223372036854775808 int true"},
        {"4611686018427387905", "4611686018427387905 int true"},
        // Past 64 bits: reals, also the one whose double is -2^63.
        {"9223372036854775808", "9.223372036854776e+18 real true"},
        {"-9223372036854775809", "-9.223372036854776e+18 real true"},
        {"12345678901234567890", "1.2345678901234567e+19 real true"},
        {"1.5", "1.5 real true"},
        {"0.1", "0.1 real true"},
        {"-0", "0 int true"},
        {"1.0", "1 int true"},
        {"1e3", "1000 int true"},
        {"2.5e-3", "0.0025 real true"},
        {"1e400", "inf real true"},
        {"-1e400", "-inf real true"},
        {"{", "nil nil false"},
        {"[1,]", "nil nil false"},
        {"01", "nil nil false"},
        {"1 2", "nil nil false"},
    };
    for (const Row& row : rows) {
        const Asked a = bed.ask("POST", "/j", "", row.body);
        // Also required for bodies that are not JSON: they give nil to the handler and do not fail
        // the request.
        ASSERT_TRUE(a.ok) << row.body << ": " << a.err;
        EXPECT_EQ(a.answer.body, row.want) << row.body;
    }
    // Nesting json_parse reads is read here too.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    // If the nesting were refused, r.json would be nil and the answer would start with "ni"; "[["
    // shows that the nested list was read.
    EXPECT_EQ(bed.ask("POST", "/j", "", deep).answer.body.substr(0, 2), "[[") << "100 deep";
}

TEST(RouteRequest, MultipartBodies) {
    // The handler reads r.files.f without checking that it exists, so it works just for bodies
    // that carry a file named f.
    RouteBed bed("serve_routes({\"/up\": fn(r) { return [r.form, r.files.f.filename, r.files.f.size,\n"
                 "  r.multipart_error] }})");
    // The CR LF in front of a boundary line belongs to the boundary and not to the content, which
    // is why the file "hello" has size 5 and not 7. The closing boundary carries two more dashes.
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"who\"\r\n\r\nbob\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\n"
        "hello\r\n--XyZ--\r\n";
    // The media type is written in mixed case, which must be recognised all the same; the boundary
    // has to match the body's letter for letter.
    const Asked a = bed.ask("POST", "/up", "", body, {{"Content-Type", "Multipart/Form-Data; boundary=XyZ"}});
    ASSERT_TRUE(a.ok) << a.err;
    // The empty last entry means that the body was read without a complaint.
    EXPECT_EQ(a.answer.body, R"([{"who":"bob"},"a.txt",5,""])");
    // A broken body keeps its bytes and says why in multipart_error.
    const Asked b = bed.ask("POST", "/up", "", "junk", {{"content-type", "multipart/form-data; boundary=XyZ"}});
    EXPECT_FALSE(b.ok);  // r.files.f is nil: the handler's own fault
    // The same broken body, with a handler that reads just the message. It answers normally, so a
    // malformed body alone does not fail the request.
    RouteBed err_bed("serve_routes({\"/up\": fn(r) { return r.multipart_error != \"\" }})");
    EXPECT_EQ(err_bed.ask("POST", "/up", "", "junk", {{"content-type", "multipart/form-data; boundary=XyZ"}})
                  .answer.body,
              "true");
}

// Each row is a handler's return value as source text, with the status, type, body and headers it
// must turn into.
TEST(RouteResponse, WhatAHandlerReturns) {
    // A map supplies its "body" if it has one, otherwise its "json", otherwise itself as JSON. A
    // status of 99 or 600, or the real 404.0, is not taken as a status and leaves 200; {"status":
    // 99} is then sent as plain data. Headers that are not a map are ignored. Text defaults to
    // text/plain, bytes to application/octet-stream and maps to JSON.
    struct Row {
        const char* result;
        std::int32_t status;
        const char* type;
        const char* body;
        const char* headers;  // name=value;...
    } rows[] = {
        {"\"hi\"", 200, "text/plain; charset=utf-8", "hi", ""},
        {"bytes(\"ab\")", 200, "application/octet-stream", "ab", ""},
        {"nil", 200, "application/json; charset=utf-8", "null", ""},
        {"[1, \"a\"]", 200, "application/json; charset=utf-8", "[1,\"a\"]", ""},
        {"{\"status\": 404.0, \"body\": \"x\"}", 200, "application/json; charset=utf-8", "x", ""},
        {"{\"status\": 99}", 200, "application/json; charset=utf-8", "{\"status\":99}", ""},
        {"{\"status\": 600, \"json\": 1}", 200, "application/json; charset=utf-8", "1", ""},
        {"{\"status\": 201, \"json\": [1]}", 201, "application/json; charset=utf-8", "[1]", ""},
        {"{\"status\": 404, \"body\": bytes(\"z\"), \"content_type\": \"image/x\"}", 404, "image/x", "z", ""},
        {"{\"body\": 5}", 200, "application/json; charset=utf-8", "5", ""},
        {"{\"headers\": {\"X-A\": 1, \"X-B\": \"b\"}, \"body\": \"\"}", 200, "application/json; charset=utf-8", "",
         "X-A=1;X-B=b;"},
        {"{\"headers\": 5, \"body\": \"x\"}", 200, "application/json; charset=utf-8", "x", ""},
        // CR and LF from request data must not split a header line.
        {"{\"content_type\": \"text/csv\\r\\nX-Evil: 1\", \"headers\": {\"Loc\\nation\": \"/a\\r\\nSet-Cookie: e=1\"},"
         " \"body\": \"\"}",
         200, "text/csvX-Evil: 1", "", "Location=/aSet-Cookie: e=1;"},
    };
    for (const Row& row : rows) {
        // The row's source is placed straight into a small program, so each row gets a new pane
        // and nothing carries over from the row before.
        RouteBed bed(std::string("serve_routes({\"/r\": fn(r) { return ") + row.result + " }})");
        const Asked a = bed.ask("GET", "/r");
        ASSERT_TRUE(a.ok) << row.result << ": " << a.err;
        // No handler here touches the writer, so the answer must be marked as a plain one.
        EXPECT_FALSE(a.answer.streamed);
        EXPECT_EQ(a.answer.status, row.status) << row.result;
        EXPECT_EQ(a.answer.content_type, row.type) << row.result;
        EXPECT_EQ(a.answer.body, row.body) << row.result;
        // The headers are joined in the order of the answer, which makes order part of the check.
        // The number 1 given for X-A has become the text "1" by then.
        std::string headers;
        for (const auto& [k, v] : a.answer.headers) headers += k + "=" + v + ";";
        EXPECT_EQ(headers, row.headers) << row.result;
    }
}

// Using a key as an instruction does not remove it from the data: the status of the map is
// applied, and the body still shows "status" and "headers" beside "n".
TEST(RouteResponse, AMapWithoutBodyOrJsonIsItsOwnJson) {
    RouteBed bed("serve_routes({\"/r\": fn(r) { return {\"status\": 202, \"headers\": {\"X-A\": 1}, \"n\": 1} }})");
    const Asked a = bed.ask("GET", "/r");
    EXPECT_EQ(a.answer.status, 202);
    EXPECT_EQ(a.answer.body, R"({"status":202,"headers":{"X-A":1},"n":1})");
}

}  // namespace
