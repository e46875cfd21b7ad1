// An authority's name constraints (RFC 5280 4.2.1.10) judged against the
// names of a certificate below it: its dNSName and iPAddress entries, its
// subject, and its common name where host matching would use that in place
// of dNSName entries.
#pragma once

#include <optional>
#include <string>

#include "net/tls/certificate.h"

namespace ovex::net {

// The first name of `cert` the authority's constraints leave out, or none.
// `host` (the name asked for, empty when none) is judged first, so that
// the refusal names it when it is itself outside.
std::optional<std::string> name_outside_constraints(const crypto::Certificate& authority,
                                                    const crypto::Certificate& cert, bool is_leaf,
                                                    const std::string& host);

// Whether the authority constrains a kind of name that is not judged here
// while `cert` carries a name of that kind (or its constraints cannot be
// read at all): such a certificate cannot be shown to be within them.
bool constraints_cannot_judge(const crypto::Certificate& authority, const crypto::Certificate& cert);

}  // namespace ovex::net
