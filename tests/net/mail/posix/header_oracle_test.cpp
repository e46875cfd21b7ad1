// Header words, address lists and dates of generated values, each as
// python3's email package reads it.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "net/mail/mail_message.h"
#include "support/oracle.h"
#include "support/run_process.h"

using namespace ovex::net;

namespace {

std::string unhex(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ours(const std::string& kind, const std::string& text) {
    if (kind == "header") return decode_header_words(text);
    if (kind == "address") {
        std::string s;
        for (const MailAddress& a : parse_address_list(text)) s += "[" + a.name + "|" + a.address + "]";
        return s;
    }
    std::int64_t seconds = 0;
    return parse_mail_date(text, seconds) ? std::to_string(seconds) : "unreadable";
}

}  // namespace

TEST(HeaderOracle, AgreesWithPythonEmail) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import email.header'");
    auto out = velth_test::run_oracle(
        "/usr/bin/python3 " + velth_test::sh_quote(std::string(VELTH_SOURCE_DIR) + "/tests/net/mail/header_oracle.py"));
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    std::string line;
    std::map<std::string, int> checked, wrong;
    while (std::getline(lines, line)) {
        const std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
        const std::string kind = line.substr(0, a);
        const std::string text = unhex(line.substr(a + 1, b - a - 1));
        const std::string want = unhex(line.substr(b + 1));
        ++checked[kind];
        const std::string got = ours(kind, text);
        if (got != want && ++wrong[kind] <= 5)
            ADD_FAILURE() << kind << " " << testing::PrintToString(text) << ": got " << testing::PrintToString(got)
                          << ", python " << testing::PrintToString(want);
    }
    EXPECT_TRUE(wrong.empty());
    for (const char* kind : {"header", "address", "date"}) EXPECT_EQ(checked[kind], 2000) << kind;
}
