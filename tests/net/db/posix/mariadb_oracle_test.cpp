// The database builtins against a private mariadb server, tried as a new
// user would: login, rows and their values, errors that leave the
// connection usable, text that must come back unchanged, transactions as
// the server's general log records them, large values and live results.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <random>

#include "mariadb_server.h"
#include "net/db/db_builtins.h"
#include "net/peer.h"
#include "net/ssh/posix/ssh_home.h"
#include "net/ssh/posix/sshd_peer.h"
#include "script.h"

using namespace ovex::userland::velth;
using velth_test::MariaDb;

namespace {

// A script VM with the database builtins. Globals live as long as the VM, so a test can build a
// value in one script and use it in the next.
struct DbVm : velth_test::ScriptVm {
    DbVm() { register_db_builtins(*vm); }
    // Opens a new connection for each call and binds it to c, then runs the script. A login that
    // fails shows up as a "connect:" line in the output and does not stop the script. To go on
    // with the c of an earlier call, use run() instead.
    std::vector<std::string> lines(MariaDb& db, const std::string& script) {
        auto r = run("let c = " + db.connect_call() + "\nif !c.ok { print(\"connect: \" + c.error) }\n" + script);
        EXPECT_TRUE(r.ok) << r.error;
        return r.lines;
    }
};

// One string for the whole output lets a single comparison check the number, order and text of the
// lines, and a failure shows them all.
std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

}  // namespace

TEST(MariaDbOracle, RowsValuesErrorsAndLogins) {
    VELTH_REQUIRE_MARIADB();
    DbVm vm;
    const auto out = vm.lines(*db, R"vl(
print(c.server_version != "")
db_query(c, "CREATE TABLE v (id INT AUTO_INCREMENT PRIMARY KEY, n BIGINT, u BIGINT UNSIGNED, d DECIMAL(10,2), f DOUBLE, s VARCHAR(20), z VARCHAR(5))")
let ins = db_query(c, "INSERT INTO v (n, u, d, f, s, z) VALUES (?, ?, ?, ?, ?, ?)", [-42, "18446744073709551615", "12.50", 1e3, "text", ""])
print(ins.ok, ins.columns, ins.rows, ins.affected_rows, ins.last_insert_id)
db_query(c, "INSERT INTO v (n) VALUES (NULL)")
let plain = db_query(c, "SELECT n, u, d, f, s, z FROM v ORDER BY id")
print(plain.columns, plain.rows)
let typed = db_query(c, "SELECT n, u, d, f, s, z FROM v ORDER BY id", nil, {"typed": true, "decimals": true})
print(typed.rows)
print(type(typed.rows[0][0]), type(typed.rows[0][1]), type(typed.rows[0][2]), str(typed.rows[0][2]), type(typed.rows[0][3]))
let dec = db_query(c, "SELECT d, f FROM v LIMIT 1", {"decimals": true, "rows": false})
print(dec.rows, type(dec.records[0].d), type(dec.records[0].f))
let bad = db_query(c, "SELECT * FROM no_such_table")
print(bad.ok, bad.error)
print(db_query(c, "SELECT 1 AS one").records)
print(db_tables(c))
db_close(c)
print(try_call(db_query, c, "SELECT 1").error)
db_close(c)
)vl");
    // Without options, values come back as text and NULL as nil. With "typed" a BIGINT becomes an
    // int, but 18446744073709551615 does not fit a signed 64-bit int and stays a string.
    // "decimals" keeps 12.50 with its two places, and without "typed" it leaves the DOUBLE as
    // text. The missing table gives a result with ok false, and the next query works. Closing
    // twice is allowed; a query after the close raises.
    EXPECT_EQ(joined(out), "true\n"
                           "true [] [] 1 1\n"
                           "[\"n\", \"u\", \"d\", \"f\", \"s\", \"z\"] [[\"-42\", \"18446744073709551615\", \"12.50\", \"1000\", "
                           "\"text\", \"\"], [nil, nil, nil, nil, nil, nil]]\n"
                           "[[-42, \"18446744073709551615\", 12.50, 1000.0, \"text\", \"\"], [nil, nil, nil, nil, nil, nil]]\n"
                           "int string decimal 12.50 real\n"
                           "[] decimal string\n"
                           "false Table 't.no_such_table' doesn't exist (1146)\n"
                           "[{one: \"1\"}]\n"
                           "[\"v\"]\n"
                           "db_query() wants a connection from db_connect() that is still open\n");

    // Logins that fail are maps, not script errors; a nil user is no user at all.
    const auto fails = vm.lines(*db, "print(db_connect(\"127.0.0.1\", " + db->port_text() +
                                         ", \"velth\", \"wrong\").error)\n"
                                         "print(db_connect(\"127.0.0.1\", " + db->port_text() + ", nil, nil).error)\n"
                                         "let m = db_connect(\"127.0.0.1\", 1, \"u\", \"p\")\nprint(m.ok, m.error)\n"
                                         "print(try_call(db_query, m, \"SELECT 1\").error)\n");
    // Also shows that the connection made by lines() itself printed no "connect:" line.
    ASSERT_EQ(fails.size(), 4u);
    // The server puts the client's host after the "@", which differs between machines, so only the
    // part before it is compared.
    EXPECT_NE(fails[0].find("Access denied for user 'velth'@"), std::string::npos) << fails[0];
    EXPECT_NE(fails[0].find("(1045)"), std::string::npos);
    EXPECT_NE(fails[1].find("Access denied for user ''@"), std::string::npos) << fails[1];
    // The reason after the last colon comes from the system, so only the start is fixed.
    EXPECT_EQ(fails[2].rfind("false cannot connect to 127.0.0.1:1: ", 0), 0u) << fails[2];
    EXPECT_EQ(fails[3], "db_query() wants a connection from db_connect() that is still open");
}

// Random text with every byte the escaping must handle, through "SELECT ?".
TEST(MariaDbOracle, TextAndBytesComeBackUnchanged) {
    VELTH_REQUIRE_MARIADB();
    // The seed is fixed, so each run tries the same texts and a failure can be repeated.
    std::mt19937 rng(11);
    // The NUL is built with a count, because a string made from the literal "\0" would be empty.
    // The "?" and "--" must stay plain text inside a value and not be read as a parameter or a
    // comment. The byte sequences are UTF-8 characters of two, three and four bytes.
    const std::vector<std::string> pieces = {std::string(1, '\0'), "'", "\"", "\\", "\r", "\n", "\x1a", "?", "--",
                                             "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "a", "Z", " ", "%", "_"};
    std::vector<Value> texts;
    for (int i = 0; i < 10000; ++i) {
        std::string s;
        // Between 0 and 11 pieces are joined, so empty strings come up as well.
        for (int n = static_cast<int>(rng() % 12); n > 0; --n) s += pieces[rng() % pieces.size()];
        texts.push_back(make_string(s));
    }
    DbVm vm;
    // Handed over as a value, so the texts do not pass through the script's own string escapes.
    vm.vm->set_global("texts", make_list(texts));
    // The bytes 0, 255, 39 and 92 are 00FF275C in hex. After the sql_mode change a backslash is an
    // ordinary character, so a quote written as \' would end the string there; parameters,
    // db_quote and db_escape must each still give the text back. db_quote supplies the surrounding
    // quotes, db_escape leaves them to the caller.
    const auto out = vm.lines(*db, R"vl(
let bad = 0
for s in texts {
  let r = db_query(c, "SELECT ?", [s], {"records": false})
  if r.rows[0][0] != s { bad = bad + 1 }
}
print("mismatches", bad)
let b = db_query(c, "SELECT HEX(?)", [bytes([0, 255, 39, 92])])
print(b.rows[0][0])
db_query(c, "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'")
let attack = "' OR 1=1 -- "
print(db_query(c, "SELECT ?", [attack]).rows[0][0] == attack)
print(db_query(c, "SELECT " + db_quote(attack)).rows[0][0] == attack)
print(db_query(c, "SELECT '" + db_escape("it's") + "'").rows[0][0])
)vl");
    EXPECT_EQ(joined(out), "mismatches 0\n00FF275C\ntrue\ntrue\nit's\n");
}

// Nested blocks: savepoints inside, a failing inner block rolled back to its
// own savepoint, and the statements in the server's log in order.
TEST(MariaDbOracle, NestedTransactionsInTheGeneralLog) {
    VELTH_REQUIRE_MARIADB();
    DbVm vm;
    // The table is made before the mark, so the part of the log read later does not hold its
    // CREATE.
    vm.lines(*db, "db_query(c, \"CREATE TABLE tx (n INT) ENGINE=InnoDB\")\n");
    const size_t mark = db->log_size();
    // Both conn and c work inside the blocks, since they are the same connection. Row 3 goes with
    // its savepoint while 1 and 2 are committed. The error "deep" is not caught between the
    // blocks, so it undoes the inner and then the outer one, and row 4 is gone: the count stays 2.
    // The last two calls close the connection inside a block and then try to use it.
    const auto out = vm.lines(*db, R"vl(
let got = db_transaction(c, fn(conn) {
  db_query(conn, "INSERT INTO tx VALUES (1)")
  db_transaction(conn, fn() { db_query(c, "INSERT INTO tx VALUES (2)") })
  let inner = try_call(db_transaction, conn, fn() {
    db_query(c, "INSERT INTO tx VALUES (3)")
    error("inner fails")
  })
  print(inner.error)
  return "outer done"
})
print(got)
print(db_query(c, "SELECT n FROM tx ORDER BY n").rows)
let whole = try_call(db_transaction, c, fn() {
  db_query(c, "INSERT INTO tx VALUES (4)")
  db_transaction(c, fn() { error("deep") })
})
print(whole.error)
print(db_query(c, "SELECT COUNT(*) FROM tx").rows)
print(try_call(db_transaction, c, fn() { db_close(c) }).error)
print(try_call(db_transaction, c, fn() { 1 }).error)
)vl");
    ASSERT_GE(out.size(), 7u) << joined(out);
    // The raised text may carry more than the message, so the test looks for it inside the line.
    EXPECT_NE(out[0].find("inner fails"), std::string::npos) << out[0];
    EXPECT_EQ(out[1], "outer done");
    EXPECT_EQ(out[2], "[[\"1\"], [\"2\"]]");
    EXPECT_NE(out[3].find("deep"), std::string::npos) << out[3];
    EXPECT_EQ(out[4], "[[\"2\"]]");
    EXPECT_EQ(out[5], "db_transaction(): connection was closed during transaction");
    EXPECT_EQ(out[6], "db_transaction() wants a connection from db_connect() that is still open");

    const std::string log = db->log_since(mark);
    // The name velth_sp_1 comes back at the same depth: it is released after the second insert and
    // then set anew for the third. The last two entries belong to the error that passes through
    // both blocks, first back to the savepoint and then the whole transaction.
    const char* order[] = {"START TRANSACTION",
                           "INSERT INTO tx VALUES (1)",
                           "SAVEPOINT velth_sp_1",
                           "INSERT INTO tx VALUES (2)",
                           "RELEASE SAVEPOINT velth_sp_1",
                           "SAVEPOINT velth_sp_1",
                           "INSERT INTO tx VALUES (3)",
                           "ROLLBACK TO SAVEPOINT velth_sp_1",
                           "COMMIT",
                           "START TRANSACTION",
                           "INSERT INTO tx VALUES (4)",
                           "SAVEPOINT velth_sp_1",
                           "ROLLBACK TO SAVEPOINT velth_sp_1",
                           "ROLLBACK"};
    size_t at = 0;
    for (const char* stmt : order) {
        // Each search begins just past the start of the last match, which enforces the order but
        // lets other statements stand between. With the "Query" tab in front and the newline
        // behind, "ROLLBACK" cannot match "ROLLBACK TO SAVEPOINT velth_sp_1".
        const size_t found = log.find(std::string("Query\t") + stmt + "\n", at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << stmt << "\n" << log;
        at = found + 1;
    }
}

// A statement the server refuses inside a block does not raise, so the
// block commits what went before it unless the function raises itself, as
// the builtins' lines say; checking `ok` and raising rolls it back.
TEST(MariaDbOracle, ARefusedStatementDoesNotStopTheCommit) {
    VELTH_REQUIRE_MARIADB();
    DbVm vm;
    // The first block returns bad.ok, so it prints false although row 1 was committed. The second
    // raises, so row 3 is rolled back and the table still holds row 1 alone; the false printed
    // there is try_call's own ok.
    const auto out = vm.lines(*db, R"vl(
db_query(c, "CREATE TABLE refused (n INT) ENGINE=InnoDB")
let kept = db_transaction(c, fn() {
  db_query(c, "INSERT INTO refused VALUES (1)")
  let bad = db_query(c, "INSERT INTO no_such_table VALUES (2)")
  return bad.ok
})
print(kept, db_query(c, "SELECT n FROM refused").rows)
let undone = try_call(db_transaction, c, fn() {
  db_query(c, "INSERT INTO refused VALUES (3)")
  let bad = db_query(c, "INSERT INTO no_such_table VALUES (4)")
  if !bad.ok { error(bad.error) }
})
print(undone.ok, db_query(c, "SELECT n FROM refused").rows)
)vl");
    EXPECT_EQ(joined(out), "false [[\"1\"]]\nfalse [[\"1\"]]\n");
}

// Above 16 MB a packet goes in pieces, both out (the query) and in (the row).
TEST(MariaDbOracle, SeventeenMegabytesBothWays) {
    VELTH_REQUIRE_MARIADB();
    DbVm vm;
    // The piece is 16 * 62500 = 1000000 bytes, so s has 17 * 1000000 + 3 = 17000003, more than the
    // 16777215 bytes one packet can carry. The last query goes close to that limit from below: a
    // text of 16777210 bytes has a length prefix of 4, which makes a row of 16777214 bytes that
    // must still be read as a single packet.
    const auto out = vm.lines(*db, R"vl(
db_query(c, "CREATE TABLE big (b LONGBLOB)")
let piece = repeat("0123456789abcdef", 62500)
let s = "xyz"
let i = 0
while i < 17 {
  s = s + piece
  i = i + 1
}
print(len(s))
print(db_query(c, "INSERT INTO big VALUES (?)", [s]).affected_rows)
let back = db_query(c, "SELECT b FROM big", {"records": false}).rows[0][0]
print(len(back), back == s)
print(db_query(c, "SELECT LENGTH(REPEAT('x', 16777215 - 1))").rows)
print(len(db_query(c, "SELECT REPEAT('y', 16777215 - 5)", {"records": false}).rows[0][0]))
)vl");
    EXPECT_EQ(joined(out), "17000003\n1\n17000003 true\n[[\"16777214\"]]\n16777210\n");
}

TEST(MariaDbOracle, TablesOfADatabaseWithABacktickInItsName) {
    VELTH_REQUIRE_MARIADB();
    // Inside backticks a backtick is written twice, so the database's real name is we`ird and the
    // table's is a`b.
    ASSERT_EQ(db->client("CREATE DATABASE `we``ird`; CREATE TABLE `we``ird`.`a``b` (x INT); "
                         "CREATE TABLE `we``ird`.plain (x INT);")
                  .status,
              0);
    DbVm vm;
    const size_t mark = db->log_size();
    // The script passes the plain name; db_tables has to do the quoting, and the log check below
    // shows the doubled backtick. An unknown database raises here, where db_query would return a
    // result with ok false.
    const auto out = vm.lines(*db, "print(db_tables(c, \"we`ird\"))\nprint(try_call(db_tables, c, \"none\").error)\n");
    EXPECT_EQ(joined(out), "[\"a`b\", \"plain\"]\ndb_tables(): Unknown database 'none' (1049)\n");
    EXPECT_NE(db->log_since(mark).find("SHOW TABLES FROM `we``ird`"), std::string::npos);
}

// live() polls a server without the change function, notices an UPDATE
// made by another client, stops at cancel and reports a closed connection.
TEST(MariaDbOracle, LiveResultsPollAndStop) {
    VELTH_REQUIRE_MARIADB();
    // Made by the mariadb client in a session of its own, as is the UPDATE below, so live() has to
    // find the change on the server.
    ASSERT_EQ(db->client("CREATE TABLE t.lv (n INT); INSERT INTO t.lv VALUES (1);").status, 0);
    DbVm vm;
    auto first = vm.lines(*db, R"vl(
let lv = live(c, "SELECT n FROM lv", {"every": 0.05})
print(lv.watching, lv.runs, lv.changes, lv.ok, lv.rows, type(lv.timer))
let before = lv.runs
while lv.runs < before + 3 { wait(0.02) }
print(lv.changes)
)vl");
    // The first result counts as change 1. Three more refreshes raise runs, but the rows are the
    // same, so changes stays at 1.
    EXPECT_EQ(joined(first), "polling 1 1 true [[\"1\"]] int\n1\n");
    ASSERT_EQ(db->client("UPDATE t.lv SET n = 2").status, 0);
    // Goes through run() because lines() would connect again and rebind c. The loop gives up after
    // 40 refreshes, so a change that is missed fails the test and does not hang it; the last value
    // printed asks for the change within two refreshes. The second cancel finds no timer and
    // returns false.
    auto second = vm.run(R"vl(
let mark = lv.runs
while lv.changes < 2 and lv.runs < mark + 40 { wait(0.02) }
print(lv.changes, lv.rows, lv.runs - mark <= 2)
print(cancel(lv.timer), cancel(lv.timer))
)vl");
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.out(), "2 [[\"2\"]] true\ntrue false\n");
    // Taken after the cancel, so a later "SELECT n FROM lv" in the log could only come from a
    // refresh that should have stopped.
    const size_t mark = db->log_size();
    // Ticks of another timer of the same period stand for refreshes that would have come.
    auto third = vm.run("let runs = lv.runs\nlet ticks = 0\nlet counter = every(0.05, fn() { ticks = ticks + 1 })\n"
                        "while ticks < 4 { wait(0.02) }\ncancel(counter)\nprint(lv.runs == runs)\n");
    ASSERT_TRUE(third.ok) << third.error;
    EXPECT_EQ(third.out(), "true\n");
    EXPECT_EQ(db->log_since(mark).find("SELECT n FROM lv"), std::string::npos) << "refreshed after cancel";

    // r is read after the close. The refresh that finds the connection closed sets the error,
    // keeps the last rows and does not count as a run.
    auto closed = vm.run(R"vl(
let lv2 = live(c, "SELECT n FROM lv", {"every": 0.05})
db_close(c)
let r = lv2.runs
while lv2.error == "" { wait(0.02) }
print(lv2.error, lv2.rows, lv2.runs == r)
cancel(lv2.timer)
)vl");
    ASSERT_TRUE(closed.ok) << closed.error;
    EXPECT_EQ(closed.out(), "the connection is closed [[\"2\"]] true\n");
}

// 1000 random rows written as CSV, JSON and INSERT text, read back by
// python3's csv and json and by mariadb itself.
TEST(MariaDbOracle, ExportsReadBackByTheirReaders) {
    VELTH_REQUIRE_MARIADB();
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    std::mt19937 rng(5);
    const std::vector<std::string> pieces = {"'", "\"", "\\", ",", "\r\n", "\n", "\t", " ", "a", "Z", "\xC3\xA9",
                                             "\xE2\x82\xAC", "{", "[", "0", "-"};
    const std::vector<std::string> cols = {"id", "name", "score", "flag", "note"};
    // The cells as lines for export_check.py: the column names first, then "row" and one line per
    // cell with its kind. Texts are in hex, so a name with line breaks or quotes still takes one
    // line.
    std::string expected;
    auto hex = [](const std::string& s) {
        static const char d[] = "0123456789abcdef";
        std::string h;
        // The unsigned char matters: a byte such as 0xC3 as a negative char would give an index
        // outside the digits.
        for (unsigned char c : s) h += std::string{d[c >> 4], d[c & 15]};
        return h;
    };
    for (const auto& c : cols) expected += "col " + hex(c) + "\n";
    std::vector<Value> rows;
    for (int i = 0; i < 1000; ++i) {
        std::string name;
        for (int n = static_cast<int>(rng() % 10); n > 0; --n) name += pieces[rng() % pieces.size()];
        // The subtraction is unsigned and wraps below zero; the cast to int brings the negative
        // value back, so 0 becomes -10000 and the scores run from -1250 to 1250. Eighths are exact
        // in binary, so they can be compared for equality after the round trip.
        const double score = static_cast<int>(rng() % 20001 - 10000) / 8.0;
        const bool flag = rng() & 1;
        const bool null_note = rng() % 3 == 0;
        // The ids rise from -500 to 499 in row order, so ORDER BY id later returns the rows in the
        // order of this list.
        rows.push_back(make_list({make_int(i - 500), make_string(name), make_real(score), make_bool(flag),
                                  null_note ? make_nil() : make_string(std::string("n").append(std::to_string(i)))}));
        char real_text[64];
        // Seventeen significant digits are enough to read back the same double.
        std::snprintf(real_text, sizeof real_text, "%.17g", score);
        const std::pair<const char*, std::string> cells[] = {
            {"int", std::to_string(i - 500)}, {"str", name}, {"real", real_text}, {"bool", flag ? "true" : "false"}};
        expected += "row\n";
        for (const auto& [kind, text] : cells) expected.append(kind).append(" ").append(hex(text)).append("\n");
        // Has to be built in the same way as the note in the row above, or the two sides would
        // differ.
        const std::string note = std::string("n").append(std::to_string(i));
        expected.append(null_note ? std::string("nil") : std::string("str ").append(hex(note))).append("\n");
    }
    DbVm vm;
    vm.vm->set_global("rows", make_list(rows));
    const auto out = vm.lines(*db, R"vl(
let cols = ["id", "name", "score", "flag", "note"]
let csv = data_to_csv(cols, rows)
let js = data_to_json(cols, rows)
let ins = data_to_sql_insert("exp", cols, rows)
)vl");
    // The script prints nothing by itself, so a line here would be a failed connection.
    EXPECT_TRUE(out.empty()) << joined(out);
    const std::string base = velth_test::temp_path("velth-export");
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before python3 opens them.
    std::ofstream(base + ".expected", std::ios::binary) << expected;
    std::ofstream(base + ".csv", std::ios::binary) << vm.vm->get_global("csv")->as_string();
    std::ofstream(base + ".json", std::ios::binary) << vm.vm->get_global("js")->as_string();
    const auto checked = velth_test::run_shell("/usr/bin/python3 " +
                                               velth_test::sh_quote(std::string(VELTH_SOURCE_DIR) +
                                                                    "/tests/net/db/posix/export_check.py") +
                                               " " + base + ".expected " + base + ".csv " + base + ".json");
    EXPECT_EQ(checked.out, "ok 1000 1000\n") << checked.err;

    // The flag column is a TINYINT, so booleans come back as 1 and 0, and the script below turns
    // w[3] into a number before it compares. The longest name has 9 pieces of at most two
    // characters, well within VARCHAR(200).
    ASSERT_EQ(db->client("CREATE TABLE t.exp (id INT, name VARCHAR(200) CHARSET utf8mb4, score DOUBLE, flag TINYINT, "
                         "note TEXT NULL)")
                  .status,
              0);
    // The server runs the text as sent: a client program would turn its CR LF into LF.
    const auto back = vm.lines(*db, R"vl(
print(db_query(c, ins).affected_rows)
let got = db_query(c, "SELECT id, name, score, flag, note FROM exp ORDER BY id", {"typed": true}).rows
let bad = 0
let i = 0
while i < len(rows) {
  let w = rows[i]
  let g = got[i]
  let flag = 0
  if w[3] { flag = 1 }
  if g[0] != w[0] or g[1] != w[1] or g[2] != w[2] or g[3] != flag or g[4] != w[4] {
    if bad == 0 { print(w, g) }
    bad = bad + 1
  }
  i = i + 1
}
print(len(got), bad)
)vl");
    // ins and rows are still globals of the same VM from the script that made the exports. All
    // 1000 rows must be inserted and come back, with no row that differs; the first that does is
    // printed.
    EXPECT_EQ(joined(back), "1000\n1000 0\n");
    for (const char* ext : {".expected", ".csv", ".json"}) std::remove((base + ext).c_str());
}

// Bytes cells go into BLOB columns as the bytes themselves: every byte
// value, an empty value, and lengths around the line-length of a packet.
TEST(MariaDbOracle, BytesWrittenAsSqlInsertComeBackUnchanged) {
    VELTH_REQUIRE_MARIADB();
    DbVm vm;
    // Each blob's index is its id, so a row that comes back finds its original without relying on
    // order. The bytes 00 61 62 must appear as X'006162'. HEX() gives capitals, hence lower(). The
    // column is NOT NULL, so the empty value must arrive as an empty string of bytes.
    const auto out = vm.lines(*db, R"vl(
let all = []
for i in range(256) { push(all, i) }
let blobs = [bytes(all), bytes(""), bytes("\x00ab"), bytes("'\\\""), bytes(range(200))]
let rows = []
for i in range(len(blobs)) { push(rows, [i, blobs[i]]) }
let ins = data_to_sql_insert("blobs", ["id", "b"], rows)
print(contains(ins, "X'006162'"))
db_query(c, "CREATE TABLE blobs (id INT, b BLOB NOT NULL)")
print(db_query(c, ins).affected_rows)
let got = db_query(c, "SELECT id, HEX(b), LENGTH(b) FROM blobs ORDER BY id", {"typed": true}).rows
let bad = 0
for g in got {
  if lower(g[1]) != bytes_hex(blobs[g[0]]) or g[2] != len(blobs[g[0]]) { bad = bad + 1 }
}
print(len(got), bad)
)vl");
    EXPECT_EQ(joined(out), "true\n5\n5 0\n");
}

// INSERT text from data_to_sql_insert is read alike whatever the server's
// sql_mode: under NO_BACKSLASH_ESCAPES (also set by ANSI) '\\' is two
// backslashes and '\0' two characters, so such strings go as hex digits.
// Through db_query and through the mariadb client, each row byte for byte.
TEST(MariaDbOracle, SqlInsertTextReadsAlikeInEverySqlMode) {
    VELTH_REQUIRE_MARIADB();
    DbVm vm;
    // The wanted text is worked out in the script from the strings themselves, in capitals to
    // match the server's HEX(). The last line checks both ways of writing: "plain" stays a quoted
    // string, while a\b goes as the digits 61 5C 62 with its character set named.
    const auto made = vm.lines(*db, R"vl(
let texts = ["plain", "a\\b", "\\'", "nul\x00x", "cr\rx", "crlf\r\nx", "lf\nx", "tab\tx", "it's", "\"q\"",
  "\\\\", "\\0", "\\n", "caf\u00e9 \u20ac", "", "%_", "end\\"]
let rows = []
for i in range(len(texts)) { push(rows, [i, texts[i]]) }
let ins = data_to_sql_insert("modes", ["id", "s"], rows)
let want = []
for t in texts { push(want, upper(bytes_hex(bytes(t)))) }
print(len(rows), contains(ins, "'plain'"), contains(ins, "_utf8mb4 X'615C62'"))
)vl");
    ASSERT_EQ(joined(made), "17 true true\n");
    const std::string ins = vm.vm->get_global("ins")->as_string();
    std::string want;
    // One value per line, the form in which the client's output is compared below.
    for (const Value& w : vm.vm->get_global("want")->as_list()) want += w.as_string() + "\n";
    for (const char* mode : {"DEFAULT", "'NO_BACKSLASH_ESCAPES'", "'ANSI'"}) {
        const std::string set = std::string("SET SESSION sql_mode = ") + mode;
        // Starts each mode with an empty table. This client call is a session of its own, so the
        // mode set by the previous round has no effect on it.
        ASSERT_EQ(db->client("DROP TABLE IF EXISTS t.modes; CREATE TABLE t.modes (id INT, s TEXT CHARSET utf8mb4)").status, 0);
        // The mode holds for one session, so it is set in the same script as the insert; lines()
        // opens a new connection each time.
        const auto queried = vm.lines(*db, "print(db_query(c, \"" + set + "\").ok)\nprint(db_query(c, ins).affected_rows)\n");
        EXPECT_EQ(joined(queried), "true\n17\n") << mode;
        EXPECT_EQ(db->client("SELECT HEX(s) FROM t.modes ORDER BY id").out, want) << "db_query, sql_mode " << mode;
        ASSERT_EQ(db->client("TRUNCATE TABLE t.modes").status, 0);
        // The mode, the database and the insert go in one call so that they share a session. USE
        // is needed because the insert names the table without its database.
        const auto client = db->client(set + "; USE t; " + ins);
        EXPECT_EQ(client.status, 0) << client.err;
        EXPECT_EQ(db->client("SELECT HEX(s) FROM t.modes ORDER BY id").out, want) << "the client, sql_mode " << mode;
    }
}

// sql_format's layout of a statement must ask the server the same question.
TEST(MariaDbOracle, FormattedStatementsGiveTheSameResults) {
    VELTH_REQUIRE_MARIADB();
    ASSERT_EQ(db->client("CREATE TABLE t.fm (n INT, s VARCHAR(20)); INSERT INTO t.fm VALUES (1, 'it''s'), (2, 'b'), "
                         "(3, NULL), (3, 'c');")
                  .status,
              0);
    DbVm vm;
    // Each statement runs twice on one connection, as written and as laid out by sql_format, and
    // must succeed both times, so a statement broken in both forms is not taken for a match. In
    // the first one the newline ends the comment: joined to one line, ", 2" would become part of
    // it and a column would be lost. The nil keeps the place of the parameters, so that the map is
    // read as options.
    const auto out = vm.lines(*db, R"vl(
let statements = [
  "SELECT 1 -- note\n, 2",
  "SELECT 'x' # c\n, 3",
  "SELECT 1 <= 2, 1 <> 2, 1 != 2, 3 >= 4, 'a' || 'b', 1 <=> NULL",
  "SELECT 'it''s', \"say \"\"hi\"\"\"",
  "SELECT 1e+3, 2E-1*10, 0x41, .5 + 1.5, -3",
  "SELECT n, COUNT(*) FROM fm WHERE n >= 1 GROUP BY n HAVING COUNT(*) > 0 ORDER BY n DESC LIMIT 2",
  "select a.n,b.s from fm a left join fm b on a.n=b.n where b.s is not null order by a.n, b.s",
  "SELECT s FROM fm WHERE s = 'it''s' OR s LIKE 'c%'",
  "SELECT @@max_allowed_packet > 0, @v := 5, @v",
  "SELECT /* c */ CONCAT('a', \"b\"), 'caf\u00e9' = 'café'",
  "SELECT N'x', X'41', _utf8mb4'y', @@global.max_allowed_packet > 0, @@session.sql_mode IS NOT NULL",
  "SELECT `a``b`, d.`x````y` FROM (SELECT 1 AS `a``b`, 2 AS `x````y`) AS d WHERE `a``b` = 1",
]
let differ = 0
for sql in statements {
  let a = db_query(c, sql, nil, {"records": false})
  let b = db_query(c, sql_format(sql), nil, {"records": false})
  // Column labels of expressions are their source text, so only the rows count.
  if !a.ok or !b.ok or a.rows != b.rows {
    differ = differ + 1
    print(sql_format(sql), a.ok, a.error, b.error, a.rows, b.rows)
  }
}
print("differ", differ)
)vl");
    EXPECT_EQ(joined(out), "differ 0\n");
}

// Statements read by a proxy that takes them at a steady 8, 16 or 40 KB/s,
// each for about three times the read time-out: the wait for the answer
// starts once the server has taken the statement, so each comes back
// whole.
TEST(MariaDbOracle, StatementsTakenSlowlyGetTheirAnswer) {
    VELTH_REQUIRE_MARIADB();
    VELTH_REQUIRE_PYTHON();
    // The rate stays beside its future, because the expected length is worked out from it once the
    // job is done.
    std::vector<std::pair<int, std::future<std::string>>> jobs;
    for (const int rate : {8000, 16000, 40000}) {
        // The jobs run side by side, so the test takes about as long as one of them. rate is
        // copied, since the loop variable is gone before the thread ends; each job has its own
        // proxy and its own VM.
        jobs.emplace_back(rate, std::async(std::launch::async, [&db, rate] {
                              velth_test::Peer proxy("steady_proxy", std::to_string(rate) + ":" + db->port_text(),
                                                     "tests/net/stalled_peers.py");
                              // Handed back as text, so the comparison in the main thread reports
                              // it.
                              if (!proxy.ready()) return std::string("the proxy did not start");
                              DbVm vm;
                              // The string has rate * 12 bytes, which takes about 12 s at that
                              // rate, three times the time-out of 4000 ms: at 8000 bytes a second
                              // it is 96000 bytes.
                              const auto r = vm.run(
                                  "let c = db_connect({host: \"127.0.0.1\", port: " + proxy.port_text() +
                                  ", user: \"" + MariaDb::kUser + "\", password: \"" + MariaDb::kPassword +
                                  "\", read_timeout_ms: 4000})\n"
                                  "let r = try_call(db_query, c, \"SELECT LENGTH('\" + repeat(\"x\", " +
                                  std::to_string(rate * 12) + ") + \"')\")\n"
                                  "print(r.ok ? r.value.rows : r.error)\n");
                              return r.ok ? r.out() : r.error;
                          }));
    }
    for (auto& [rate, job] : jobs) {
        SCOPED_TRACE(std::to_string(rate / 1000) + " KB/s");
        // get() waits for the job. LENGTH() is worked out by the server, so the number shows that
        // the whole string arrived.
        EXPECT_EQ(job.get(), "[[\"" + std::to_string(rate * 12) + "\"]]\n");
    }
}

// The same through the ssh option, with the steady reader in front of a real
// sshd: the channel's window credit tells what the SSH server has taken and
// passed on, so the wait for the answer starts once the statement is in. (A
// reader behind the SSH server cannot be seen so: the server's own socket
// takes a statement of this size at once.) A path that stops taking before
// the statement is in ends once no credit has come for the read time-out,
// with the words of a stalled write, not those of a late answer.
TEST(MariaDbOracle, StatementsThroughAnSshForwardWaitTillTheyAreTaken) {
    VELTH_REQUIRE_MARIADB();
    VELTH_REQUIRE_PYTHON();
    if (!std::filesystem::exists(ssh_test::kSshd)) VELTH_PEER_MISSING("openssh-server") << ssh_test::kSshd;
    ssh_test::ScratchSshEnv env("velth-db-ssh-home");
    ASSERT_TRUE(env.keygen(env.ssh() + "/id_ed25519")) << "needs ssh-keygen";
    // The server's host key is new to this scratch home; accept-new takes it without a question
    // that nobody could answer.
    env.write(env.ssh() + "/config", "StrictHostKeyChecking accept-new\n");
    ssh_test::Sshd sshd("", {"ed25519"}, "VERBOSE");
    ASSERT_TRUE(sshd.ready()) << sshd.log();
    // sshd reads this file at login, so it can be written after the server has started, but it has
    // to be there before the jobs connect.
    std::ofstream(sshd.authorized_keys()) << velth_test::slurp(env.ssh() + "/id_ed25519.pub");
    const std::string sshd_port = std::to_string(sshd.port());
    constexpr int kTimeoutMs = 4000;
    // One path through the proxy and what the query must give. rows is declared before the
    // futures, and the jobs hold references into it, so it has to outlive them.
    struct Row {
        const char* name;
        std::string proxy;  // steady_proxy's RATE:PORT[:LIMIT]
        int size;           // the statement's string, in bytes
        std::string want;
        // Zero means that the time is not checked. For the stopped row, 262144 bytes at 400000 a
        // second take about 0.66 s, rounded up to 0.7, and the 4 s without credit follow: 4.7 s.
        double at_most;  // seconds from the query's start, set-up aside
    } rows[] = {
        // Three times the read time-out at 40 KB/s.
        {"steady", "40000:" + sshd_port, 480000, "[[\"480000\"]]", 0},
        // 256 KiB taken at 400 KB/s, then nothing.
        {"stopped", "400000:" + sshd_port + ":262144", 1048576,
         "db_query(): the peer stopped reading: nothing was taken for 4000 ms", 0.7 + kTimeoutMs / 1000.0},
    };
    // What a job hands back: the printed result or the reason it failed, and two times in seconds
    // that stay 0 if the set-up failed.
    struct Outcome {
        std::string out;
        double setup = 0, query = 0;
    };
    std::vector<std::future<Outcome>> jobs;
    for (const Row& row : rows) {
        jobs.push_back(std::async(std::launch::async, [&db, &row] {
            Outcome o;
            velth_test::Peer proxy("steady_proxy", row.proxy, "tests/net/stalled_peers.py");
            if (!proxy.ready()) {
                o.out = "the proxy did not start";
                return o;
            }
            DbVm vm;
            // The ssh option points at the proxy, which passes the bytes on to sshd; the host and
            // port are those of the database as the SSH server reaches it. The small query shows
            // that the whole path works before the large one is timed.
            const std::string connect = "let c = db_connect({host: \"127.0.0.1\", port: " + db->port_text() +
                                        ", user: \"" + MariaDb::kUser + "\", password: \"" + MariaDb::kPassword +
                                        "\", read_timeout_ms: " + std::to_string(kTimeoutMs) + ", ssh: \"" +
                                        ssh_test::local_user() + "@127.0.0.1:" + proxy.port_text() + "\"})\n" +
                                        "print(db_query(c, \"SELECT 1\").rows)\n";
            const auto start = std::chrono::steady_clock::now();
            const auto ready = vm.run(connect);
            // Splits the time in two: what comes before is set-up, what follows is the large query
            // alone.
            const auto connected = std::chrono::steady_clock::now();
            if (!ready.ok || ready.out() != "[[\"1\"]]\n") {
                o.out = "connect: " + ready.error + ready.out();
                return o;
            }
            // A raised error and a normal result both end up as one printed line, so the two rows
            // of the table can be compared in the same way.
            const auto r = vm.run("let r = try_call(db_query, c, \"SELECT LENGTH('\" + repeat(\"x\", " +
                                  std::to_string(row.size) + ") + \"')\")\nprint(r.ok ? r.value.rows : r.error)\n");
            const auto end = std::chrono::steady_clock::now();
            o.out = r.ok ? r.out() : r.error;
            o.setup = std::chrono::duration<double>(connected - start).count();
            o.query = std::chrono::duration<double>(end - connected).count();
            return o;
        }));
    }
    // The futures were added in the order of rows, so one index serves both.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const Outcome o = jobs[i].get();
        EXPECT_EQ(o.out, rows[i].want + "\n");
        if (rows[i].at_most > 0) {
            // An error after much less than the 4 s did not come from waiting out the time-out;
            // the factor 0.9 puts the lower bound at 3.6 s.
            EXPECT_GE(o.query, kTimeoutMs / 1000.0 * 0.9);
            // The job's own set-up time is added as a measure of how slow the machine is, with 2 s
            // on top: a set-up of 0.5 s allows 4.7 + 0.5 + 2.0 = 7.2 s.
            EXPECT_LT(o.query, rows[i].at_most + o.setup + 2.0) << "set-up took " << o.setup << " s";
        }
    }
}
