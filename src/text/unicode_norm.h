// Unicode normalization forms (NFC, NFD, NFKC, NFKD) of UTF-8 text, from
// tables generated out of the Unicode Character Database.
#pragma once

#include <string>
#include <string_view>

namespace ovex::text {

enum class NormalForm { NFC, NFD, NFKC, NFKD };

// The text in the form. Bytes that are not UTF-8 are kept as they stand and
// end the stretch around them, so nothing on either side reorders or
// composes across them.
std::string normalize_utf8(std::string_view text, NormalForm form);

}  // namespace ovex::text
