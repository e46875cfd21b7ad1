// Any bytes as a remote.conf someone edited, and as a pasted invitation.
// Reading never fails on a bad line, what the writer makes of a read file
// settles after one more round, and an invitation that reads has an id
// and a relay key.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vistarune/settings/store.h"

using namespace ovex::vistarune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Store first("fuzz");
    const bool keyed = apply_conf(text, first);
    const std::string once = compose_conf(first);
    if (once.rfind("key ", 0) != 0 || once.back() != '\n') std::abort();
    Store second("fuzz");
    if (!apply_conf(once, second)) std::abort();  // the writer always writes a key
    if (keyed && second.identity.secret != first.identity.secret) std::abort();
    // Machines sharing an id share their system and named marks after a
    // round, so the text settles on the next one.
    const std::string twice = compose_conf(second);
    Store third("fuzz");
    apply_conf(twice, third);
    if (compose_conf(third) != twice) std::abort();

    Store::Machine machine;
    std::string code;
    if (read_invitation(text, machine, code)) {
        if (machine.id.size() != 20 || machine.relay.key.empty() || machine.relay.host.empty())
            std::abort();
    }
    return 0;
}
