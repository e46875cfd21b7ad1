/*
 * Runs small scripts through the interpreter and checks what they print, covering the doc module's
 * CSV, ZIP and PDF builtins. Fixed cases pair a program with its exact output, and an error counts
 * as output too, as text starting with "error: ". Where another program can judge the result, the
 * test hands it a file or text made by one side and compares what the other side reads: python3
 * for CSV, zip for encrypted archives, pdfimages for pictures in a PDF. Those tests skip on
 * Windows builds and name the command they need before they use it. Temporary files are written,
 * read by the script under test and then removed within the same test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "docs/archive/zip.h"
#include "docs/doc_builtins.h"
#include "oracle.h"
#include "run_process.h"
#include "script_lines.h"

namespace {

// The result is one string for the whole program, with a script error given as text instead of
// failing the test, so a case can expect "error: ..." like ordinary output. Tests that must tell
// success from failure, or look at single printed values, call run_script instead.
std::string run(const std::string& source) { return velth_test::printed_lines(source); }

// Both pointers are borrowed. Cases built with c_str() on a temporary string work only because the
// braced list is written inside the run_cases call: the temporaries live until that full
// expression ends. Moving such a list into a named variable would leave the pointers dangling.
struct Case {
    const char* program;
    const char* printed;
};

// Each program runs on its own, so globals set by one case don't reach the next: a case may rebind
// doc to 5 and the one after it can still call doc.zip. EXPECT_EQ lets the remaining cases run
// after a mismatch, and the program text is printed to tell which one failed.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(run(c.program), c.printed) << c.program;
}

}  // namespace

// The keys are compared as printed, so their order in the module counts as well as their names.
// Rebinding doc must leave the global csv_format working, which shows that the global doesn't look
// itself up through the module variable.
TEST(DocModule, ModuleKeysAritiesAndSurvivingGlobals) {
    run_cases({
        {"print(keys(doc))", "[\"pdf\", \"pdf_render\", \"xlsx\", \"xlsx_create\", \"csv\", \"parse_csv\", \"zip\", \"unzip\"]"},
        {"print(doc.csv([[1, 2]]) == csv_format([[1, 2]]))", "true"},
        {"doc = 5\nprint(csv_format([[1]]))", "1\r\n"},
        {"print(len(doc.unzip(doc.zip({\"a\": \"b\"}))))", "1"},
    });
    // Only the function's name is looked for, so the rest of the message for a wrong second
    // argument may change without breaking this check.
    EXPECT_NE(run("doc.xlsx([[1]], 2)").find("doc.xlsx"), std::string::npos);
    // The size floor of 500 bytes only shows that a document came out, even for empty HTML; the
    // content isn't examined.
    EXPECT_EQ(run("print(len(doc.pdf(\"<p>x</p>\", {}, {})) > 500, len(pdf_render(\"\")) > 500)"), "true true");
    EXPECT_NE(run("pdf_render(5)").find("pdf_render() argument 1 (html) must be string or bytes"), std::string::npos);
}

// Column names come from the first map when none are given, and a later map lacking one gets an
// empty cell: {b: 3} under a,b becomes ",3". Rows that are neither map nor list are passed over,
// so [1, 2] gives no text at all. In the records case 5 is dropped, while {j: 2} stays as a row
// whose only cell is empty and is therefore written as two quotes. A list row isn't cut to the
// column count: [8, 9] under the single column k is written whole.
TEST(CsvFormat, ShapesAndCellTexts) {
    run_cases({
        {"print(csv_format([]) == \"\" and csv_format({}) == \"\")", "true"},
        {"print(csv_format({columns: [\"a\", \"b\"]}))", "a,b\r\n"},
        {"print(csv_format([1, 2]) == \"\")", "true"},
        {"print(csv_format([{a: 1, b: 2}, {b: 3}]))", "a,b\r\n1,2\r\n,3\r\n"},
        {"print(csv_format([\"a\", \"b\"], [[1, nil, 2.5, true]]))", "a,b\r\n1,,2.5,true\r\n"},
        {"print(csv_format([[real(1) / 3, 1e20]]))", "0.3333333333,1e+20\r\n"},
        {"print(csv_format([[\"x,y\", \"a\\\"b\", \"l\\nf\", \"c\\rr\"]]))", "\"x,y\",\"a\"\"b\",\"l\nf\",\"c\rr\"\r\n"},
        {"print(csv_format({records: [{k: 1}, 5, {j: 2}]}))", "k\r\n1\r\n\"\"\r\n"},
        {"print(csv_format([\"k\"], [{k: 7}, [8, 9], \"skip\"]))", "k\r\n7\r\n8,9\r\n"},
        {"print(csv_format({\"a,b\": 1}, []))", "error: doc.csv (columns)() wants a list, got a map"},
        {"print(csv_format([], 3))", "error: doc.csv (rows)() wants a list, got a int"},
        {"print(csv_format(7))", "error: doc.csv() argument must be (columns, rows) or a dataset map/list"},
    });
}

// Text becomes a number only if it is plain digits with an optional sign and at most one point,
// and fits: -9223372036854775808 is the smallest 64-bit integer and converts, while
// 9223372036854775808 is one past the largest and stays text. Exponents, a leading space and
// upper-case TRUE stay text too, but quoting doesn't prevent conversion. With a repeated column
// the later cell wins, and cells beyond the header are dropped from maps: a,a,b over 1,2,3,4 gives
// a: 2, b: 3. The table form keeps such extra cells. When both are given, as_table overrides
// table.
TEST(CsvParse, ResultsOptionsAndConversions) {
    run_cases({
        {"print(csv_parse(\"a,b\\r\\n1,x\\r\\n\"))", "[{a: 1, b: \"x\"}]"},
        {"print(csv_parse(\"a,b\\n1\"))", "[{a: 1, b: nil}]"},
        {"print(csv_parse(\"\", {table: true}))", "{columns: [], rows: []}"},
        {"print(csv_parse(\"\"))", "[]"},
        {"print(csv_parse(\"x,y\\n1\", {header: false}))", "[[\"x\", \"y\"], [1]]"},
        {"print(csv_parse(\"x,y\\n1\", {header: false, types: false}))", "[[\"x\", \"y\"], [\"1\"]]"},
        {"print(csv_parse(\"007,+5,-0,1.,.5,1e5,1.2.3,.,99999999999999999999,TRUE, 5,null,false\", {header: false}))",
         "[[7, 5, 0, 1.0, 0.5, \"1e5\", \"1.2.3\", \".\", \"99999999999999999999\", \"TRUE\", \" 5\", nil, false]]"},
        {"print(csv_parse(\"-9223372036854775808,9223372036854775808\", {header: false}))",
         "[[-9223372036854775808, \"9223372036854775808\"]]"},
        {"print(csv_parse(\"a\\n\\n\"))", "[{a: nil}]"},
        {"print(csv_parse(\"a\\n\\n\", {types: false}))", "[{a: \"\"}]"},
        {"print(csv_parse(\"a\\rb\\nc\\r\\nd\", {header: false}))", "[[\"a\"], [\"b\"], [\"c\"], [\"d\"]]"},
        {"print(csv_parse(\"\\\"x\\r\\ny\\\",2\\n\\\"open,\\nrest\", {header: false}))", "[[\"x\r\\ny\", 2], [\"open,\\nrest\"]]"},
        {"print(csv_parse(\"a,a,b\\n1,2,3,4\"))", "[{a: 2, b: 3}]"},
        {"print(csv_parse(\"h\\n\\\"1\\\"\"))", "[{h: 1}]"},
        {"print(csv_parse(\"a,b\\n1,2\", {table: true, as_table: false}))", "[{a: 1, b: 2}]"},
        {"print(csv_parse(\"a,b\\n1,2,\", {table: true}))", "{columns: [\"a\", \"b\"], rows: [[1, 2, nil]]}"},
        {"print(csv_parse(\"1,2\", {table: true, header: false}))", "{columns: [], rows: [[1, 2]]}"},
        {"print(csv_parse(5))", "error: doc.parse_csv() requires string or bytes"},
    });
    // The record reader keeps a byte-order mark; csv_parse takes it off first.
    auto records = ovex::userland::velth::csv_records("\xEF\xBB\xBFid\n", 6);
    // The length 6 passed above counts the three mark bytes, "id" and the line end, and that final
    // line end must not start a second record. ASSERT is needed because the next line indexes the
    // first record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][0], "\xEF\xBB\xBFid");
}

// The same 40 rows of three cells are spelled twice while they are generated: once as a script
// literal for csv_format and once as Python's repr of the row. Python then parses our CSV and
// prints each row, which must equal the second spelling.
TEST(CsvFormat, RandomTablesReadBackByPython) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("python3 -c 'import csv'");
    // The fixed seed and plain remainders give the same table on every platform; the standard's
    // distribution classes may differ between libraries, which would make a failure hard to
    // repeat.
    std::mt19937 rng(7);
    // None of the pieces holds an apostrophe or a backslash. Python's repr would switch its quotes
    // or double the backslash for those, and the expected text built below does neither.
    const char* pieces[] = {",", "\"", "\r", "\n", "\r\n", "a", "Z", " ", "\xc3\xa9", "\xe2\x82\xac", "0", "x y"};
    std::string program = "print(csv_format([\"c0\", \"c1\", \"c2\"], [";
    std::string expected = "['c0', 'c1', 'c2']\n";
    for (int r = 0; r < 40; ++r) {
        program += r ? ", [" : "[";
        expected += "[";
        for (int c = 0; c < 3; ++c) {
            std::string cell = "x";
            // Adds zero to five pieces after the leading "x", so a cell is never empty here; empty
            // cells have their own test below. The 12 must match the number of pieces.
            for (int k = int(rng() % 6); k > 0; --k) cell += pieces[rng() % 12];
            // The two spellings differ only for a double quote, which needs a backslash in the
            // script literal but not inside Python's single quotes. Line ends are written as
            // escapes in both, and the bytes of multi-byte characters pass through unchanged.
            std::string lit, py;
            for (char ch : cell) {
                if (ch == '"') lit += "\\\"", py += "\"";
                else if (ch == '\r') lit += "\\r", py += "\\r";
                else if (ch == '\n') lit += "\\n", py += "\\n";
                else lit += ch, py += ch;
            }
            program += std::string(c ? ", " : "") + "\"" + lit + "\"";
            expected += std::string(c ? ", " : "") + "'" + py + "'";
        }
        program += "]";
        expected += "]\n";
    }
    program += "]))";
    auto r = velth_test::run_script(program);
    ASSERT_TRUE(r.ok) << r.error;
    // One print call gives one entry in lines, even though the CSV text itself is full of line
    // ends.
    ASSERT_EQ(r.lines.size(), 1u);
    // newline="" stops Python from translating line ends, which would alter the carriage returns
    // inside quoted cells before the reader sees them. The join puts the stripped repr back
    // between "[" and "]".
    auto py = velth_test::run_oracle(
        "python3 -c 'import sys,csv\nfor row in csv.reader(open(0, newline=\"\", encoding=\"utf-8\")): print(repr(row)[1:-1].join(\"[]\"))'",
        r.lines[0]);
    ASSERT_TRUE(py.has_value());
    EXPECT_EQ(*py, expected);
}

// Rows of one empty cell are where a bare line end would lose a cell: the
// text must be what python's writer makes, and read back as the same rows
// by python's reader and by csv_parse.
TEST(CsvFormat, EmptyCellsRoundTripWithPython) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("python3 -c 'import csv'");
    // The same literal feeds both the writing and the reading script, so the two checks can't
    // drift apart. The row list for Python below is a separate copy and has to be changed along
    // with it.
    const std::string rows = "[[\"\"], [nil], [], [\"\", \"\"], [\"a\"], [\"\", \"b\"], [\"\"]]";
    auto ours = velth_test::run_script("print(csv_format(" + rows + "))");
    ASSERT_TRUE(ours.ok) << ours.error;
    ASSERT_EQ(ours.lines.size(), 1u);
    // A row holding one empty or nil cell is written as two quotes, which keeps it apart from the
    // row with no cells, a bare line end. Two empty cells need no quotes, since the comma already
    // shows them.
    EXPECT_EQ(ours.lines[0], "\"\"\r\n\"\"\r\n\r\n,\r\na\r\n,b\r\n\"\"\r\n");
    auto written = velth_test::run_oracle(
        "python3 -c 'import sys,csv\nw=csv.writer(sys.stdout)\n"
        "for r in [[\"\"], [None], [], [\"\", \"\"], [\"a\"], [\"\", \"b\"], [\"\"]]: w.writerow(r)'",
        "");
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(ours.lines[0], *written);
    auto read = velth_test::run_oracle(
        "python3 -c 'import sys,csv\nfor row in csv.reader(open(0, newline=\"\")): print(row)'", ours.lines[0]);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, "['']\n['']\n[]\n['', '']\n['a']\n['', 'b']\n['']\n");
    auto back = velth_test::run_script("print(csv_parse(csv_format(" + rows + "), {header: false, types: false}))");
    ASSERT_TRUE(back.ok) << back.error;
    // Two rows come back changed: nil returns as an empty string, and the row without cells
    // returns as one empty cell, where Python's reader gives an empty list.
    EXPECT_EQ(back.lines, std::vector<std::string>{"[[\"\"], [\"\"], [\"\"], [\"\", \"\"], [\"a\"], [\"\", \"b\"], [\"\"]]"});
}

// "CSV UTF-8" as spreadsheets save it starts with a byte-order mark: the
// first column keeps its plain name, read as python's utf-8-sig reader reads
// the same file; only one mark is taken off.
TEST(CsvParse, ByteOrderMarkAsSpreadsheetsWriteIt) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("python3 -c 'import csv'");
    const std::string path = velth_test::temp_path("velth-bom.csv");
    auto written = velth_test::run_oracle(
        "python3 -c 'import sys,csv\nw=csv.writer(open(sys.argv[1], \"w\", newline=\"\", encoding=\"utf-8-sig\"))\n"
        "w.writerow([\"id\", \"name\", \"note\"])\nw.writerow([1, \"caf\u00e9\", \"a, b\"])\nw.writerow([2, \"x\", \"\"])' " +
        path);
    ASSERT_TRUE(written.has_value());
    // DictReader leaves every value a string, so our side must parse with types: false to match.
    // The compact separators and ensure_ascii=False bring Python's JSON to the form json_stringify
    // writes.
    auto python = velth_test::run_oracle(
        "python3 -c 'import sys,csv,json\nprint(json.dumps(list(csv.DictReader(open(sys.argv[1], newline=\"\", "
        "encoding=\"utf-8-sig\"))), ensure_ascii=False, separators=(\",\", \":\")))' " +
        path);
    ASSERT_TRUE(python.has_value());
    // The last print puts a second mark in front of the one the file already has. One is removed
    // and the other stays in the first name: three bytes plus the two of "id" make the 5 expected
    // below.
    auto ours = velth_test::run_script("let t = read_file(\"" + path + "\")\n"
                                       "let r = csv_parse(t)\n"
                                       "print(keys(r[0]), r[0].id, r[1].id)\n"
                                       "print(json_stringify(csv_parse(t, {types: false})))\n"
                                       "print(keys(csv_parse(bytes(t))[0]))\n"
                                       "print(csv_parse(t, {table: true}).columns)\n"
                                       "print(len(keys(csv_parse(\"\\xef\\xbb\\xbf\" + t)[0])[0]))\n");
    // Removed before the checks, because a failing ASSERT returns from the test at once.
    std::remove(path.c_str());
    ASSERT_TRUE(ours.ok) << ours.error;
    ASSERT_EQ(ours.lines.size(), 5u);
    EXPECT_EQ(ours.lines[0], "[\"id\", \"name\", \"note\"] 1 2");
    EXPECT_EQ(ours.lines[1] + "\n", *python);
    EXPECT_EQ(ours.lines[2], "[\"id\", \"name\", \"note\"]");
    EXPECT_EQ(ours.lines[3], "[\"id\", \"name\", \"note\"]");
    // A second mark is text of the first name, as python keeps it too.
    EXPECT_EQ(ours.lines[4], "5");
}

// Windows tools save "Unicode text" as UTF-16 (with its mark, and other
// tools without one, or as UTF-32): read as bytes such a file gave names full
// of NULs and no error, so it is refused naming the encoding.
TEST(CsvParse, WideEncodingsAreRefusedByName) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("python3 -c 'import csv'");
    // The codec is passed to Python's encode, except "utf-16-be-marked", a name known only to this
    // test. Python's plain "utf-16" and "utf-32" write a mark in the machine's own byte order, so
    // those rows expect a little-endian machine. The UTF-32 LE mark begins with the two bytes of
    // the UTF-16 LE mark, so that row also checks that the longer one is recognised.
    const struct {
        const char* codec;
        const char* named;
    } rows[] = {
        {"utf-16", "UTF-16 LE (it starts with its byte-order mark)"},
        {"utf-16-be-marked", "UTF-16 BE (it starts with its byte-order mark)"},
        {"utf-16-le", "UTF-16 LE (a NUL byte beside each character, with no byte-order mark)"},
        {"utf-16-be", "UTF-16 BE (a NUL byte beside each character, with no byte-order mark)"},
        {"utf-32", "UTF-32 LE (it starts with its byte-order mark)"},
        {"utf-32-be", "UTF-32 BE (a NUL byte beside each character, with no byte-order mark)"},
    };
    for (const auto& row : rows) {
        const std::string path = velth_test::temp_path("velth-wide.csv");
        const std::string codec = row.codec;
        // Python's "utf-16-be" writes no mark, so it is put in front by hand. The quotes carry a
        // backslash because the whole program stands inside the shell's double quotes.
        const std::string encode = codec == "utf-16-be-marked" ? "b\\\"\\xfe\\xff\\\" + t.encode(\\\"utf-16-be\\\")"
                                                             : "t.encode(\\\"" + codec + "\\\")";
        auto written = velth_test::run_oracle("python3 -c \"import sys\nt='id,name\\r\\n1,caf\\u00e9\\r\\n'\nopen(sys.argv[1], 'wb').write(" +
                                              encode + ")\" " + path);
        ASSERT_TRUE(written.has_value()) << codec;
        auto ours = velth_test::run_script("let t = read_file(\"" + path + "\")\nprint(csv_parse(t))\n");
        std::remove(path.c_str());
        EXPECT_FALSE(ours.ok) << codec;
        EXPECT_NE(ours.error.find(std::string("the text is ") + row.named + "; only UTF-8"), std::string::npos)
            << codec << ": " << ours.error;
    }
}

// A spreadsheet's plain CSV in a German or French locale is Windows-1252,
// and a UTF-16 file whose first characters are CJK has no NUL beside them:
// both are refused naming the offset of the first byte that is not UTF-8
// and what the text looks like; UTF-8 reads as before.
TEST(CsvParse, TextThatIsNotUtf8IsRefusedNamingTheOffset) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("python3 -c 'import csv'");
    // The offsets count encoded bytes from zero. In the first row the header and its line end take
    // 16 bytes and "1;Zo" takes 20 in all, so 0xE9 sits at 20. In the UTF-16 rows two characters
    // and a comma fill bytes 0 to 5, all below 0x80 and so valid UTF-8; the next character,
    // U+90FD, gives 0xFD first in little-endian order and 0x90 first in big-endian.
    const struct {
        const char* codec;
        const char* text;  // a Python literal
        const char* answer;
    } rows[] = {
        {"cp1252", R"('id;name;city;n\r\n1;Zo\u00e9 \u00c4rger;K\u00f6ln;12\r\n')",
         "error: csv_parse(): the text is not UTF-8: the byte 0xE9 at offset 20 is not part of a UTF-8 character; it "
         "looks like a single-byte code page such as Windows-1252; only UTF-8 (with or without its byte-order mark) is read"},
        {"utf-16-le", R"('\u540d\u524d,\u90fd\u5e02\r\n\u592a\u90ce,\u6771\u4eac\r\n')",
         "error: csv_parse(): the text is not UTF-8: the byte 0xFD at offset 6 is not part of a UTF-8 character; it "
         "looks like UTF-16 LE without a byte-order mark; only UTF-8 (with or without its byte-order mark) is read"},
        {"utf-16-be", R"('\u540d\u524d,\u90fd\u5e02\r\n')",
         "error: csv_parse(): the text is not UTF-8: the byte 0x90 at offset 6 is not part of a UTF-8 character; it "
         "looks like UTF-16 BE without a byte-order mark; only UTF-8 (with or without its byte-order mark) is read"},
        {"utf-8", R"('id;name\r\n1;Zo\u00e9 \u540d\r\n')", "[{id;name: \"1;Zoé 名\"}]"},
        {"utf-8-sig", R"('\u540d\u524d,n\r\n\u592a\u90ce,1\r\n')", "[{名前: \"太郎\", n: 1}]"},
    };
    for (const auto& row : rows) {
        const std::string path = velth_test::temp_path("velth-not-utf8.csv");
        auto written = velth_test::run_oracle(std::string("python3 -c \"import sys\nopen(sys.argv[1], 'wb').write(") +
                                              row.text + ".encode('" + row.codec + "'))\" " + path);
        ASSERT_TRUE(written.has_value()) << row.codec;
        auto ours = velth_test::run_script("print(csv_parse(read_file(\"" + path + "\")))\n");
        std::remove(path.c_str());
        // The script position, from " at <" onward, is cut off before comparing. Without that
        // marker find gives npos and substr keeps the whole message.
        EXPECT_EQ(ours.ok ? ours.lines.at(0) : "error: " + ours.error.substr(0, ours.error.find(" at <")), row.answer)
            << row.codec;
    }
}

// The two argument forms treat content differently: in a map, 5 gives an empty entry, while in a
// list 5 and nil are stored as their printed text. An entry without a name is left out, so an
// archive of only such entries has nothing to unpack. For a repeated name the last data wins in
// the first one's place. The size limit covers the sum of the entries: 2 and 1 bytes pass at 3,
// but at 2 the second entry is refused.
TEST(ZipBuiltins, EntriesLevelsPasswordsAndMessages) {
    run_cases({
        {"print(unzip(zip_create({\"a.txt\": \"hi\", \"b.bin\": bytes([1, 2])})))", "{a.txt: <bytes 2: 68 69>, b.bin: <bytes 2: 01 02>}"},
        {"print(unzip(zip_create({\"n.txt\": 5})))", "{n.txt: <bytes 0:>}"},
        {"print(unzip(zip_create([{path: \"n.txt\", data: 5}, {name: \"m\", data: nil}])))",
         "{n.txt: <bytes 1: 35>, m: <bytes 3: 6e 69 6c>}"},
        {"zip_create([{name: \"x\", level: 10}])", "error: zip_create(): x's level is 0 (stored) to 9"},
        {"zip_create([{name: \"x\", level: \"fast\"}])", "error: zip_create(): x's level is 0 (stored) to 9"},
        {"print(len(unzip(zip_create([{name: \"x\", level: nil, data: \"d\"}]))))", "1"},
        {"unzip(zip_create([{data: \"no name\"}]))", "error: unzip() failed: corrupt: no entries in this archive"},
        {"unzip(\"short\")", "error: unzip() failed: corrupt: too short to be a zip"},
        {"unzip(5, 5)", "error: unzip(): the password is a string"},
        {"unzip(5)", "error: unzip() requires string or bytes"},
        {"print(unzip(zip_create({\"a\": \"b\"}), nil))", "{a: <bytes 1: 62>}"},
        // The third argument bounds what the whole archive unpacks to.
        {"print(unzip(zip_create({\"a\": \"bc\", \"d\": \"e\"}), nil, 3))", "{a: <bytes 2: 62 63>, d: <bytes 1: 65>}"},
        {"print(unzip(zip_create({\"a\": \"b\"}), nil, nil))", "{a: <bytes 1: 62>}"},
        {"unzip(zip_create({\"a\": \"bc\", \"d\": \"e\"}), nil, 2)",
         "error: unzip() failed: exhausted: d: unpacking it would pass the limit of 2 bytes"},
        {"unzip(zip_create({\"a\": \"b\"}), nil, 0)", "error: unzip(): max_bytes is 1 to 1099511627776"},
        {"unzip(zip_create({\"a\": \"b\"}), nil, 1099511627777)", "error: unzip(): max_bytes is 1 to 1099511627776"},
        {"unzip(zip_create({\"a\": \"b\"}), nil, \"big\")", "error: unzip(): max_bytes is 1 to 1099511627776"},
        {"zip_create(5)", "error: zip_create() expects a map of path->content or a list of entry maps"},
        {"print(unzip(zip_create([{name: \"same\", data: \"1\"}, {name: \"other\"}, {name: \"same\", data: \"2\"}])))",
         "{same: <bytes 1: 32>, other: <bytes 0:>}"},
    });
    // Levels: 42 acts as 9, -3 as 0 (stored), "high" leaves 6.
    std::string body = "let d = \"\"\nfor i in range(400) { d = d + \"abcabc\" }\n";
    // The length is kept as printed text and compared as such with the other runs. The data is
    // 2400 very repetitive bytes, so any real compression shows up clearly against it.
    std::string stored = run(body + "print(len(zip_create({\"f\": d}, -3)))");
    EXPECT_EQ(run(body + "print(len(zip_create({\"f\": d}, 0)))"), stored);
    EXPECT_EQ(run(body + "print(len(zip_create({\"f\": d}, 42)))"), run(body + "print(len(zip_create({\"f\": d}, 9)))"));
    EXPECT_EQ(run(body + "print(len(zip_create({\"f\": d}, \"high\")))"), run(body + "print(len(zip_create({\"f\": d}, 6)))"));
    EXPECT_LT(std::stoi(run(body + "print(len(zip_create({\"f\": d})))")), std::stoi(stored));
    // The entry name is one byte long, as in the map form above, so the lengths can only match if
    // the list form stores the data as well and the mode adds nothing.
    EXPECT_EQ(run(body + "let z = zip_create([{name: \"m\", data: d, mode: 384, level: 0}])\nprint(len(z))"), stored);
}

TEST(ZipBuiltins, PasswordArchiveFromInfoZip) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("command -v zip");
    std::string dir = velth_test::temp_path("velth-zp");
    velth_test::run_shell("mkdir -p " + velth_test::sh_quote(dir));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before zip reads it.
    std::ofstream(dir + "/s.txt") << "secret contents";
    // Running inside the directory makes zip record the bare name s.txt, the key expected below.
    ASSERT_EQ(velth_test::run_shell("zip -q -P secret p.zip s.txt", "", dir).status, 0);
    std::string path = dir + "/p.zip";
    run_cases({
        {("print(unzip(read_bytes(\"" + path + "\"), \"secret\"))").c_str(), "{s.txt: <bytes 15: 73 65 63 72 65 74 20 63 6f 6e 74 65 6e 74 73>}"},
        {("unzip(read_bytes(\"" + path + "\"))").c_str(),
         "error: unzip() failed: unsupported: s.txt: the entry is encrypted (password-protected); pass the password"},
    });
    velth_test::run_shell("rm -rf " + velth_test::sh_quote(dir));
}

// The picture writers give strings of bytes: the page takes them as they
// are, says which URL holds anything else, and leaves a URL it lacks out.
TEST(DocModule, PicturesFromTheCanvasReachThePdf) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("command -v pdfimages");
    const std::string path = velth_test::temp_path("velth-canvas-pdf") + ".pdf";
    // "written" is printed last, so this output also proves that drawing, rendering and saving all
    // went through without an error.
    EXPECT_EQ(run("let c = canvas_create(40, 30)\n"
                  "let p = pdf_render(\"<p>t</p><img src=t.png><img src=gone.png>\", \"\", "
                  "{images: {\"t.png\": canvas_to_png(c)}})\n"
                  "write_bytes(\"" + path + "\", p)\nprint(\"written\")"),
              "written");
    const auto list = velth_test::run_shell("pdfimages -list " + velth_test::sh_quote(path));
    std::remove(path.c_str());
    ASSERT_EQ(list.status, 0) << list.err;
    // The width, height and colour columns must be those of the 40 by 30 canvas. The check after
    // it compares the first such row with the last row of type "image"; the mask has a type of its
    // own and doesn't count.
    EXPECT_NE(list.out.find("image      40    30  rgb"), std::string::npos) << list.out;
    // One picture (with its mask): gone.png is left out.
    EXPECT_EQ(list.out.find("image      40    30  rgb"), list.out.rfind("image      ")) << list.out;
    // A picture's value is checked only when the page asks for its URL: 5 under t.png is an error
    // while the page shows t.png, but goes unnoticed when it shows u.png.
    run_cases({
        {"pdf_render(\"<img src=t.png>\", \"\", {images: {\"t.png\": 5}})",
         "error: pdf_render(): images[\"t.png\"] must be bytes or a string, not int"},
        {"pdf_page_image(\"<img src=t.png>\", \"\", {images: {\"t.png\": [1]}})",
         "error: pdf_page_image(): images[\"t.png\"] must be bytes or a string, not list"},
        {"print(len(pdf_render(\"<img src=u.png>\", \"\", {images: {\"t.png\": 5}})) > 500)", "true"},
    });
}
