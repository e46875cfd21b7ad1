// Reads arbitrary bundle bytes: only the two refusals, and whatever reads
// writes back to bytes that read to the same files and version.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "apphost/bundle.h"
#include "apphost/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovex::apps;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto b = read_bundle(bytes);
    if (!b.ok) {
        if (b.error.message != "not a velth app bundle" && b.error.message != "a damaged app bundle") std::abort();
        return 0;
    }
    auto again = read_bundle(write_bundle(*b));
    if (!again.ok || again->files != b->files || again->version != b->version || again->name != b->name)
        std::abort();
    // app.vl is outside input too: its reader must refuse, never crash.
    (void)read_manifest(*b);
    return 0;
}
