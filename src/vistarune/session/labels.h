// The fixed ASCII labels mixed into identity derivations and the session
// handshake. Every installation must use these exact bytes to meet another;
// the test peers read them from this file, one `kName[] = "text";` a line.
#pragma once

#include <string_view>

namespace ovex::vistarune::labels {

inline constexpr char kMachineId[] = "vr machine id1";
inline constexpr char kMachineNumber[] = "vr machine number1 ";
inline constexpr char kAnswer[] = "vr sign";
inline constexpr char kTranscript[] = "vr handshake1";
inline constexpr char kViewerKey[] = "vr viewer key 1";
inline constexpr char kMachineKey[] = "vr machine key 1";

static_assert(sizeof kMachineId - 1 == 14);
static_assert(sizeof kMachineNumber - 1 == 19 && kMachineNumber[18] == ' ');
static_assert(sizeof kAnswer - 1 == 7);
static_assert(sizeof kTranscript - 1 == 13);
static_assert(sizeof kViewerKey - 1 == 15);
static_assert(sizeof kMachineKey - 1 == 16);

inline std::string_view view(const char* label, std::size_t size_with_nul) { return {label, size_with_nul - 1}; }

}  // namespace ovex::vistarune::labels
