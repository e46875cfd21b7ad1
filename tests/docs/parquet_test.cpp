/*
 * Runs short scripts that call parquet_open, parquet_next, parquet_info and parquet_close on
 * stored files, and compares what they print with the expected text. The scripts are put together
 * as strings, with the file paths and batch sizes pasted in. Most tests run one complete script
 * through run; the failed-batch test instead keeps one VM across two scripts, because it needs the
 * handle to outlive an error.
 */
#include <gtest/gtest.h>

#include <string>

#include "script_lines.h"

namespace {

std::string data(const std::string& name) { return std::string(VELTH_TEST_DATA) + "/parquet/" + name; }

// Printed lines come back joined by "|". When a script fails, the expected text is the error
// alone, even if the script had printed something before it.
std::string run(const std::string& source) { return velth_test::printed_lines(source); }

}  // namespace

// Files from a writer peer (tests/data/parquet/make.mjs), two row groups,
// read in batches that cross pages and row groups, against the rows the
// writer was given.
TEST(Parquet, WrittenFilesReadBackInBatches) {
    for (const char* file : {"mixed_snappy.parquet", "mixed_uncompressed.parquet"}) {
        for (int batch : {7, 1000}) {
            // The script walks the wanted rows with its own counter i, which runs on across
            // batches, so a lost or repeated row shows up as a difference. Batches of 7 leave 3
            // rows for the last one (171 * 7 = 1197). The column flag is not selected, since its
            // encoding is refused. The last parquet_next shows that reading past the end keeps
            // giving an empty list.
            std::string program = "let want = json_parse(read_file(\"" + data("mixed.json") + "\"))\n" +
                                  "let h = parquet_open(\"" + data(file) + "\", [\"id\", \"name\", \"score\", \"tags\"])\n" +
                                  "let i = 0\nlet bad = 0\n"
                                  "while true {\n"
                                  "    let rows = parquet_next(h, " + std::to_string(batch) + ")\n"
                                  "    if len(rows) == 0 { break }\n"
                                  "    for r in rows {\n"
                                  "        let w = want[i]\n"
                                  "        if r.id != w.id or r.name != w.name or r.score != w.score or r.tags != w.tags {\n"
                                  "            if bad == 0 { print(\"row \" + str(i) + \": \" + str(r) + \" wanted \" + str(w)) }\n"
                                  "            bad = bad + 1\n"
                                  "        }\n"
                                  "        i = i + 1\n"
                                  "    }\n"
                                  "}\n"
                                  "print(str(i) + \" rows, \" + str(bad) + \" differ\")\n"
                                  "print(parquet_next(h, 5))\n"
                                  "parquet_close(h)\n";
            EXPECT_EQ(run(program), "1200 rows, 0 differ|[]") << file << " in batches of " << batch;
        }
    }
}

TEST(Parquet, InfoSelectionAndMessages) {
    const std::string f = data("mixed_snappy.parquet");
    const std::string pre = "parquet_open(\"" + f + "\"): ";
    struct Case {
        std::string program, printed;
    };
    // The selections follow these rules: a column named twice comes out once, an empty list still
    // yields rows but with no fields, and nil means all columns. A row count of 2.9 is cut to 2.
    // In the last case, closing twice and asking for the info of a closed file must both pass
    // without error, or the message would not be the one from parquet_next.
    const Case cases[] = {
        {"print(parquet_info(parquet_open(\"" + f + "\")))",
         "{rows: 1200, row_groups: 2, columns: [{name: \"id\", type: \"int32\", list: false, lists: 0}, {name: \"name\", type: "
         "\"string\", list: false, lists: 0}, {name: \"score\", type: \"double\", list: false, lists: 0}, {name: \"flag\", "
         "type: \"boolean\", list: false, lists: 0}, {name: \"tags\", type: \"string\", list: true, lists: 1}]}"},
        {"let h = parquet_open(\"" + f + "\", [\"id\", \"id\"])\nprint(parquet_next(h, 2.9))",
         "[{id: -40000}, {id: -32081}]"},
        {"let h = parquet_open(\"" + f + "\", [])\nprint(parquet_next(h, 2))", "[{}, {}]"},
        {"let h = parquet_open(\"" + f + "\", nil)\nprint(len(parquet_info(h).columns))", "5"},
        {"parquet_open(\"" + f + "\", [\"nope\"])", "error: " + pre + "no column 'nope'"},
        {"parquet_open(\"" + f + "\", [5])", "error: parquet_open() wants the columns as names"},
        {"parquet_open(5)", "error: parquet_open() wants a string, got a int"},
        {"parquet_open(\"" + data("mixed.json") + "\")",
         "error: parquet_open(\"" + data("mixed.json") + "\"): not a Parquet file (no PAR1 at its start and end)"},
        {"let h = parquet_open(\"" + f + "\", [\"id\"])\nparquet_next(h, 0)", "error: parquet_next() wants how many rows, 1 or more"},
        {"let h = parquet_open(\"" + f + "\", [\"id\"])\nparquet_next(h, \"3\")", "error: parquet_next() wants how many rows, 1 or more"},
        {"parquet_next(0.0, 1)", "error: parquet_next(): not a file from parquet_open"},
        {"parquet_info(-1)", "error: parquet_info(): not a file from parquet_open"},
        {"let h = parquet_open(\"" + f + "\", [\"id\"])\nparquet_close(h)\nparquet_close(h)\nprint(parquet_info(h).row_groups)\n"
         "parquet_next(h, 1)",
         "error: parquet_next(): the file was closed"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.program), c.printed) << c.program;
}

TEST(Parquet, AFailedBatchIsRepeatedNotMixed) {
    // The writer stores booleans in an encoding that is not read: the batch
    // fails on flag after id has moved on, and later batches must not hand
    // out rows whose columns stand at different records.
    const std::string f = data("mixed_snappy.parquet");
    const std::string message = "parquet_next(\"" + f + "\"): the values of 'flag' are RLE, which is not read";
    // The VM is kept for both runs because the second script uses the h that the first one
    // defined.
    velth_test::ScriptVm vm;
    auto first = vm.run("let h = parquet_open(\"" + f + "\", [\"id\", \"flag\"])\nparquet_next(h, 3)");
    EXPECT_EQ(first.error, message);
    // The same message again shows that the handle did not skip the failed batch: the second call
    // meets the same refusal instead of returning rows.
    auto again = vm.run("parquet_next(h, 3)");
    EXPECT_EQ(again.error, message);
}

// Dates, timestamps, decimals and unsigned ints come out as the values of
// the physical type they are stored in, and parquet_info names only that.
TEST(Parquet, LogicalTypesComeOutAsTheirStoredValues) {
    const std::string f = data("kinds.parquet");
    // The first printed line is the types, then one line for each row. The decimal 1234 stays an
    // unscaled integer, or the bytes 04 d2 (4 * 256 + 210) when stored as fixed-length bytes. An
    // unsigned value with all its bits set prints as -1, because the stored type is signed, and a
    // date is a plain count of days.
    EXPECT_EQ(run("let h = parquet_open(\"" + f + "\")\nlet t = []\nfor c in parquet_info(h).columns { push(t, c.type) }\n"
                  "print(join(t, \" \"))\nfor r in parquet_next(h, 2) { print(r) }"),
              "int32 fixed_len_byte_array int64 int32 int32 int64|"
              "{dec: 1234, decb: <bytes 2: 04 d2>, ts: 1700000000123, day: 19000, u32: -1, u64: -1}|"
              "{dec: 5, decb: <bytes 2: 00 05>, ts: 0, day: 1, u32: 1, u64: 1}");
}
