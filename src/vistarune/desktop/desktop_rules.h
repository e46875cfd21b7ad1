// The platform-neutral rules of the machine's desktop: cursor bitmaps into
// pixels, monitor names from display paths, changed rectangles and the
// rotated copy of a picture, clipboard line ends and the sound quiet rule.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hal/native_desktop.h"
#include "vistarune/codec/image.h"
#include "vistarune/desktop/desktop.h"

namespace ovex::vistarune {

using Rect = hal::desk::Rect;

// The cursor's picture from its bitmaps (colour and mask, or a monochrome
// mask of AND rows above XOR rows). Pixels that invert the screen cannot
// be shown as colours: they become black with a white edge.
bool cursor_from_bitmaps(const hal::desk::CursorBitmaps& bm, CursorShape& shape);
// Grows the picture by one pixel on each side and draws each inverted
// pixel black, with white around it wherever nothing else is drawn.
void outline_inverted(CursorShape& shape, const std::vector<bool>& inverted);

// Friendly names by GDI device name. Two targets showing one source (a
// duplicated screen) join with " + "; an unnamed built-in panel is
// "Built-in screen".
std::map<std::u16string, std::string> monitor_names(const std::vector<hal::desk::DisplayPath>& paths);

// More than this many changed rectangles are copied as a whole picture.
inline constexpr size_t kMaxChangedRects = 64;
// Clamps each rectangle to width x height and drops the empty ones, in
// order; false (copy everything) when there are more than 64.
bool clamp_changed_rects(std::vector<Rect>& rects, int32_t width, int32_t height);

// Copies texture rectangles (all of it when rects is null) into the image,
// which already has the monitor's size, turning them by the output's
// rotation (1 none, 2 90, 3 180, 4 270 degrees) and making them opaque.
void copy_to_image(const uint8_t* data, uint32_t pitch, uint32_t tex_w, uint32_t tex_h, uint32_t rotation,
                   const std::vector<Rect>* rects, Image& image);

// Clipboard text arrives with CR LF and leaves with LF; a lone CR stays.
std::string clipboard_text_from_system(std::u16string_view text);
std::u16string clipboard_text_to_system(const std::string& text);

// Frames of quiet after which quiet packets are no longer kept (0.2 s).
inline constexpr uint32_t kQuietFrames = 9600;
// Appends one stereo packet under the quiet rule: samples of -1, 0 or 1
// count as quiet like a packet flagged silent.
void take_sound_packet(std::vector<int16_t>& buffer, const int16_t* samples, uint32_t frames, bool silent,
                       uint32_t& quiet_run);

}  // namespace ovex::vistarune
