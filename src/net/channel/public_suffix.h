// The Public Suffix List: the names under which anyone may register a site
// of their own (com, co.uk, github.io), which a cookie may therefore not
// be set for.
#pragma once

#include <string_view>

namespace ovex::channel {

// Whether the domain (lower case, labels in their ASCII form) is itself a
// public suffix by the list's rules: the exception rules first, then the
// matching rule of the most labels, "*" (one label) when none matches.
bool is_public_suffix(std::string_view domain);

}  // namespace ovex::channel
