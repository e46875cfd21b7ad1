// One level of a folder as the files window shows it, or the root view of
// homes and drives, and the lane-3 request for a listing of the other side.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ovex::vistarune {

class Session;

struct ListingEntry {
    std::string name;
    std::string path;  // native form
    bool dir = false;
    uint64_t size = 0;
    int64_t when = 0;  // seconds since 1970 UTC
};

struct Listing {
    uint64_t serial = 0;
    std::string path, parent, error;
    std::vector<ListingEntry> entries;
};

inline constexpr size_t kListingLimit = 5000;
// A received answer is read at most this far, whatever it claims.
inline constexpr size_t kListingReadLimit = 5016;

// Never fails: problems land in error.
Listing list_folder(const std::string& path);
std::string home_folder();
// Folders first, then names compared with ASCII letters folded.
bool listing_order(const ListingEntry& a, const ListingEntry& b);
void request_listing(Session& session, const std::string& path);

// Paths travel as UTF-8; these convert at each file-system call.
std::filesystem::path fs_path(const std::string& utf8);
std::string utf8_path(const std::filesystem::path& p);

// The 'L' answer's bytes, and reading one into `into` (false, and `into`
// untouched, when it is malformed; the serial is the caller's).
std::vector<uint8_t> listing_message(const std::string& request, const Listing& listing);
bool read_listing_message(const uint8_t* data, size_t size, Listing& into);

}  // namespace ovex::vistarune
