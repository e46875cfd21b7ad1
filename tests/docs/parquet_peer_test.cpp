// Files written by two outside writers (tests/data/parquet/peer.mjs), read
// back in batches and compared, row by row and column by column, with the
// embedded SQL engine's SELECT * of the same file; parquet_info against its
// parquet_schema(); and the files the reader refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "oracle.h"
#include "run_process.h"
#include "script_lines.h"

namespace {

std::string modules_dir() { return std::string(VELTH_SOURCE_DIR) + "/build/node-peers/node_modules"; }

// Writes the peer files once for the whole run; empty when they could not
// be made.
const std::string& peer_files() {
    static const std::string dir = [] {
        std::string out = velth_test::temp_path("velth-parquet-peers");
        std::filesystem::create_directories(out);
        auto made = velth_test::run_oracle("node " + velth_test::sh_quote(std::string(VELTH_TEST_DATA) + "/parquet/peer.mjs") +
                                           " " + velth_test::sh_quote(modules_dir()) + " " + velth_test::sh_quote(out));
        return made ? out + "/" : std::string();
    }();
    return dir;
}

// Every selected column of every row against the engine's row: prints the
// first few differences, then "N rows, M differ". Columns the reader
// refuses by encoding name (allowed when `refusals`) are read alone and
// listed instead.
std::string compare_program(const std::string& file, const std::string& jsonl, int batch, bool refusals) {
    return "let lines = split(read_file(\"" + jsonl + "\"), \"\\n\")\n"
           "let names = keys(json_parse(lines[0]))\n"
           "let readable = []\n"
           "let refused = []\n"
           "for k in names {\n"
           "    let h = parquet_open(\"" + file + "\", [k])\n"
           "    let r = pcall(fn() { while len(parquet_next(h, 100000)) > 0 { } })\n"
           "    if r.ok { readable = readable + [k] } else { refused = refused + [r.error] }\n"
           "}\n"
           "if not " + std::string(refusals ? "true" : "false") + " and len(refused) > 0 { print(refused) }\n"
           "for m in refused { print(m) }\n"
           "let h = parquet_open(\"" + file + "\", readable)\n"
           "let i = 0\nlet bad = 0\n"
           "while true {\n"
           "    let rows = parquet_next(h, " + std::to_string(batch) + ")\n"
           "    if len(rows) == 0 { break }\n"
           "    for r in rows {\n"
           "        let w = json_parse(lines[i])\n"
           "        if len(keys(r)) != len(readable) { bad = bad + 1 }\n"
           "        for k in readable {\n"
           "            if r[k] != w[k] {\n"
           "                if bad < 3 { print(\"row \" + str(i) + \" \" + k + \": \" + str(r[k]) + \" wanted \" + str(w[k])) }\n"
           "                bad = bad + 1\n"
           "            }\n"
           "        }\n"
           "        i = i + 1\n"
           "    }\n"
           "}\n"
           "parquet_close(h)\n"
           "print(str(len(readable)) + \" columns, \" + str(i) + \" rows, \" + str(bad) + \" differ\")\n";
}

}  // namespace

#define NEED_PEER_FILES()                                                                                        \
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them"; \
    if (!velth_test::have_oracle("node -e 0")) VELTH_PEER_MISSING("nodejs");                                     \
    if (!std::filesystem::exists(modules_dir() + "/@duckdb/node-api/package.json") ||                            \
        !std::filesystem::exists(modules_dir() + "/hyparquet-writer/package.json"))                              \
        VELTH_PEER_MISSING("node-peers (tools/install-node-peers)") << "no writers in " << modules_dir();       \
    const std::string dir = peer_files();                                                                        \
    ASSERT_FALSE(dir.empty()) << "the writers failed"

TEST(ParquetPeers, WrittenFilesEqualTheEnginesRows) {
    NEED_PEER_FILES();
    struct Case {
        const char* file;
        int rows;
        int columns;
    };
    // Both writers with each codec they offer here: ints past 32 bits,
    // small ints, doubles, floats, strings with and without dictionaries,
    // booleans, nulls, empty and null lists, lists of lists, structs, maps,
    // and several row groups.
    const Case cases[] = {{"duck_snappy.parquet", 5000, 14},     {"duck_gzip.parquet", 5000, 14},
                          {"duck_uncompressed.parquet", 5000, 14}, {"hyparquet_snappy.parquet", 3000, 6},
                          {"hyparquet_uncompressed.parquet", 3000, 6}};
    for (const Case& c : cases)
        for (int batch : {7, 1000}) {
            const std::string want = std::to_string(c.columns) + " columns, " + std::to_string(c.rows) + " rows, 0 differ";
            EXPECT_EQ(velth_test::printed_lines(compare_program(dir + c.file, dir + c.file + ".jsonl", batch, false)), want)
                << c.file << " in batches of " << batch;
        }
}

TEST(ParquetPeers, InfoAgreesWithTheEnginesSchema) {
    NEED_PEER_FILES();
    const std::string program = "let manifest = json_parse(read_file(\"" + dir + "manifest.json\"))\n"
                                "for f in manifest {\n"
                                "    let h = parquet_open(\"" + dir + "\" + f.file)\n"
                                "    let got = json_stringify(parquet_info(h))\n"
                                "    if got != json_stringify(f.info) { print(f.file + \": \" + got) }\n"
                                "    parquet_close(h)\n"
                                "}\n"
                                "print(len(manifest))\n";
    EXPECT_EQ(velth_test::printed_lines(program), "6");
}

// The second page format: its dictionary and plain pages read like the
// first's, and each column in a newer encoding is refused by that
// encoding's name. Zstandard is refused whole.
TEST(ParquetPeers, VersionTwoAndZstandardGiveTheirMessages) {
    NEED_PEER_FILES();
    const std::string v2 = dir + "duck_v2.parquet";
    const std::string pre = "parquet_next(\"" + v2 + "\"): the values of '";
    std::string want;
    for (const char* refused : {"i32' are DELTA_BINARY_PACKED", "i64' are DELTA_BINARY_PACKED", "dbl' are BYTE_STREAM_SPLIT",
                                "flt' are BYTE_STREAM_SPLIT", "uniq' are DELTA_LENGTH_BYTE_ARRAY"})
        want += pre + refused + ", which is not read|";
    const std::string got = velth_test::printed_lines(compare_program(v2, v2 + ".jsonl", 1000, true));
    // Which later columns a writer puts in a newer encoding is its choice;
    // what matters is that the rest read equal and nothing reads wrong.
    EXPECT_EQ(got.substr(0, want.size()), want) << got;
    EXPECT_NE(got.find(" columns, 5000 rows, 0 differ"), std::string::npos) << got;
    const std::string zstd = dir + "duck_zstd.parquet";
    EXPECT_EQ(velth_test::printed_lines("let h = parquet_open(\"" + zstd + "\")\nprint(parquet_info(h).rows)\nparquet_next(h, 7)"),
              "error: parquet_next(\"" + zstd + "\"): Zstandard compression is not read");
}
