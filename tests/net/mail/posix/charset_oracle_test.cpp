// Every cell of the single-byte tables, every cp932, GBK and Big5 pair,
// every JIS X 0208 cell and 10,000 GB 18030 four-byte forms, each as
// python3's codecs decode it strictly, each read as the body of a message
// whose Content-Type names the charset.
#include <gtest/gtest.h>

#include "net/mail/mail_message.h"
#include "oracle_lines.h"

TEST(CharsetOracle, AgreesWithPythonCodecs) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    auto checked = mail_test::compare_oracle_lines(
        "charset_oracle.py", [](const std::string& name, const std::string& bytes) {
            return ovex::net::parse_mail_message("Content-Type: text/plain; charset=" + name + "\r\n\r\n" + bytes, false)
                .text;
        });
    for (const char* name : {"windows-1250", "windows-1251", "windows-1252", "koi8-r", "iso-8859-2", "iso-8859-15",
                             "cp932", "gbk", "big5", "iso-2022-jp", "gb18030"})
        EXPECT_GT(checked[name], 200) << name << " was not compared";
}
