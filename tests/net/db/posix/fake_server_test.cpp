// Login and answer paths against a scripted python3 server: the
// caching_sha2 fast path and its refusal, auth switches, a greeting
// without plugin names, multi-result answers and an error after rows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "net/db/db_builtins.h"
#include "script.h"
#include "support/oracle.h"
#include "support/run_process.h"

using namespace ovex::userland::velth;

namespace {

// Runs fake_mysql.py as a child process for one connection. The two sides meet through two
// temporary files: the server writes its port to one and what it received to the other.
class FakeMysql {
public:
    // The mode goes into the shell command unquoted, so it must be a plain word like those in the
    // tables below; the paths are quoted.
    explicit FakeMysql(const std::string& mode) {
        port_file_ = velth_test::temp_path("velth-fake-mysql-port");
        log_file_ = velth_test::temp_path("velth-fake-mysql-log");
        const std::string cmd = "/usr/bin/python3 " +
                                velth_test::sh_quote(std::string(VELTH_SOURCE_DIR) + "/tests/net/db/posix/fake_mysql.py") +
                                " " + mode + " " + velth_test::sh_quote(port_file_) + " " +
                                velth_test::sh_quote(log_file_) + " >/dev/null 2>&1";
        pipe_ = popen(cmd.c_str(), "w");
        // The port file's appearance is the sign that the server is up. The wait ends after 400 *
        // 25 ms = 10 s at the latest, and is skipped if popen failed. An empty text makes atoi
        // give 0, which the first login test checks for.
        for (int i = 0; pipe_ && i < 400 && !std::filesystem::exists(port_file_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        port_ = std::atoi(velth_test::slurp(port_file_).c_str());
    }
    ~FakeMysql() {
        // pclose waits for the child to exit, so a connection still open at this point would hold
        // up the destructor. After log() the pipe is already null.
        if (pipe_) pclose(pipe_);
        std::remove(port_file_.c_str());
        std::remove(log_file_.c_str());
    }
    int port() const { return port_; }
    // Waits for the server to finish its one connection.
    std::string log() {
        // Waiting for the exit first means the log is complete when it is read. Clearing pipe_
        // lets log() be called again, which then just reads the file, and keeps the destructor
        // from closing the pipe twice.
        if (pipe_) pclose(pipe_);
        pipe_ = nullptr;
        return velth_test::slurp(log_file_);
    }

private:
    FILE* pipe_ = nullptr;
    std::string port_file_, log_file_;
    int port_ = 0;
};

// Runs the script in a fresh VM between db_connect and db_close, with the connection in c, and
// returns the printed lines. The VM is gone on return, so a caller can go straight on to
// peer.log(), which waits for the server to finish.
std::vector<std::string> run_against(FakeMysql& peer, const std::string& script,
                                     const std::string& connect = "\"127.0.0.1\", PORT, \"u\", \"pw\"") {
    velth_test::ScriptVm vm;
    register_db_builtins(*vm.vm);
    std::string args = connect;
    // Only the first upper-case PORT is replaced; the lower-case key "port" is not touched. The
    // template must hold the word, since replace throws when find gives npos.
    args.replace(args.find("PORT"), 4, std::to_string(peer.port()));
    auto r = vm.run("let c = db_connect(" + args + ")\n" + script + "\ndb_close(c)\n");
    // An expectation, not an assertion: the lines printed before a script error are still returned
    // for the caller to compare.
    EXPECT_TRUE(r.ok) << r.error;
    return r.lines;
}

}  // namespace

TEST(FakeMysqlLogin, PluginsAndSwitches) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    const struct {
        const char* mode;
        // The text of print(c.ok, c.error): a login that works has an empty error, which leaves
        // the space after "true".
        const char* printed;
        // Lines that must be somewhere in the server's log, in no particular order. The length
        // tells the two answers apart: 32 bytes for caching_sha2_password's SHA-256, 20 for
        // mysql_native_password's SHA-1.
        std::vector<const char*> logged;
    } rows[] = {
        {"sha2_fast", "true ", {"caps 000aa201", "user u", "plugin caching_sha2_password len 32", "first answer right", "quit"}},
        {"sha2_full", "false this account needs caching_sha2_password's full login (TLS or RSA), which velth does not do "
                      "yet; use mysql_native_password for it", {"first answer right"}},
        {"switch_native", "true ", {"first answer right", "switched answer right", "quit"}},
        {"switch_sha2", "true ", {"plugin mysql_native_password len 20", "switched answer right", "quit"}},
        {"switch_unknown", "false the server wants the dialog login, which velth does not speak", {}},
        {"switch_four", "false the login did not finish", {"answer 4"}},
        {"no_plugin_auth", "true ", {"plugin mysql_native_password len 20", "first answer right"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mode);
        FakeMysql peer(r.mode);
        ASSERT_GT(peer.port(), 0);
        const auto out = run_against(peer, "print(c.ok, c.error)");
        // out[0] is read next, so a missing line must end the test first.
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], r.printed);
        const std::string log = peer.log();
        // The newline added to the wanted text stops a match on the start of a longer line, such
        // as "len 20" in "len 200".
        for (const char* line : r.logged) EXPECT_NE(log.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << log;
    }
}

TEST(FakeMysqlAnswers, MoreResultsAreSkippedAndRowsBeforeAnErrorKept) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    {
        // CALL gets more than one result. The first is returned and the others must still be read
        // off the connection, or the next query would take them for its own answer; the echo of
        // "SELECT next" shows that the two sides are in step.
        FakeMysql peer("multi_result");
        const auto out = run_against(peer, "let r = db_query(c, \"CALL p()\")\nprint(r.ok, r.columns, r.rows)\n"
                                           "print(db_query(c, \"SELECT next\").rows)");
        EXPECT_EQ(out, (std::vector<std::string>{"true [\"a\"] [[\"1\"]]", "[[\"SELECT next\"]]"}));
    }
    {
        // The error comes after two rows were sent. The result is then not ok but keeps both rows,
        // as lists and as records, with NULL as nil, and the connection goes on to answer the next
        // query.
        FakeMysql peer("error_after_rows");
        const auto out = run_against(peer, "let r = db_query(c, \"SELECT rows\")\nprint(r.ok, r.error, r.rows)\n"
                                           "print(r.records)\nprint(db_query(c, \"SELECT after\").rows)");
        EXPECT_EQ(out, (std::vector<std::string>{
                           "false Query execution was interrupted (1317) [[\"1\", nil], [\"2\", \"two\"]]",
                           "[{x: \"1\", y: nil}, {x: \"2\", y: \"two\"}]", "[[\"SELECT after\"]]"}));
    }
}

TEST(FakeMysqlLogin, DatabaseNamedAtLogin) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    // "db" wins over "database", and a nil "db" counts as not given. A positional call takes the
    // database as its fifth argument, and the port may be a string. With a database named, the
    // capability flags gain the bit 0x8 (aa201 becomes aa209); without a user the name sent is
    // empty.
    const struct {
        const char* connect;
        const char* logged;
    } rows[] = {
        {"{\"host\": \"127.0.0.1\", \"port\": \"PORT\", \"user\": \"u\", \"password\": \"pw\", \"db\": \"one\", \"database\": \"two\"}",
         "caps 000aa209\nuser u\ndb one\n"},
        {"{\"host\": \"127.0.0.1\", \"port\": PORT, \"user\": \"u\", \"password\": \"pw\", \"db\": nil, \"database\": \"two\"}",
         "caps 000aa209\nuser u\ndb two\n"},
        {"\"127.0.0.1\", PORT, \"u\", \"pw\", \"three\"", "caps 000aa209\nuser u\ndb three\n"},
        {"{\"host\": \"127.0.0.1\", \"port\": PORT, \"password\": \"pw\"}", "caps 000aa201\nuser \n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.connect);
        FakeMysql peer("plain");
        EXPECT_EQ(run_against(peer, "print(c.ok)", r.connect), std::vector<std::string>{"true"});
        // rfind with position 0 tests whether the log starts with the text, so the order of these
        // first lines counts too.
        EXPECT_EQ(peer.log().rfind(r.logged, 0), 0u) << peer.log();
    }
}

// A server that answers the change probe: the query runs only when the
// probe's answer moves, and the timer's period follows "every".
TEST(FakeMysqlAnswers, LiveProbeSparesTheQuery) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    FakeMysql peer("plain");
    // "tables" decides what is probed, whatever the statement names: u is joined but not asked
    // about, and the number 7 is sent as the text '7'. The period of 0.01 s is raised to 50 ms,
    // which is why the counter at 0.05 s keeps pace with it.
    const auto out = run_against(peer, R"vl(
let lv = live(c, "SELECT a FROM t JOIN u", {"every": 0.01, "tables": ["t", 7]})
print(lv.watching, lv.runs, lv.changes, lv.rows)
// A timer of the same period, made after live's, fires after each refresh.
let ticks = 0
let counter = every(0.05, fn() { ticks = ticks + 1 })
while ticks < 3 { wait(0.02) }
cancel(counter)
print(lv.runs, lv.changes)
cancel(lv.timer)
)vl");
    // The first refresh runs the query and counts as a change. By the third tick the probe's
    // answer has not moved, so both counts are still 1.
    EXPECT_EQ(out, (std::vector<std::string>{"zsql changes 1 1 [[\"SELECT a FROM t JOIN u\"]]", "1 1"}));
    const std::string log = peer.log();
    // One unbroken stretch of the log: the probe goes out before the first query, and two further
    // probes follow with no query between them.
    EXPECT_NE(log.find("query SELECT ZSQL_CHANGES('t', '7')\nquery SELECT a FROM t JOIN u\n"
                       "query SELECT ZSQL_CHANGES('t', '7')\nquery SELECT ZSQL_CHANGES('t', '7')\n"),
              std::string::npos)
        << log;
}

TEST(FakeMysqlAnswers, RefusedCommitRollsBackAndABrokenStreamCloses) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    {
        // A refused COMMIT raises an error in the script, but a ROLLBACK is sent first, so the
        // connection is out of the transaction and answers the next statement.
        FakeMysql peer("refuse_commit");
        const auto out = run_against(peer, R"vl(
print(try_call(db_transaction, c, fn() { db_query(c, "INSERT x") }).error)
print(db_query(c, "SELECT still").rows)
)vl");
        EXPECT_EQ(out, (std::vector<std::string>{"db_transaction() failed to commit: Got error during COMMIT (1180)",
                                                 "[[\"SELECT still\"]]"}));
        EXPECT_NE(peer.log().find("query START TRANSACTION\nquery INSERT x\nquery COMMIT\nquery ROLLBACK\n"),
                  std::string::npos)
            << peer.log();
    }
    {
        FakeMysql peer("plain");
        // The connection is lost during "SELECT bye". That raises, unlike a statement the server
        // refuses, and marks the session closed, so the next call is turned away at once. The live
        // result learns of it at its next refresh and keeps the rows it had.
        const auto out = run_against(peer, R"vl(
let lv = live(c, "SELECT 1", {"tables": []})
print(try_call(db_query, c, "SELECT bye").error)
print(try_call(db_query, c, "SELECT 1").error)
while lv.error == "" { wait(0.05) }
print(lv.error, lv.rows)
cancel(lv.timer)
)vl");
        EXPECT_EQ(out, (std::vector<std::string>{"db_query(): the database connection closed",
                                                 "db_query() wants a connection from db_connect() that is still open",
                                                 "the connection is closed [[\"SELECT 1\"]]"}));
    }
}

// db_query's arguments on an open connection: what is parameters, what is options.
TEST(FakeMysqlAnswers, QueryArgumentsAndOptions) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    FakeMysql peer("plain");
    // A map as the third and last argument is taken as options. Once a fourth argument is given,
    // even nil, the third must be a list or nil, which is why {} followed by nil is refused. The
    // server echoes each statement in the column "echo", so the rows show the text sent: [5] turns
    // "SELECT ?" into "SELECT 5", while nil leaves the "?" alone.
    const auto out = run_against(peer, R"vl(
let a = db_query(c, "SELECT ?", nil, {"rows": false})
print(a.rows, a.records)
let b = db_query(c, "SELECT 1", {"records": false})
print(b.rows, b.records)
print(db_query(c, "SELECT ?", [5]).rows)
print(try_call(db_query, c, "SELECT 1", {}, nil).error)
print(try_call(db_query, c, "SELECT 1", 5).error)
print(try_call(db_query, c, "SELECT 1", nil, [1]).error)
print(try_call(db_query, c, "SELECT 1", {"rows": true, "limit": 5}).error)
print(try_call(db_query, c, "SELECT ?, ?", [1]).error)
print(try_call(db_query, c, 7).error)
)vl");
    EXPECT_EQ(out, (std::vector<std::string>{
                       "[] [{echo: \"SELECT ?\"}]",
                       "[[\"SELECT 1\"]] []",
                       "[[\"SELECT 5\"]]",
                       "db_query() wants its parameters as a list, got a map",
                       "db_query() wants its parameters as a list, got a int",
                       "db_query() wants its options as a map, got a list",
                       "db_query(): unknown option \"limit\" (rows, records, decimals, typed)",
                       "db_query(): the query has more ? than the 1 parameter(s) given",
                       "db_query() wants a string, got a int",
                   }));
}

// An auth switch needs the password again during the login; after it the
// session holds no copy.
TEST(FakeMysqlLogin, PasswordIsNotKeptAfterTheLogin) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    FakeMysql peer("switch_native");
    // The VM is set up by hand, since run_against closes the connection and drops the VM before
    // the session could be looked at.
    velth_test::ScriptVm vm;
    register_db_builtins(*vm.vm);
    auto r = vm.run("let c = db_connect(\"127.0.0.1\", " + std::to_string(peer.port()) + ", \"u\", \"pw\")\nprint(c.ok)\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "true\n");
    auto session = session_from_value(*vm.vm->get_global("c"));
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->password.empty());
    // The connection must end before peer.log(), which waits for the server to exit.
    session->close();
    EXPECT_NE(peer.log().find("switched answer right\n"), std::string::npos);
}

// A hostile server cannot hold db_query past its read time-out, nor make it
// keep what it announces: a column count past what a result can have is
// refused at once, and the time-out covers the whole answer up to its rows.
// The rows are what was asked for: a long result is not cut off.
TEST(FakeMysqlAnswers, HostileAnswersEndWithinTheReadTimeOut) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    const std::string connect = "{host: \"127.0.0.1\", port: PORT, user: \"u\", password: \"pw\", read_timeout_ms: 1000}";
    struct Case {
        const char* sql;
        const char* error;
    };
    const Case cases[] = {
        {"SELECT huge", "db_query(): the server announced 1099511627776 columns; a result has at most 4096"},
        {"SELECT slow", "db_query(): the server did not finish its answer within the read time-out (1000 ms)"},
    };
    for (const Case& k : cases) {
        FakeMysql peer("hostile");
        // The clock starts once the server is up, so Python's start is not counted; the login is.
        // The bound of 3 s leaves 2 s above the time-out of 1 s.
        const auto start = std::chrono::steady_clock::now();
        const auto out = run_against(peer, "print(try_call(db_query, c, \"" + std::string(k.sql) + "\").error)", connect);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(out, (std::vector<std::string>{k.error})) << k.sql;
        EXPECT_LT(took, 3.0) << k.sql;
    }
    {
        // The time-out covers the answer up to its rows and then each row by itself, so three slow
        // rows may take longer than 1 s together.
        FakeMysql peer("hostile");
        const auto out = run_against(peer, "print(len(db_query(c, \"SELECT slow rows\").rows))", connect);
        EXPECT_EQ(out, (std::vector<std::string>{"3"})) << "rows each inside the time-out, all past it";
    }
    // The most columns a result may have still come whole.
    FakeMysql peer("hostile");
    // The limit of 4096 is itself allowed. Names count from c0, so the last column is c4095, and
    // the record must hold it under that name.
    const auto out = run_against(peer, R"vl(
let r = db_query(c, "SELECT most")
print(len(r.columns), r.columns[4095], len(r.rows[0]), r.records[0]["c4095"])
)vl", connect);
    EXPECT_EQ(out, (std::vector<std::string>{"4096 c4095 4096 v"}));
}
