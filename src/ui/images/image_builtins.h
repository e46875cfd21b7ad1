// Registration of the builtins that move pictures between canvases, bytes
// and files.
#pragma once

#include <string>

namespace ovex::userland::velth {

class Vm;
struct VelthCanvas;

void register_image_builtins(Vm& vm);
// Pixel access and change tracking; registered by register_image_builtins.
void register_pixel_builtins(Vm& vm);
void register_remaster_builtins(Vm& vm);

// P6, no comments; alpha dropped, not composited.
std::string encode_ppm(const VelthCanvas& canvas);

}  // namespace ovex::userland::velth
