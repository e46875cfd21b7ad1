// Whole IMAP command exchanges over the fuzzer's bytes, with small bounds on
// what one command may collect so that the fuzzer reaches them: every
// exchange ends in a result or an error, a result never holds more than the
// bounds allow, and a UID fetch gives only the asked-for UIDs, each once.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>

#include "fuzz_connection.h"
#include "hal/platform_host.h"
#include "net/mail/imap_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    ovex::net::ImapClient client(ovex::hal::platform_host(), "", 5000, "");
    client.max_responses = 1 + data[1] % 32;
    client.max_response_bytes = 64 + static_cast<std::uint64_t>(data[2]) * 64;
    client.connection.attach(std::make_unique<FuzzBytes>(data + 3, size - 3, piece));
    // Tags A0001, A0002, A0003: a completion line in the input ends each exchange.
    auto r = client.command("NOOP");
    if (r.ok && r->untagged.size() > client.max_responses) std::abort();
    auto fetched = client.uid_fetch("3:1,5", "(UID BODY.PEEK[])");
    if (fetched.ok) {
        std::set<std::uint32_t> seen;
        for (const auto& m : *fetched)
            if (m.uid < 1 || m.uid > 5 || m.uid == 4 || !seen.insert(m.uid).second) std::abort();
    }
    auto any = client.uid_fetch("2:*", "(FLAGS)");
    if (any.ok) {
        std::set<std::uint32_t> seen;
        for (const auto& m : *any)
            if (m.uid == 0 || !seen.insert(m.uid).second) std::abort();
    }
    return 0;
}
