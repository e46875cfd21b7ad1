// 1,000 messages made with python3's email package, fetched whole with
// attachments by mail_fetch from the scripted server, against python3's own
// reading of each.
#include <gtest/gtest.h>

#include <filesystem>

#include "imap_peer.h"
#include "mailbox_reading.h"

using namespace mail_test;

TEST(MailboxOracle, FetchedMessagesReadAsPythonReadsThem) {
    REQUIRE_PEER();
    const std::string box = velth_test::temp_path("velth-mailbox");
    const std::string source = std::string(VELTH_SOURCE_DIR) + "/tests/net/mail/";
    ASSERT_EQ(velth_test::run_shell("/usr/bin/python3 " + sh_quote(source + "make_mailbox.py") + " " + sh_quote(box) +
                                    " 1000 >/dev/null 2>&1")
                  .status,
              0);
    ImapPeer peer("{\"user\": \"u\", \"password\": \"p\", \"messages\": 1000, \"maildir\": \"" + box + "\"}");
    const std::string differences = mailbox_differences(peer.port(), box);
    std::filesystem::remove_all(box);
    EXPECT_EQ(differences.substr(0, differences.find('\n')), "1000 1000 0") << differences;
}
