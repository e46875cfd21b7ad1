// Keys: fields, the code editor, focus and the clipboard keys.
#include "ui/face/face.h"

namespace ovex::userland::face {

bool Runtime::key(const std::string&, bool) { return false; }
void Runtime::end_edit(bool) {}

}  // namespace ovex::userland::face
