// Every cell of the single-byte tables, every cp932, GBK and Big5 pair,
// every JIS X 0208 cell and 10,000 GB 18030 four-byte forms, each as
// python3's codecs decode it strictly.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "net/mail/charset.h"
#include "support/oracle.h"
#include "support/run_process.h"

using namespace ovex::net;

namespace {

std::string unhex(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

TEST(CharsetOracle, AgreesWithPythonCodecs) {
    const std::string cmd = "/usr/bin/python3 " + velth_test::sh_quote(std::string(VELTH_SOURCE_DIR) + "/tests/net/mail/charset_oracle.py");
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    auto out = velth_test::run_oracle(cmd);
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    std::string line;
    std::map<std::string, int> checked, wrong;
    while (std::getline(lines, line)) {
        const std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
        const std::string name = line.substr(0, a);
        const std::string bytes = unhex(line.substr(a + 1, b - a - 1));
        const std::string want = unhex(line.substr(b + 1));
        ++checked[name];
        const std::string got = charset_to_utf8(bytes, name);
        if (got != want && ++wrong[name] <= 3)
            ADD_FAILURE() << name << " " << line.substr(a + 1, b - a - 1) << ": got " << testing::PrintToString(got)
                          << ", python " << testing::PrintToString(want);
    }
    EXPECT_TRUE(wrong.empty());
    for (const char* name : {"windows-1250", "windows-1251", "windows-1252", "koi8-r", "iso-8859-2", "iso-8859-15",
                             "cp932", "gbk", "big5", "iso-2022-jp", "gb18030"})
        EXPECT_GT(checked[name], 200) << name << " was not compared";
}
