// The character encoding of an XML text: a byte-order mark and the encoding
// its declaration names, so that what the reader sees is UTF-8.
#pragma once

#include <string>

namespace ovex::userland::velth {

// Fills `out` with the document as UTF-8 when it has to change (a UTF-8
// byte-order mark taken off, ISO-8859-1 bytes turned into UTF-8) and sets
// `changed`; leaves both alone when the text is read as it stands. Fails
// with a message naming the encoding it does not read.
bool xml_text_as_utf8(const std::string& text, std::string& out, bool& changed, std::string& err);

}  // namespace ovex::userland::velth
