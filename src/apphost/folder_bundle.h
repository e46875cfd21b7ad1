// An app folder becomes a bundle. Keys and credential files must never
// travel in one, nor build output that makes the app large: both are
// refused with messages that say what to move.
#pragma once

#include <cstdint>
#include <string>

#include "apphost/bundle.h"
#include "hal/platform_host.h"

namespace ovex::apps {

inline constexpr std::size_t kMaxAppFiles = 5000;
inline constexpr std::uint64_t kMaxAppBytes = 67108864;

Result<Bundle> bundle_app_folder(hal::PlatformHost& host, const std::string& folder);
Error check_bundle_contents(const Bundle& bundle);
bool is_key_file_name(std::string_view path);
bool holds_private_key(std::string_view content);
std::string size_text(std::uint64_t bytes);

}  // namespace ovex::apps
