// The editor's own painting: a pixel target over the pane's ARGB pixels, its
// four baked fonts, text with gamma-correct blending, fitted and capital
// labels, boxes, pills, a dithered gradient and the toolbar.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovex::userland::velth {
struct BakedFont;
}

namespace ovex::userland {

enum class EditorFont : std::uint8_t { Body = 0, Bold = 1, Small = 2, Mono = 3 };

const velth::BakedFont& editor_font(EditorFont kind);
std::int32_t font_line_height(EditorFont kind);

// Width of the text's first line.
std::int32_t text_width(const std::string& text, EditorFont kind);
std::int32_t caps_width(const std::string& text, std::int32_t spacing);
// The text cut to max_width with "..", measured byte by byte.
std::string fit_text(const std::string& text, std::int32_t max_width, EditorFont kind);
// An ASCII stand-in for a character no font has.
char fallback_char(std::uint32_t code_point);

void draw_text_pixels(std::vector<std::uint32_t>& pixels, std::int32_t width, std::int32_t height,
                      std::int32_t x, std::int32_t y, const std::string& text, std::uint32_t color,
                      EditorFont kind);
void fill_gradient_pixels(std::vector<std::uint32_t>& pixels, std::int32_t width,
                          std::int32_t height, std::int32_t x, std::int32_t y, std::int32_t w,
                          std::int32_t h, std::uint32_t top, std::uint32_t bottom);

struct PixelTarget {
    std::vector<std::uint32_t>& pixels;
    std::int32_t width = 0, height = 0;

    void clear(std::uint32_t color);
    void fill_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                   std::uint32_t color);
    void stroke_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                     std::uint32_t color);
    void fill_round_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                         std::int32_t radius, std::uint32_t color);
    void stroke_round_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                           std::int32_t radius, std::uint32_t color);
    void pill(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint32_t fill,
              std::uint32_t outline);
    void fill_gradient(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                       std::uint32_t top, std::uint32_t bottom);
    void draw_text(std::int32_t x, std::int32_t y, const std::string& text, std::uint32_t color,
                   EditorFont kind);
    void draw_caps(std::int32_t x, std::int32_t y, const std::string& text, std::uint32_t color,
                   std::int32_t spacing);
    void panel(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
               const std::string& title);
};

void draw_toolbar(PixelTarget& target, const char* const* labels, std::int32_t count,
                  const char* active, std::int32_t px, std::int32_t py);
// The label under (x, y), or none.
std::optional<std::string> toolbar_hit(const char* const* labels, std::int32_t count,
                                       std::int32_t width, std::int32_t x, std::int32_t y);

}  // namespace ovex::userland
