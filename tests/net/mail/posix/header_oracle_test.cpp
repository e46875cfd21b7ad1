// Header words, address lists and dates of generated values, each as
// python3's email package reads it.
#include <gtest/gtest.h>

#include "net/mail/mail_message.h"
#include "oracle_lines.h"

using namespace ovex::net;

namespace {

// Any kind other than "header" and "address" is read as a date. A date that cannot be parsed
// becomes the word "unreadable", so both sides can agree on a refusal too.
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
    auto checked = mail_test::compare_oracle_lines("header_oracle.py", ours);
    // An exact count, so a script that stops early cannot pass by agreeing on fewer values.
    for (const char* kind : {"header", "address", "date"}) EXPECT_EQ(checked[kind], 2000) << kind;
}
