// What a machine says to a viewer asking for an SSH link, as arbitrary
// bytes: no crash, no undefined behaviour, a text only where one is read,
// and an open link only once it was asked for.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vistarune/viewer/link_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using ovex::vistarune::LinkStep;
    const std::span<const uint8_t> message(data, size);
    for (const bool asked : {false, true}) {
        const LinkStep step = ovex::vistarune::link_step(message, asked);
        const bool has_text = step.kind == LinkStep::refused || step.kind == LinkStep::refusal;
        if (!has_text && !step.text.empty()) std::abort();
        if (step.kind == LinkStep::open && !asked) std::abort();
        if (step.kind == LinkStep::ask && asked) std::abort();
        if (step.text.size() > size) std::abort();
    }
    return 0;
}
