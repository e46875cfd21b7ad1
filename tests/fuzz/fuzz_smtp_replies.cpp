// A server's replies from the fuzzer: the reply reader, the extension
// queries built on an EHLO answer and a whole sending exchange must end in
// a reply or an error, never a crash or a runaway.
#include <cstdint>
#include <memory>

#include "fuzz_connection.h"
#include "hal/platform_host.h"
#include "net/mail/smtp_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    ovex::net::SmtpClient client(ovex::hal::platform_host(), "", 1000, "");
    client.connection.attach(std::make_unique<FuzzBytes>(data + 1, size - 1, piece));
    if (data[0] & 0x80) {
        client.helo_name = "fuzz.test";
        if (client.ehlo().kind != ovex::error_kind::ok) return 0;
        (void)client.offers_auth("PLAIN");
        if (client.auth_xoauth2("u@fuzz.test", "t").kind != ovex::error_kind::ok)
            (void)client.send_mail("a@fuzz.test", {"b@fuzz.test", "c@fuzz.test"}, "Subject: x\n\n.body\r\n\xc3\xa4");
        return 0;
    }
    for (int i = 0; i < 64; ++i)
        if (!client.read_reply().ok) break;
    return 0;
}
