// A fast 64-bit checksum for files this program writes for itself and reads
// back (the compiled-module cache): it finds damage (a cut, a changed byte,
// moved pieces) at several bytes a cycle, where a cryptographic digest would
// cost a start more than the rest of reading the file. It is no defence
// against someone able to write the file: neither was an unkeyed digest.
#pragma once

#include <cstdint>
#include <string_view>

namespace velth_cli {

std::uint64_t cache_checksum(std::string_view bytes);

}  // namespace velth_cli
