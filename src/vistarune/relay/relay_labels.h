// The fixed ASCII labels of the relay's keyed proofs and of the statement a
// machine signs when it registers. Relay and clients must use these exact
// bytes; the test fixtures read them from this file.
#pragma once

#include <string_view>

namespace ovex::vistarune::relay_labels {

inline constexpr std::string_view kProof = "vr relay proof v1";
inline constexpr std::string_view kStatement = "vr relay machine statement 1";

static_assert(kProof.size() == 17);
static_assert(kStatement.size() == 28);

}  // namespace ovex::vistarune::relay_labels
