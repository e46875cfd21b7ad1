/*
 * Runs small Velth scripts and compares the log lines they print with exact expected text,
 * covering level filtering, the text and JSON layouts, and bad arguments. Timestamps vary, so the
 * first test checks one for shape and cuts the rest off by fixed offsets. The second pipes script
 * output through Python to show that both layouts can be parsed back.
 */
#include <gtest/gtest.h>

#include <regex>

#include "support/oracle.h"
#include "support/script.h"

namespace {

const std::regex kStamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");

}  // namespace

TEST(Logging, LevelsFormatsAndErrors) {
    // The level and format set by a call hold for the rest of the script, so call order matters.
    // log_debug under the default level and log_info after "WARNING" print nothing, which leaves
    // eleven lines.
    auto r = velth_test::run_script(
        "log_debug(\"hidden\")\nlog_info(\"x\")\nprint(log_get_level(), log_get_format())\n"
        "log_set_level(\"WARNING\")\nprint(log_get_level())\nlog_info(\"hidden too\")\n"
        "log_warn(\"started\", {\"port\": 8080, \"host\": \"a\"})\nlog_warn(\"plain\", {})\nlog_warn(\"list\", [1])\n"
        "log_error(\"two\\nlines\")\n"
        "log_set_format(\"JSON\")\nprint(log_get_format())\nlog_warn(\"low disk\", {\"free\": 0.5, \"msg\": 1})\n"
        "log_error(\"a\\nb\")\nprint_part(\"pre\")\nlog_error(\"joined\")\n");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.lines.size(), 11u) << r.out();
    auto stamp_of = [](const std::string& line, size_t at) { return line.substr(at, 20); };
    EXPECT_TRUE(std::regex_match(stamp_of(r.lines[0], 1), kStamp)) << r.lines[0];
    // The opening bracket plus the 20-character stamp take indexes 0 to 20, so the fixed text
    // starts at 21.
    EXPECT_EQ(r.lines[0].substr(21), "] [INFO] x");
    EXPECT_EQ(r.lines[1], "info text");
    EXPECT_EQ(r.lines[2], "warn");
    EXPECT_EQ(r.lines[3].substr(21), "] [WARN] started {\"port\":8080, \"host\":\"a\"}");
    EXPECT_EQ(r.lines[4].substr(21), "] [WARN] plain");
    // Only a map adds fields: the list [1] leaves no trace, just as the empty map above adds no
    // braces.
    EXPECT_EQ(r.lines[5].substr(21), "] [WARN] list");
    // A line break in a text-format message cannot start a forged line.
    EXPECT_EQ(r.lines[6].substr(21), "] [ERROR] two\\nlines");
    EXPECT_EQ(r.lines[7], "json");
    EXPECT_EQ(r.lines[8].substr(0, 9), "{\"time\":\"");
    // The JSON prefix is 9 characters and the stamp 20, hence offset 29. A field named like a
    // built-in key is appended, not merged, so "msg" appears twice.
    EXPECT_EQ(r.lines[8].substr(29), "\",\"level\":\"WARN\",\"msg\":\"low disk\",\"free\":0.5,\"msg\":1}");
    EXPECT_EQ(r.lines[9].substr(29), "\",\"level\":\"ERROR\",\"msg\":\"a\\nb\"}");
    // print_part leaves its line open and the record continues it, so the prefix check covers 3 +
    // 9 characters.
    EXPECT_EQ(r.lines[10].substr(0, 12), "pre{\"time\":\"");

    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        {"log_set_level(\"verbose\")",
         "log_set_level(): unknown log level 'verbose' (expected 'debug', 'info', 'warn', 'error')"},
        {"log_set_format(\"xml\")", "log_set_format(): unknown log format 'xml' (expected 'text' or 'json')"},
        {"log_info(1)", "log_info() wants a string, got a int"},
    };
    for (const auto& c : cases) EXPECT_EQ(velth_test::run_script(c.source).error, c.error) << c.source;
}

TEST(LoggingOracle, LinesParseBackInPython) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    auto r = velth_test::run_script(
        "log_info(\"svc up\", {\"port\": 8080, \"tags\": [\"a\", \"\\u{e9}\"], \"ratio\": 0.25e0})\n"
        "log_set_format(\"json\")\nlog_info(\"svc up\", {\"port\": 8080, \"tags\": [\"a\", \"\\u{e9}\"]})\n");
    ASSERT_TRUE(r.ok) << r.error;
    auto out = velth_test::run_oracle(
        "python3 -c 'import json,sys,re,datetime\n"
        "t=sys.stdin.readline().rstrip(\"\\n\")\n"
        "m=re.match(r\"\\[(.*?)\\] \\[(\\w+)\\] (.*?) (\\{.*\\})$\",t)\n"
        "datetime.datetime.strptime(m.group(1),\"%Y-%m-%dT%H:%M:%SZ\")\n"
        "print(m.group(2),m.group(3),json.loads(m.group(4)))\n"
        "j=json.loads(sys.stdin.readline())\n"
        "print(list(j.keys()),j[\"level\"],j[\"msg\"],j[\"tags\"])'",
        r.out());
    ASSERT_TRUE(out.has_value());
    // Python dicts keep insertion order, so the key list also pins the order in which the JSON
    // fields are written.
    EXPECT_EQ(*out,
              "INFO svc up {'port': 8080, 'tags': ['a', '\xc3\xa9'], 'ratio': 0.25}\n"
              "['time', 'level', 'msg', 'port', 'tags'] INFO svc up ['a', '\xc3\xa9']\n");
}
