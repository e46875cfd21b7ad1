// Pointer input: taps, presses, drags, the wheel and pinches.
#include "ui/face/face.h"

namespace ovex::userland::face {

void Runtime::click(std::int32_t, std::int32_t) {}
bool Runtime::press(std::int32_t, std::int32_t) { return false; }
void Runtime::pointer_move(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}
void Runtime::release() {}
void Runtime::wheel(std::int32_t, std::int32_t) {}
void Runtime::pinch(std::int32_t, std::int32_t, std::int32_t, double) {}

}  // namespace ovex::userland::face
