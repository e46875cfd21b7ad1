// csv_parse against the node csv-spectrum package's files and the JSON it
// gives for each, and the stray-quote rule those files rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "oracle.h"
#include "run_process.h"
#include "script_lines.h"

namespace {

std::string spectrum_dir() { return std::string(VELTH_SOURCE_DIR) + "/build/node-peers/node_modules/csv-spectrum"; }

std::string quoted(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

TEST(CsvPeers, SpectrumFilesGiveTheirJson) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    const std::filesystem::path csvs = spectrum_dir() + "/csvs";
    if (!std::filesystem::is_directory(csvs))
        VELTH_PEER_MISSING("node-peers (tools/install-node-peers)") << "no csv-spectrum in " << spectrum_dir();
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(csvs))
        if (e.path().extension() == ".csv") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const auto& csv : files) {
        const std::string stem = csv.stem().string();
        const std::string json = spectrum_dir() + "/json/" + stem + ".json";
        // The package's own JSON for this file names another phone number
        // than its CSV holds (and is one object, not a list): that one key
        // is the package's slip, every other field is compared.
        const std::string slip = stem == "location_coordinates" ? "\"Contact Phone Number\"" : "";
        std::string program = "let got = csv_parse(read_file(" + quoted(csv.string()) + "), {\"types\": false})\n" +
                              "let want = json_parse(read_file(" + quoted(json) + "))\n" +
                              "if type(want) == \"map\" { want = [want] }\n";
        if (!slip.empty())
            program += "for r in got { del(r, " + slip + ") }\nfor r in want { del(r, " + slip + ") }\n";
        program += "print(json_stringify(got) == json_stringify(want))\nprint(json_stringify(got))\n";
        const std::string out = velth_test::printed_lines(program);
        EXPECT_EQ(out.substr(0, 5), "true|") << stem << ": " << out;
    }
}

// A quote opens a quoted stretch only at the start of a field; one inside
// bare text is kept as it stands.
TEST(CsvParse, QuotesInsideBareFields) {
    struct Case {
        const char* text;
        const char* printed;
    };
    const Case cases[] = {
        {"37.8\"N 121\"W,x", R"([["37.8\"N 121\"W","x"]])"},
        // One stray quote must not swallow the records after it.
        {"12\" ruler,3\nnext,4", R"([["12\" ruler","3"],["next","4"]])"},
        {"\"ab\"cd,\"\"\"q\"\"\"", R"([["abcd","\"q\""]])"},
        {"\"a\" \"b\"", R"([["a \"b\""]])"},
        {",\"x,y\",", R"([["","x,y",""]])"},
    };
    for (const Case& c : cases) {
        std::string lit;
        for (const char* p = c.text; *p; ++p) {
            if (*p == '"' || *p == '\\') lit += '\\';
            if (*p == '\n') lit += "\\n";
            else lit += *p;
        }
        EXPECT_EQ(velth_test::printed_lines("print(json_stringify(csv_parse(\"" + lit +
                                            "\", {header: false, types: false})))"),
                  c.printed)
            << c.text;
    }
}
