// Workbooks with hostile texts converted to CSV by the office suite's
// headless converter, and the carriage return kept for a Python reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "oracle.h"
#include "run_process.h"
#include "script.h"

using namespace ovex::userland::velth;

namespace {

// Writes the workbook the expression makes to `path`; its error otherwise.
std::string write_book(const std::string& expression, const std::string& path) {
    velth_test::ScriptVm vm;
    auto got = vm.run("xlsx_create(" + expression + ")", "<t>", true);
    if (!got.ok || got.value.tag != ValueTag::Bytes) return got.error.empty() ? "no bytes" : got.error;
    const auto& bytes = got.value.as_bytes();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return "";
}

std::string slurp(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

const char* kHostile =
    "{sheets: [{sheet: \"It's <odd> & \\\"x\\\"\", freeze_pane: \"B2\", columns: [\"text\", \"n\", \"r\"], rows: ["
    "[\"x\\\"y'\\u0002z\", 1, 0.25], [\"<tag a=\\\"1\\\">&amp;</tag>\", 2, 0.5], [\"line1\\nline2\", 3, -0.75],"
    " [\"tab\\there\", 4, 1e-7], [\"=1+1\", 5, 123456789.125], [\"  lead and trail  \", -6, 1.5],"
    " [\"caf\\u00e9 \\u2603 \xf0\x9f\x98\x80\", 7, 2.0], [\"\\u0001\\u001f\\u007f\", 8, 3], [\"]]>\", 9, nil],"
    " [\"comma, \\\"quoted\\\"\", true, false], [\"_x0041_ and _x005f_\", 10, nil], [nil, 1e300 * 1e300, 0.1]]},"
    " {sheet: \"Two\", merges: [[1, 1, 1, 2]], col_widths: [40],"
    " rows: [[\"merged\", \"hidden\"], [{v: 1234.5, s: \"dec\"}, {v: 7, s: \"count\"}]]}]}";

}  // namespace

TEST(XlsxPeers, HostileWorkbooksConvertToCsv) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("soffice --version");
    const std::string dir = velth_test::temp_path("velth-office");
    std::filesystem::create_directories(dir);
    const std::string book = dir + "/b.xlsx";
    ASSERT_EQ(write_book(kHostile, book), "");
    // A profile of its own: the machine's users must not share one, and a
    // running office elsewhere must not take the job over.
    auto run = velth_test::run_shell(
        "timeout 180 soffice -env:UserInstallation=file://" + dir + "/profile --headless --convert-to "
        "'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1' --outdir " +
        velth_test::sh_quote(dir) + " " + velth_test::sh_quote(book));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(slurp(dir + "/b-It's <odd> & \"x\".csv"),
              "text,n,r\n"
              "\"x\"\"y'\x02z\",1,0.25\n"
              "\"<tag a=\"\"1\"\">&amp;</tag>\",2,0.5\n"
              "\"line1\nline2\",3,-0.75\n"
              "tab\there,4,0.0000001\n"
              "=1+1,5,123456789.125\n"
              "  lead and trail  ,-6,1.5\n"
              "caf\xc3\xa9 \xe2\x98\x83 \xf0\x9f\x98\x80,7,2\n"
              "\x01\x1f\x7f,8,3\n"
              "]]>,9,\n"
              "\"comma, \"\"quoted\"\"\",TRUE,FALSE\n"
              "_x0041_ and _x005f_,10,\n"
              ",#NUM!,0.1\n");
    // Shown as formatted; the merge hides its second cell but keeps its text.
    EXPECT_EQ(slurp(dir + "/b-Two.csv"), "merged,hidden\n\"1,234.5\",7\n");
    std::filesystem::remove_all(dir);
}

// XML readers turn a raw CR into LF; the workbook keeps it as a reference.
TEST(XlsxPeers, CarriageReturnsSurviveAnXmlReader) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import openpyxl'");
    const std::string book = velth_test::temp_path("velth-cr") + ".xlsx";
    ASSERT_EQ(write_book("[[\"a\\r\\nb\", \"c\\rd\"]]", book), "");
    auto py = velth_test::run_shell(
        "/usr/bin/python3 -c 'import sys, openpyxl\n"
        "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
        "print(repr([ws[\"A1\"].value, ws[\"B1\"].value]))' " +
        velth_test::sh_quote(book));
    std::remove(book.c_str());
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "['a\\r\\nb', 'c\\rd']\n");
}
