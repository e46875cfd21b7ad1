/*
 * Builds workbooks by running xlsx_create() on script expressions, then checks the XML parts
 * inside the resulting zip, the refusal messages and the small text helpers. Most layout checks go
 * through book(), which unpacks the bytes into named parts, and has(), which looks for an exact
 * piece of a part. Refusals go through failure(), which keeps only the error text. The last test
 * hands a finished file to openpyxl, so that a reader from outside the project confirms the
 * package as a whole.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "docs/archive/zip.h"
#include "docs/doc_builtins.h"
#include "oracle.h"
#include "run_process.h"
#include "script.h"

using namespace ovex::userland::velth;

namespace {

// The workbook a program's last expression builds, or its error.
struct Book {
    // Empty when the workbook was built and unpacked. Tests assert on this before they look at
    // parts, since a failed build leaves parts empty.
    std::string error;
    std::vector<ovex::docs::ZipEntry> parts;
    std::string part(const std::string& name) const {
        for (const auto& p : parts)
            if (p.name == name) return {p.data.begin(), p.data.end()};
        // A missing part gives a text instead of a crash, so the search that follows fails and the
        // printed sheet names the part that was not found.
        return "<missing " + name + ">";
    }
    // Counts from 1, as the part names in the package do.
    std::string sheet(int n = 1) const { return part("xl/worksheets/sheet" + std::to_string(n) + ".xml"); }
};

// Takes the source text of an expression, not a value, and evaluates it twice: once alone, then as
// the argument of xlsx_create() in a new VM. A mistake in the expression itself is thus reported
// before xlsx_create() is involved.
Book book(const std::string& expression) {
    Book b;
    auto r = velth_test::run_script("let __b = " + expression + "\n__b");
    if (!r.ok) {
        b.error = r.error;
        return b;
    }
    velth_test::ScriptVm vm;
    auto got = vm.run("xlsx_create(" + expression + ")", "<t>", true);
    if (!got.ok || got.value.tag != ValueTag::Bytes) {
        b.error = got.error;
        return b;
    }
    const auto& bytes = got.value.as_bytes();
    auto read = ovex::docs::read_zip(bytes.data(), bytes.size(), nullptr);
    if (!read.ok) b.error = read.error.to_text();
    else b.parts = std::move(*read);
    return b;
}

// Gives "ok" when the call succeeds, a text that holds none of the expected messages, so a spec
// that is wrongly accepted fails its row.
std::string failure(const std::string& expression) {
    velth_test::ScriptVm vm;
    auto got = vm.run("xlsx_create(" + expression + ")", "<t>", true);
    return got.ok ? "ok" : got.error;
}

// The piece must appear unbroken, so one that spans several cells also proves their order and that
// nothing stands between them.
bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

}  // namespace

TEST(Xlsx, PackageOrderAndSingleSheetCells) {
    Book b = book("[[\"a\", 1], [\"b\", 2.5]]");
    ASSERT_EQ(b.error, "");
    std::vector<std::string> names;
    for (const auto& p : b.parts) names.push_back(p.name);
    // Comparing whole vectors fixes the order of the parts as well as their presence, and fails on
    // an extra part.
    EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                               "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml", "xl/styles.xml"}));
    std::string s = b.sheet();
    EXPECT_TRUE(has(s, "<c r=\"A1\" t=\"inlineStr\" s=\"0\"><is><t xml:space=\"preserve\">a</t></is></c>")) << s;
    EXPECT_TRUE(has(s, "<c r=\"B1\" s=\"0\"><v>1</v></c>"));
    EXPECT_TRUE(has(s, "<c r=\"B2\" s=\"0\"><v>2.5</v></c>"));
    EXPECT_TRUE(has(s, "<cols><col min=\"1\" max=\"1\" width=\"10.0\" customWidth=\"1\"/><col min=\"2\" max=\"2\" "
                       "width=\"10.0\" customWidth=\"1\"/></cols>"));
    EXPECT_TRUE(has(b.part("xl/workbook.xml"), "<sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/>"));
    EXPECT_TRUE(has(b.part("xl/_rels/workbook.xml.rels"), "Id=\"rId2\""));
    // Style numbers therefore run from 0 to 39, which is why a style of 45 falls back to 0 in the
    // next test.
    EXPECT_TRUE(has(b.part("xl/styles.xml"), "<cellXfs count=\"40\">"));
}

TEST(Xlsx, HeadersStylesNumbersPanesMergesWidths) {
    struct Case {
        const char* spec;
        const char* piece;
    };
    // A style is a number or a name, and "_edge" adds 20: "header" is 2, so "header_edge" is 22.
    // Unknown names, a doubled suffix and numbers out of range give 0. Pane splits count what lies
    // before the cell, so "B2" gives 1 and 1, while "C", with no row, gets 1 and 4. Infinity and
    // NaN have no number form in a cell and become #NUM!. A non-list in rows still uses up its row
    // number, but a non-map in records does not: {j: 2} lands in row 3, right after {k: 1}.
    const Case cases[] = {
        {"[{name: \"x\", n: 1}]", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\" s=\"2\">"},
        {"[{name: \"x\", n: 1}]", "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\" s=\"0\"><is><t xml:space=\"preserve\">x</t>"},
        {"[[nil, 1]]", "<row r=\"1\"><c r=\"B1\" s=\"0\"><v>1</v></c></row>"},
        {"[[{v: nil, s: \"total\"}]]", "<c r=\"A1\" s=\"8\"/>"},
        {"[[{v: 1, s: 22}, {v: 1, s: \"header_edge\"}, {v: 1, s: 45}, {v: 1, s: -1}, {v: 1, s: \"Header\"}, {v: 1, s: \"x_edge\"}]]",
         "<c r=\"A1\" s=\"22\"><v>1</v></c><c r=\"B1\" s=\"22\"><v>1</v></c><c r=\"C1\" s=\"0\"><v>1</v></c><c r=\"D1\" s=\"0\">"
         "<v>1</v></c><c r=\"E1\" s=\"0\"><v>1</v></c><c r=\"F1\" s=\"20\">"},
        {"[[{v: 1, s: \"total_edge_edge\"}]]", "<c r=\"A1\" s=\"0\"><v>1</v></c>"},
        {"[[0.1, real(1) / 3, 1e15, 123456789012345.0, true]]",
         "<v>0.1</v></c><c r=\"B1\" s=\"0\"><v>0.3333333333333333</v></c><c r=\"C1\" s=\"0\"><v>1e+15</v></c>"
         "<c r=\"D1\" s=\"0\"><v>123456789012345</v></c><c r=\"E1\" t=\"b\" s=\"0\"><v>1</v></c>"},
        {"[[1.500, 2.000]]", "<v>1.5</v></c><c r=\"B1\" s=\"0\"><v>2</v></c>"},
        {"[[1e308 * 1e308, 1e308 * 1e308 - 1e308 * 1e308]]", "<c r=\"A1\" t=\"e\" s=\"0\"><v>#NUM!</v></c><c r=\"B1\" t=\"e\" s=\"0\"><v>#NUM!</v></c>"},
        {"{freeze_pane: \"B2\", rows: []}", "<pane xSplit=\"1\" ySplit=\"1\" topLeftCell=\"B2\""},
        {"{freeze_pane: \"A2\", rows: []}", "<pane xSplit=\"0\" ySplit=\"1\""},
        {"{freeze_pane: \"C\", rows: []}", "<pane xSplit=\"1\" ySplit=\"4\" topLeftCell=\"C\""},
        {"{freeze_pane: \"A\\\"<\", rows: []}", "topLeftCell=\"A&quot;&lt;\""},
        {"{merges: [[1, 1, 1, 3], \"D4:E5\"], rows: []}", "<mergeCells count=\"2\"><mergeCell ref=\"A1:C1\"/><mergeCell ref=\"D4:E5\"/></mergeCells>"},
        {"{merges: \"A1:B1\", rows: [[1]]}", "</sheetData><pageSetup"},
        {"{col_widths: [20, \"x\"], rows: [[\"a long text that would widen\"]]}",
         "<cols><col min=\"1\" max=\"1\" width=\"20.0\" customWidth=\"1\"/><col min=\"2\" max=\"2\" width=\"11.0\" customWidth=\"1\"/></cols>"},
        {"{rows: []}", "<cols><col min=\"1\" max=\"1\" width=\"11.0\" customWidth=\"1\"/></cols>"},
        {"{rows: [[\"abcdefghijklmnopqrstuvwxyz\"]]}", "width=\"29.0\""},
        {"{rows: [5, [1]]}", "<row r=\"2\">"},
        {"[[\"a\\u0001b\\tc\"]]", "a_x0001_b\tc"},
        // Text that reads as an escape keeps its underscore escaped; near misses stay as they are.
        {"[[\"_x0041_ _x00zz_ _X0041_ _x004_\"]]", "_x005F_x0041_ _x00zz_ _X0041_ _x004_"},
        {"{columns: [\"k\"], records: [{k: 1}, 5, {j: 2}]}", "<row r=\"2\"><c r=\"A2\" s=\"0\"><v>1</v></c></row><row r=\"3\"></row>"},
    };
    for (const Case& c : cases) {
        Book b = book(c.spec);
        // Ends the test at the first spec that does not build, whereas a missing piece below lets
        // the other cases run.
        ASSERT_EQ(b.error, "") << c.spec;
        EXPECT_TRUE(has(b.sheet(), c.piece)) << c.spec << "\n" << b.sheet();
    }
}

TEST(Xlsx, SheetsNamesAndRefusals) {
    Book two = book("{sheets: [[[1]], [[2]]]}");
    ASSERT_EQ(two.error, "");
    EXPECT_TRUE(has(two.part("xl/workbook.xml"), "<sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Sheet2\""));
    EXPECT_TRUE(has(two.sheet(2), "<v>2</v>"));
    EXPECT_EQ(book("{sheets: [{sheet: \"" + std::string(31, 'n') + "\"}]}").error, "");
    // Each \xc3\xa9 is one character in two bytes, so this name has 31 characters in 62 bytes and
    // shows that the limit counts characters.
    std::string wide;
    for (int i = 0; i < 31; ++i) wide += "\xc3\xa9";
    EXPECT_EQ(book("{sheets: [{sheet: \"" + wide + "\"}]}").error, "");
    const std::string name_error = " is not a sheet name (1 to 31 characters, none of : \\ / ? * [ ])";
    struct Case {
        std::string spec, error;
    };
    // Names that differ only in case clash, and the message quotes the later one. Merge numbers
    // must be four integers from 1, so 1.0 is refused although it is whole. The last row has two
    // mistakes and expects the merge error, which pins that merges are checked before the sheet
    // name.
    const Case cases[] = {
        {"{sheets: [{sheet: \"Data\", rows: []}, {sheet: \"data\", rows: []}]}", "xlsx_create(): two sheets are named \"data\""},
        {"{sheets: nil}", "xlsx_create(): sheets is a list of one or more sheets"},
        {"{sheets: []}", "xlsx_create(): sheets is a list of one or more sheets"},
        {"{sheets: [5]}", "xlsx_create(): a sheet is a map or a list of rows"},
        {"5", "xlsx_create() argument must be a map or a list of rows"},
        {"{sheet: \"a:b\"}", "xlsx_create(): \"a:b\"" + name_error},
        {"{sheet: \"\"}", "xlsx_create(): \"\"" + name_error},
        {"{sheet: \"" + std::string(32, 'n') + "\"}", "xlsx_create(): \"" + std::string(32, 'n') + "\"" + name_error},
        {"{merges: [[1, 1, 1]]}", "xlsx_create(): a merge is \"A1:C1\" or [first_row, first_col, last_row, last_col], each from 1"},
        {"{merges: [[0, 1, 1, 3]]}", "xlsx_create(): a merge is \"A1:C1\" or [first_row, first_col, last_row, last_col], each from 1"},
        {"{merges: [[1.0, 1, 1, 3]]}", "xlsx_create(): a merge is \"A1:C1\" or [first_row, first_col, last_row, last_col], each from 1"},
        {"{merges: [\"A1-B2\"], sheet: \"bad:name\"}", "xlsx_create(): \"A1-B2\" is not a cell range"},
    };
    for (const Case& c : cases) EXPECT_TRUE(has(failure(c.spec), c.error)) << c.spec << ": " << failure(c.spec);
}

// Columns count from 0 here: 26 single letters fill 0 to 25, and 676 pairs fill 26 to 701, so 702
// is the first with three. A negative index gives an empty text.
TEST(Xlsx, TextPieces) {
    EXPECT_EQ(column_letters(0), "A");
    EXPECT_EQ(column_letters(25), "Z");
    EXPECT_EQ(column_letters(26), "AA");
    EXPECT_EQ(column_letters(701), "ZZ");
    EXPECT_EQ(column_letters(702), "AAA");
    EXPECT_EQ(column_letters(-1), "");
    // Tab and newline pass through, but a carriage return needs a reference, because XML readers
    // turn a raw one into a newline.
    EXPECT_EQ(xml_escape("\"&'<>\x1f\t\n\r"), "&quot;&amp;&apos;&lt;&gt;_x001F_\t\n&#13;");
    // The values include the smallest and largest positive doubles. Equality is exact, since
    // real_text must lose no bits on the way back through strtod.
    for (double r : {0.1, 1.0 / 3, 1e15, -2.5e-300, 5e-324, 1.7976931348623157e308})
        EXPECT_EQ(std::strtod(real_text(r).c_str(), nullptr), r) << real_text(r);
}

TEST(Xlsx, WorkbooksLoadInOpenpyxl) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import openpyxl'");
    velth_test::ScriptVm vm;
    auto got = vm.run(
        "xlsx_create({sheets: [{sheet: \"Data & <more>\", freeze_pane: \"B2\", merges: [[1, 1, 1, 2]], col_widths: [30, 12],"
        " columns: [\"name\", \"n\"], rows: [[\"x\\\"y'\\u0002z\", 1], [{v: 2.5, s: \"dec\"}, {v: 7, s: \"count\"}], [true, nil]]},"
        " [[\"second\"]]]})",
        "<t>", true);
    // Must stop the test here, because as_bytes() below needs the value of a successful run.
    ASSERT_TRUE(got.ok) << got.error;
    std::string path = velth_test::temp_path("velth-book") + ".xlsx";
    const auto& bytes = got.value.as_bytes();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // The Python source sits in single shell quotes, so it may use only double quotes itself.
    auto py = velth_test::run_shell(
        "/usr/bin/python3 -c 'import sys, openpyxl\n"
        "wb = openpyxl.load_workbook(sys.argv[1])\n"
        "print(wb.sheetnames)\n"
        "ws = wb.worksheets[0]\n"
        "print([[c.value for c in row] for row in ws.iter_rows()])\n"
        "print(ws.freeze_panes, [str(m) for m in ws.merged_cells.ranges], ws.column_dimensions[\"A\"].width)\n"
        "print(ws[\"A3\"].number_format, ws[\"B3\"].number_format, ws[\"A1\"].font.b)\n"
        "print(wb.worksheets[1][\"A1\"].value)' " +
        velth_test::sh_quote(path));
    // Removed before the checks, so a failing one leaves no file behind.
    std::remove(path.c_str());
    EXPECT_EQ(py.status, 0) << py.err;
    // The column names take row 1, so the cells styled "dec" and "count" are A3 and B3.
    EXPECT_EQ(py.out,
              "['Data & <more>', 'Sheet2']\n"
              // The merge keeps only its first cell; this reader leaves _xHHHH_ as written.
              "[['name', None], ['x\"y\\'_x0002_z', 1], [2.5, 7], [True, None]]\n"
              "B2 ['A1:B1'] 30.0\n"
              "#,##0.0 #,##0;-#,##0;\"\xe2\x80\x93\" True\n"
              "second\n");
}
