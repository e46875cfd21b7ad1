// A paged HTML document as a PDF 1.4 file: Helvetica text, filled boxes,
// image objects, a classic cross-reference table. Numbers are written
// without the C library's printf, so every build writes the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "docs/paged/paged_layout.h"

namespace ovex::userland::velth {

// The whole file for a filled layout.
std::string write_pdf(const PagedLayout& layout);

// "%.2f"; "%.3f %.3f %.3f" of an ARGB colour's channels over 255.
std::string pdf_number(double v);
std::string pdf_rgb(uint32_t argb);
// UTF-8 text as the bytes of a WinAnsi literal string; others become "?".
std::string pdf_text_string(const std::string& text);

// A colour below full alpha as the colour it shows on white paper.
uint32_t on_white(uint32_t argb);

}  // namespace ovex::userland::velth
