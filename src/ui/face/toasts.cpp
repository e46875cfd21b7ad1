// Toasts and the level notice.
#include "ui/face/face.h"

namespace ovex::userland::face {

void Runtime::notify(const std::string&, const std::string&, double) {}
void Runtime::show_level(double, const std::string&, const std::string&, double) {}

}  // namespace ovex::userland::face
