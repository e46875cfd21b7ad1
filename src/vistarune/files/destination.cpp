#include "vistarune/files/destination.h"

#include <filesystem>

#include "vistarune/files/listing.h"

namespace ovex::vistarune {
namespace fs = std::filesystem;

namespace {

std::string upper_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

}  // namespace

bool whole_path(const std::string& named, const std::string& home, std::string& out, std::string& error) {
    const fs::path p = fs_path(named);
    // Two separators begin a network or device path (\\server\share,
    // \\?\C:\x), whole wherever it is written.
    const bool two_separators = named.size() >= 2 && (named[0] == '/' || named[0] == '\\') &&
                                (named[1] == '/' || named[1] == '\\');
    if (p.is_absolute() || two_separators) {
        out = named;
        return true;
    }
    const fs::path h = fs_path(home);
    const std::string refused = named + " is not a whole path: give the folder's full path";
    if (!h.is_absolute()) {
        error = refused;
        return false;
    }
    fs::path joined;
    if (p.has_root_name() && !p.has_root_directory()) {
        // "C:x" means x in that drive's current folder, which is nothing
        // the viewer can know: only the home's own drive has a meaning.
        if (upper_ascii(utf8_path(p.root_name())) != upper_ascii(utf8_path(h.root_name()))) {
            error = refused;
            return false;
        }
        joined = h / p.relative_path();
    } else if (p.has_root_directory()) {
        joined = h.root_name() / p;
    } else {
        joined = h / p;
    }
    joined = joined.lexically_normal();
    if (!joined.has_filename() && joined != joined.root_path()) joined = joined.parent_path();  // "x/" and "."
    joined.make_preferred();
    out = utf8_path(joined);
    return true;
}

}  // namespace ovex::vistarune
