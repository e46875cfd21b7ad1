// What a remote machine prints for ssh:// files: find's listing records, the
// stat line, and ssh:// paths as a script gives them. Listings come out
// sorted; a quoted path stays one shell word.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/ssh/ssh_files.h"

using namespace ovex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto entries = net::parse_find_records(text);
    for (std::size_t i = 1; i < entries.size(); ++i)
        if (entries[i].name < entries[i - 1].name) std::abort();
    userland::velth::FileStatus st;
    if (net::parse_stat_line(text, st) && st.mode > 0xFFF) std::abort();
    std::string machine, word, error;
    if (net::split_ssh_path("ssh://" + text, machine, word, error)) {
        if (machine.empty() || machine.find('/') != std::string::npos) std::abort();
        if (word.empty() || (word[0] != '\'' && word[0] != '"')) std::abort();
    }
    return 0;
}
