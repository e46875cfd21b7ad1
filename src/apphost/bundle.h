// An app travels and is kept as one bundle: its name and every file of its
// folder, byte for byte, in one byte string. Its version is a digest of the
// files alone, so nobody chooses version numbers.
#pragma once

#include <map>
#include <string>

#include "hal/result.h"

namespace ovex::apps {

struct Bundle {
    std::string name;
    std::string version;  // 16 lowercase hex digits; empty until computed
    // Relative "/"-separated path to content; std::map of std::string sorts
    // by unsigned byte order, which the version relies on.
    std::map<std::string, std::string> files;
};

std::string write_bundle(const Bundle& bundle);
// Errors: invalid "not a velth app bundle", corrupt "a damaged app bundle".
Result<Bundle> read_bundle(std::string_view bytes);
void bundle_version(Bundle& bundle);

}  // namespace ovex::apps
