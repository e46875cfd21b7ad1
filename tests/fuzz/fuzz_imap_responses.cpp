// A server's lines from the fuzzer: untagged responses and whole command
// exchanges must end in a value or an error, never a crash or a runaway.
#include <cstdint>
#include <memory>

#include "fuzz_connection.h"
#include "hal/platform_host.h"
#include "net/mail/imap_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    ovex::net::ImapClient client(ovex::hal::platform_host(), "", 1000, "");
    client.connection.attach(std::make_unique<FuzzBytes>(data + 1, size - 1, piece));
    if (data[0] & 0x80) {
        // The first command's tag is A0001: a completion line ends the exchange.
        (void)client.select("INBOX", true);
        return 0;
    }
    for (int i = 0; i < 64; ++i) {
        auto line = client.connection.read_line(ovex::net::kImapLineLimit);
        if (!line.ok) break;
        if (line->size() >= 2 && (*line)[0] == '*' && (*line)[1] == ' ')
            (void)ovex::net::parse_untagged_response(client.connection, *line);
    }
    return 0;
}
