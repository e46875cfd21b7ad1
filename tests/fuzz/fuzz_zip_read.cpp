// Any bytes as a ZIP archive, without and with a password: reading must end
// with entries or an error, never a crash, an over-read or unbounded memory.
// What was read must survive a write and a second read unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "docs/archive/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string password = "secret";
    for (const std::string* pw : {static_cast<const std::string*>(nullptr), &password}) {
        auto r = ovex::docs::read_zip(data, size, pw, std::uint64_t{64} << 20);
        // A ZIP64 directory may hold more entries than the writer takes.
        if (!r.ok || !ovex::docs::zip_fits(*r)) continue;
        auto again = ovex::docs::write_zip(*r, 1);
        auto back = ovex::docs::read_zip(again.data(), again.size(), nullptr);
        if (!back.ok || back->size() != r->size()) std::abort();
        for (std::size_t i = 0; i < r->size(); ++i)
            if ((*back)[i].data != (*r)[i].data || (*back)[i].name != (*r)[i].name) std::abort();
    }
    return 0;
}
