// Replays arbitrary journal bytes: no crash, no read past the input, and a
// compacted rewrite of what was read replays to the same entries.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "stdlib/kv_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovex::userland::velth;
    const std::string text(reinterpret_cast<const char*>(data), size);
    KvStore a;
    if (a.replay(text, 1000) > text.size()) std::abort();
    std::string rewritten;
    for (const auto& [key, e] : a.entries) rewritten += KvStore::format_record('S', key, e.json, e.expiry);
    KvStore b;
    if (b.replay(rewritten, 1000) != rewritten.size() || b.entries.size() != a.entries.size()) std::abort();
    for (const auto& [key, e] : a.entries) {
        auto it = b.entries.find(key);
        if (it == b.entries.end() || it->second.json != e.json || it->second.expiry != e.expiry) std::abort();
    }
    return 0;
}
