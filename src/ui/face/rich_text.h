// Rich text: the inline spans of a Markdown block as styled words, broken
// into lines that fill a width, painted with code backgrounds, strike-
// through lines and link underlines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/markdown/markdown.h"
#include "ui/face/layout.h"

namespace ovex::userland::face {

// One styled fragment of a word, never holding a blank or a line break.
struct RichRun {
    std::string text;
    FontKey font;
    std::uint32_t colour = 0;
    bool code = false, strike = false, link = false;
    std::int32_t width = 0;
};

// The unit of line breaking; a word may change style in the middle.
struct RichWord {
    std::vector<RichRun> runs;
    std::int32_t width = 0;
    bool space_before = false;  // a blank separated it from the word before
    bool code_space = false;    // that blank lay inside code, as does this word's start
    bool hard_break = false;    // an empty marker for a line feed
};

// The words of a block's spans at `size` pixels; `bold` makes the whole
// block bold, `colour` is its text colour (links take the accent).
std::vector<RichWord> rich_words(const std::vector<velth::markup::MarkdownSpan>& spans, std::int32_t size, bool bold,
                                 std::uint32_t colour);
// A word cut at character boundaries into pieces at most `max_width` wide
// (a single wider character still makes a piece of its own).
std::vector<RichWord> split_rich_word(const RichWord& word, std::int32_t max_width);
// Lays the words out from (x, y) in lines of at most `max_width`, aligned
// 0 left, 1 centre, 2 right; `base` sets ordinary blanks and the least
// line height. Text hit boxes belong to `widget`. Answers the height used.
std::int32_t flow_rich_words(Layout& lay, const std::vector<RichWord>& words, std::int32_t x, std::int32_t y,
                             std::int32_t max_width, const FontKey& base, int align, const Widget* widget);

}  // namespace ovex::userland::face
