// A program's routes served by `velth serve` on loopback, asked by curl and
// by python3's http.client: matching, request maps, answers, the writer's
// streamed answers, middleware, and a routes-only pane's 404.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <system_error>
#include <thread>

#include "support/own_process.h"
#include "support/run_process.h"

namespace {

namespace fs = std::filesystem;

// The tool built beside this test executable, or "" when there is none.
std::string velth_exe() {
    // The error-code overloads are used so that a failed lookup gives "" instead of throwing; the
    // tests take "" as a reason to skip.
    std::error_code ec;
    // On Linux this link names the running executable, so the result depends neither on the
    // working directory nor on how the test was started.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    // Two steps up from the executable: /b/tests/run gives /b/tests, then /b, so the tool is
    // looked for at /b/velth.
    const fs::path exe = self.parent_path().parent_path() / "velth";
    return fs::exists(exe, ec) ? exe.string() : "";
}

// `velth serve app.vl --local --port 0` in a folder, for as long as this lives.
struct Served {
    // `dir` is where out.txt, err.txt and pid are written. `port` stays empty when no address was
    // announced in time, so a test must check it before building a URL.
    std::string dir, port;
    velth_test::OwnProcess server;
    // Blocks until the server has announced its address, or for about ten seconds at most (200
    // turns of 50 ms). Running out of time is not reported here; it shows as an empty `port`.
    Served(const std::string& exe, const std::string& folder) : dir(folder) {
        // The server goes to the background inside the subshell, so this call can return while it
        // runs, and $! is its process id. Its output goes to files because the loop below reads
        // the address from out.txt and the tests read err.txt. Port 0 lets the system choose a
        // free port, so runs side by side do not collide.
        velth_test::run_shell("cd " + velth_test::sh_quote(dir) + " && (" + velth_test::sh_quote(exe) +
                              " serve app.vl --local --port 0 > out.txt 2> err.txt & echo $! > pid)");
        // The subshell itself runs in the foreground, so its echo has ended and the pid file is
        // written by the time it is read here.
        server = velth_test::OwnProcess::from_pid_file(dir + "/pid");
        std::string announced;
        for (int i = 0; i < 200 && port.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            announced = velth_test::slurp(dir + "/out.txt");
            std::smatch m;
            if (std::regex_search(announced, m, std::regex("127\\.0\\.0\\.1:([0-9]+)/"))) port = m[1].str();
        }
    }
    // Ends the background process, which would otherwise outlive the test, also when an ASSERT
    // returns early.
    ~Served() { server.end(); }
};

// A scratch folder, removed with everything in it.
struct Scratch {
    std::string dir;
    // This overload throws when the folder cannot be made, so a test does not go on without one.
    explicit Scratch(const std::string& stem) : dir(velth_test::temp_path(stem)) { fs::create_directories(dir); }
    ~Scratch() {
        // Removal reports into `ec`, which is ignored: a destructor must not throw, and a leftover
        // folder is no reason to fail a test.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Binary mode keeps the bytes as given, which matters where a test counts them. The stream is
// flushed and closed on return, so a process started afterwards sees the full text.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Handlers made by `ok` answer their own tag, so the body shows which pattern won. /events writes
// one event, then sleeps in short steps until the flag file exists, giving up after 2000 steps so
// that a lost client cannot hold it for good. /split and /nf put text from the query into headers,
// and /numbers sets r.json beside json_parse of the same body.
const char* kApp = R"VL(let ok = fn(tag) { return fn(r) { return {"h": tag, "p": r.params} } }
serve_routes({
  "/items/:id": ok("any"),
  "GET /items/:id": ok("get"),
  "/items/*": ok("rest"),
  "post /x": ok("post"),
  "/files/*": ok("files"),
  "/q": fn(r) { return r.query_params },
  "/echo": fn(r) {
    let files = {}
    for name in keys(r.files) {
      let f = r.files[name]
      files[name] = [f.filename, f.type, f.size, str(f.data)]
    }
    return {"parsed": r.json, "form": r.form, "files": files, "mp": r.multipart_error}
  },
  "/real": fn(r) { return {"status": 404.0, "n": 1} },
  "/numbers": fn(r) {
    if r.json == nil {
      return "not JSON\n"
    }
    let exact = json_parse(r.body)
    let lines = []
    for k in keys(r.json) {
      push(lines, k + " " + str(r.json[k]) + " " + type(r.json[k]) + ", " + str(exact[k]) + " " + type(exact[k]))
    }
    return join(lines, "\n") + "\n"
  },
  "/made": fn(r) { return {"status": 201, "content_type": "text/csv", "headers": {"X-A": "1"}, "body": "a,b"} },
  "/split": fn(r) { return {"headers": {"Location": r.query_params.to}, "content_type": r.query_params.ct, "body": "moved"} },
  "/events": fn(r, w) {
    w.event("tick", 1)
    let waited = 0
    while !file_exists(r.query_params.flag) and waited < 2000 {
      sleep(10)
      waited = waited + 1
    }
    w.write_sse({"id": 2, "data": "two\nlines"})
    return nil
  },
  "/ab": fn(r, w) {
    w.write("a")
    w.write("b")
    return 5
  },
  "/nf": fn(r, w) {
    w.status(404)
    w.header("X-Note", r.query_params.note)
    w.write("gone")
    return nil
  },
})
)VL";

// `ask` opens a new connection for each request, and `show` prints one line per answer; a body
// that ends in a newline therefore leaves a blank line after it. The queries are checked against
// Python's own parse_qsl, where turning the pairs into a dict keeps the last of repeated names,
// and a query is printed just when the two differ.
const char* kClient = R"PY(
import http.client, json, sys, os, time, urllib.parse
port, flag = int(sys.argv[1]), sys.argv[2]
def ask(method, path, body=None, headers={}):
    c = http.client.HTTPConnection('127.0.0.1', port, timeout=30)
    c.request(method, path, body=body, headers=headers)
    r = c.getresponse()
    data = r.read()
    c.close()
    return r, data
def show(method, path, body=None, headers={}):
    r, data = ask(method, path, body, headers)
    print(method, path, r.status, r.getheader('Content-Type'), data.decode())
show('GET', '/items/42')
show('PUT', '/items/42')
show('GET', '/items/42/more')
show('POST', '/x')
show('GET', '/x')
for p in ('/files', '/files/', '/files/a/b%20c'):
    show('GET', p)
queries = ['a=1&a=2', 'a&b=', '=x', 'a=b=c', 'x=%20+y&y=a%2Bb', 'k%3D=v%26w', '&&z=1&', 'e=%E2%82%AC',
           'bad=%zz%4', 'k=1&K=2&k=3']
same = 0
for q in queries:
    r, data = ask('GET', '/q?' + q)
    want = dict(urllib.parse.parse_qsl(q, keep_blank_values=True))
    got = json.loads(data)
    if got == want: same += 1
    else: print('query', q, got, want)
print('queries', same, len(queries))
show('POST', '/echo', b'{"a": [1, 2.5, null, true]}', {'Content-Type': 'application/json'})
show('GET', '/real')
for body in (b'{"a": 1234567890123456789, "b": 9223372036854775807, "c": -9223372036854775808, "d": 1.5, '
             b'"e": 12345678901234567890, "f": 4611686018427387905, "g": 1.0}',
             b'{"n": 1e400, "m": -1e400, "z": 1e-400}'):
    show('POST', '/numbers', body)
r, data = ask('GET', '/made')
print('made', r.status, r.getheader('Content-Type'), r.getheader('X-A'), data.decode())
r, data = ask('GET', '/split?to=' + urllib.parse.quote('/a\r\nSet-Cookie: evil=1') + '&ct=' + urllib.parse.quote('text/x\r\n\r\nbody'))
print('split', r.status, r.getheader('Location'), r.getheader('Set-Cookie'), r.getheader('Content-Type'), data.decode())
show('GET', '/ab')
r, data = ask('GET', '/nf?note=' + urllib.parse.quote('n\r\nSet-Cookie: evil=1'))
print('nf', r.status, r.getheader('X-Note'), r.getheader('Set-Cookie'), data.decode())
show('GET', '/none')
# Each event block arrives as it is written: the second is written only
# after this client has read the first and made the flag file.
c = http.client.HTTPConnection('127.0.0.1', port, timeout=30)
c.request('GET', '/events?flag=' + urllib.parse.quote(flag))
r = c.getresponse()
print('events', r.status, r.getheader('Content-Type'), r.getheader('Cache-Control'), r.getheader('X-Accel-Buffering'))
first = b''
while not first.endswith(b'\n\n'):
    first += r.fp.readline()
print('first', repr(first.decode()))
open(flag, 'w').close()
print('rest', repr(r.read().decode()))
)PY";

// The Python client prints what it received and the test compares that text as a whole; curl then
// covers uploads and the raw header lines.
TEST(RoutesServed, CurlAndHttpClientAgainstVelthServe) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    VELTH_REQUIRE_ORACLE("curl --version");
    const std::string exe = velth_exe();
    if (exe.empty()) GTEST_SKIP() << "needs the velth tool built beside the tests";
    // Declared before `served`, so it is destroyed after it: the server has been ended before its
    // folder is removed.
    const Scratch scratch("velth-routes");
    const std::string& dir = scratch.dir;
    write_file(dir + "/app.vl", kApp);
    write_file(dir + "/client.py", kClient);
    write_file(dir + "/up.txt", "hello upload\n");
    Served served(exe, dir);
    // Without a port there is nothing to ask, so the test stops here and shows what the server
    // wrote to its error file.
    ASSERT_FALSE(served.port.empty()) << velth_test::slurp(dir + "/err.txt");
    const std::string url = "http://127.0.0.1:" + served.port;

    // The flag file must not exist yet. The client makes it between the two events, and with the
    // file already there the second event would come without waiting for the client.
    const auto py = velth_test::run_shell("python3 " + velth_test::sh_quote(dir + "/client.py") + " " + served.port +
                                          " " + velth_test::sh_quote(dir + "/flag"));
    // Not an ASSERT, so that after a client failure the comparison below still shows how far it
    // got.
    EXPECT_EQ(py.status, 0) << py.err;
    const char* json = "application/json; charset=utf-8";
    // The empty string in front makes each + a string addition; two char pointers cannot be added.
    // A line that ends in two newlines has a body with its own newline plus the one from print. In
    // the split and nf lines CR and LF are dropped and the rest is joined, so "/a", CR, LF,
    // "Set-Cookie: evil=1" arrives as one Location value, and None shows that no Set-Cookie header
    // came of it.
    const std::string want = std::string() +
        "GET /items/42 200 " + json + " {\"h\":\"get\",\"p\":{\"id\":\"42\"}}\n"
        "PUT /items/42 200 " + json + " {\"h\":\"any\",\"p\":{\"id\":\"42\"}}\n"
        "GET /items/42/more 200 " + json + " {\"h\":\"rest\",\"p\":{\"*\":\"42/more\"}}\n"
        "POST /x 200 " + json + " {\"h\":\"post\",\"p\":{}}\n"
        "GET /x 404 text/plain; charset=utf-8 no such route\n\n"
        "GET /files 200 " + json + " {\"h\":\"files\",\"p\":{\"*\":\"\"}}\n"
        "GET /files/ 200 " + json + " {\"h\":\"files\",\"p\":{\"*\":\"\"}}\n"
        "GET /files/a/b%20c 200 " + json + " {\"h\":\"files\",\"p\":{\"*\":\"a/b c\"}}\n"
        "queries 10 10\n"
        "POST /echo 200 " + json + " {\"parsed\":{\"a\":[1,2.5,null,true]},\"form\":{},\"files\":{},\"mp\":\"\"}\n"
        "GET /real 200 " + json + " {\"status\":404.0,\"n\":1}\n"
        // Whole numbers that fit in 64 bits are exact ints; the rest are
        // reals as a double holds them, where json_parse keeps decimals.
        "POST /numbers 200 text/plain; charset=utf-8 a 1234567890123456789 int, 1234567890123456789 int\n"
        "b 9223372036854775807 int, 9223372036854775807 int\n"
        "c -9223372036854775808 int, -9223372036854775808 int\n"
        "d 1.5 real, 1.5 decimal\n"
        "e 1.2345678901234567e+19 real, 12345678901234567890 decimal\n"
        "f 4611686018427387905 int, 4611686018427387905 int\n"
        "g 1 int, 1.0 decimal\n\n"
        // A number past a double's range is JSON to both readers.
        "POST /numbers 200 text/plain; charset=utf-8 n inf real, inf real\n"
        "m -inf real, -inf real\n"
        "z 0 int, 0.0 real\n\n"
        "made 201 text/csv 1 a,b\n"
        "split 200 /aSet-Cookie: evil=1 None text/xbody moved\n"
        "GET /ab 200 text/plain; charset=utf-8 ab\n"
        "nf 404 nSet-Cookie: evil=1 None gone\n"
        "GET /none 404 text/plain; charset=utf-8 no such route\n\n"
        "events 200 text/event-stream; charset=utf-8 no-cache no\n"
        "first 'event: tick\\ndata: 1\\n\\n'\n"
        "rest 'id: 2\\ndata: two\\ndata: lines\\n\\n'\n";
    // One comparison of the whole output also catches lines that are missing, extra or out of
    // order.
    EXPECT_EQ(py.out, want);

    // A multipart form from curl -F reaches form and files.
    const auto form = velth_test::run_shell("curl -s -F who=bob -F " +
                                            velth_test::sh_quote("f=@" + dir + "/up.txt;type=text/plain") + " " + url +
                                            "/echo");
    // The size 13 is the twelve characters of "hello upload" and the newline, so nothing was
    // trimmed. "parsed" is null because a multipart body is not JSON.
    EXPECT_EQ(form.out,
              "{\"parsed\":null,\"form\":{\"who\":\"bob\"},\"files\":{\"f\":[\"up.txt\",\"text/plain\",13,"
              "\"hello upload\\n\"]},\"mp\":\"\"}");
    // curl -N sees the event stream's head.
    write_file(dir + "/flag", "");
    // With the flag in place the handler finds it at once and the request ends by itself. -D -
    // prints the headers to standard output and -o /dev/null drops the body, so head.out holds
    // header lines alone.
    const auto head = velth_test::run_shell("curl -s -N -D - -o /dev/null " + url + "/events?flag=" + dir + "/flag");
    // Including the CR LF in the search pins the end of the value, so a longer value would not
    // pass. The order of the headers is left open.
    EXPECT_NE(head.out.find("Content-Type: text/event-stream; charset=utf-8\r\n"), std::string::npos) << head.out;
    EXPECT_NE(head.out.find("Cache-Control: no-cache\r\n"), std::string::npos) << head.out;
    EXPECT_NE(head.out.find("X-Accel-Buffering: no\r\n"), std::string::npos) << head.out;
}

// A program whose routes run on its own machine: a writer kept past its
// request, and middleware in front of the handlers.
const char* kLocalApp = R"VL(let kept = [nil]
let guard = fn(req, next) {
  if req.path == "/guarded" {
    return {"status": 401, "body": "no"}
  }
  return next(nil)
}
let twice = fn(req, next) {
  if req.path != "/count" {
    return next(nil)
  }
  next(nil)
  return next(nil)
}
let calls = [0]
serve_routes({
  "/keep": fn(r, w) {
    kept[0] = w
    return w.write("now")
  },
  "/late": fn(r) { return {"late": kept[0].write("late"), "closed": kept[0].is_closed()} },
  "/guarded": fn(r) { return "never" },
  "/count": fn(r) {
    calls[0] = calls[0] + 1
    return calls[0]
  },
}, {"workers": false, "middleware": [guard, twice]})
)VL";

// The requests build on each other: /late needs the writer that /keep stored, and the second
// /count needs the counter left by the first. That works because "workers" is false, so the
// handlers share the program's own variables.
TEST(RoutesServed, KeptWritersAndMiddlewareOnTheProgramsMachine) {
    VELTH_REQUIRE_ORACLE("curl --version");
    const std::string exe = velth_exe();
    if (exe.empty()) GTEST_SKIP() << "needs the velth tool built beside the tests";
    const Scratch scratch("velth-routes-local");
    const std::string& dir = scratch.dir;
    write_file(dir + "/app.vl", kLocalApp);
    Served served(exe, dir);
    ASSERT_FALSE(served.port.empty()) << velth_test::slurp(dir + "/err.txt");
    const std::string url = "http://127.0.0.1:" + served.port;
    // curl appends a space and the status to the body, so one string checks both: "now 200" is the
    // body "now" with status 200.
    auto get = [&](const std::string& path) {
        return velth_test::run_shell("curl -s -w ' %{http_code}' " + url + path).out;
    };
    EXPECT_EQ(get("/keep"), "now 200");
    // The request that owned the writer has ended, so the late write returns false and the writer
    // calls itself closed, while /late itself is answered normally.
    EXPECT_EQ(get("/late"), "{\"late\":false,\"closed\":true} 200");
    // `guard` returns its own answer without calling next, so the handler's "never" does not
    // appear.
    EXPECT_EQ(get("/guarded"), "no 401");
    // The second next() runs the handler again.
    EXPECT_EQ(get("/count"), "2 200");
    // The counter lives on between requests: the first request took it from 0 to 2, and this one
    // takes it through 3 to 4.
    EXPECT_EQ(get("/count"), "4 200");
}

// A thing watch on the server's watcher thread: the program's own
// db_connect and db_query stand in for the database and write down the
// statements they are sent.
const char* kWatchApp = R"VL(let db_connect = fn(settings) { return {"ok": true, "settings": settings} }
let db_query = fn(conn, text) {
  if !file_exists("first.txt") {
    write_file("first.txt", text)
  } else if !file_exists("second.txt") {
    write_file("second.txt", text)
  }
  sleep(20)
  return {"ok": true, "records": [{"clock": 5}]}
}
ui.pane({"view": fn() { return ui.column([ui.text("orders")]) }, "watch": {"thing": "Order_2", "db": {"host": "db"}}})
)VL";

// The program's db_query saves the first two statements it is given, one per file, and answers
// each with a record whose clock is 5. The files thus show what the watcher asked first and what
// it asked after an answer.
TEST(RoutesServed, AThingWatchAsksWithTheProgramsDatabaseFunctions) {
    VELTH_REQUIRE_ORACLE("curl --version");
    const std::string exe = velth_exe();
    if (exe.empty()) GTEST_SKIP() << "needs the velth tool built beside the tests";
    const Scratch scratch("velth-routes-watch");
    const std::string& dir = scratch.dir;
    write_file(dir + "/app.vl", kWatchApp);
    Served served(exe, dir);
    ASSERT_FALSE(served.port.empty()) << velth_test::slurp(dir + "/err.txt");
    // The first page starts the session, and with it the watcher.
    EXPECT_EQ(velth_test::run_shell("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + served.port + "/").out,
              "200");
    // Waits up to about 20 seconds (400 turns of 50 ms). Waiting for the second file is enough,
    // since db_query writes it only once the first exists.
    for (int i = 0; i < 400 && !fs::exists(dir + "/second.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Nothing has been seen yet, so the first statement asks from clock 0.
    EXPECT_EQ(velth_test::slurp(dir + "/first.txt"), "WAIT THING Order_2 SINCE 0 TIMEOUT 10");
    // The clock 5 from the first answer has become the new starting point; a watcher that forgot
    // it would ask SINCE 0 again.
    EXPECT_EQ(velth_test::slurp(dir + "/second.txt"), "WAIT THING Order_2 SINCE 5 TIMEOUT 10");
    // An empty error file shows that the server reported nothing while it watched.
    EXPECT_EQ(velth_test::slurp(dir + "/err.txt"), "");
}

}  // namespace
