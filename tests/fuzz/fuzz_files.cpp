// What the other side of a session sends on the file lane: listing answers,
// verdicts on sent files, the notes on a request and offered names. A stored name must stay one
// plain component; a verdict read back is the one written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vistarune/files/listing.h"
#include "vistarune/files/transfer.h"

using namespace ovex::vistarune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Listing l;
    l.serial = 9;
    if (read_listing_message(data, size, l) && (l.entries.size() > kListingReadLimit || l.serial != 9)) std::abort();

    FileVerdict v;
    if (read_verdict_message(data, size, v)) {
        if (v.ticket == 0) std::abort();
        const std::vector<uint8_t> again = verdict_message(v);
        FileVerdict back;
        if (!read_verdict_message(again.data(), again.size(), back) || back.ticket != v.ticket ||
            back.stored != v.stored || back.text != v.text)
            std::abort();
    }

    uint8_t letter = 0;
    std::string note;
    if (read_request_note(data, size, letter, note) && (letter != data[0] || note.size() > size)) std::abort();

    const std::string name(reinterpret_cast<const char*>(data), size);
    const std::string safe = safe_file_name(name);
    if (safe.empty() || safe.find_first_of("/\\<>:\"|?*") != std::string::npos || safe == "." || safe == "..")
        std::abort();
    if (safe.back() == ' ' || (safe.back() == '.' && safe != "file-")) std::abort();
    const std::string rel = safe_relative_path(name);
    size_t start = 0;
    for (;;) {
        size_t slash = rel.find('/', start);
        std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos) std::abort();
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return 0;
}
