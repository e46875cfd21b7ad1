// Rich text words, word breaking and the line flow.
#include "ui/face/rich_text.h"

#include <algorithm>
#include <limits>

#include "ui/face/rasterize.h"
#include "ui/face/theme.h"

namespace ovex::userland::face {

namespace {

// Length of a UTF-8 sequence judged from its first byte. A stray continuation byte or an invalid
// lead counts as 1, so a scan over damaged text still moves forward.
std::size_t utf8_length(unsigned char lead) {
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// True for runs that need neither a code box nor a strike or link line. Runs like these can be
// joined into one draw item.
bool plain(const RichRun& r) { return !r.code && !r.strike && !r.link; }

// A run with its final place on the line. Coordinates stay 64-bit until they are emitted through
// sat. The glued flag means that no ordinary blank stands before the run; it is also set when the
// blank is a code blank.
struct Placed {
    RichRun run;
    std::int64_t x = 0, y = 0;
    std::int32_t h = 0;
    bool glued = false;
};

}  // namespace

// Cuts styled spans into words, where one word may hold several runs of different styles. The open
// word and the blank flags outlive a span: "foo" followed by a bold "bar baz" gives the word
// "foobar" in two runs, then the word "baz".
std::vector<RichWord> rich_words(const std::vector<velth::markup::MarkdownSpan>& spans, std::int32_t size, bool bold,
                                 std::uint32_t colour) {
    const Palette& pal = current_palette();
    const std::uint32_t link_colour = readable_colour(readable_colour(pal.accent, pal.panel), pal.bg);
    std::vector<RichWord> out;
    RichWord word;
    std::string pending;
    bool blank_seen = false, code_blank = false;
    for (const auto& span : spans) {
        FontKey font;
        if (span.code) {
            // Code is set one size smaller than the text, but not below 10: 14 becomes 13 and 10
            // stays 10.
            font = ui_font(std::max(size - 1, 10), bold || span.bold, true);
        } else {
            font = ui_font(size, bold || span.bold, false);
            if (span.italic) font.flags |= kFontItalic;
        }
        const bool link = !span.href.empty();
        auto make_run = [&] {
            // The first run of a word takes over the blank seen before it and clears the flag;
            // later runs touch their predecessor. A code space needs both the blank and the word
            // after it to be in code.
            if (word.runs.empty()) {
                word.space_before = blank_seen;
                word.code_space = blank_seen && code_blank && span.code;
                blank_seen = false;
            }
            RichRun r;
            r.text = std::move(pending);
            // A moved-from string has unspecified contents, so it must be cleared before it
            // collects more text.
            pending.clear();
            r.font = font;
            r.colour = link ? link_colour : colour;
            r.code = span.code;
            r.strike = span.strike;
            r.link = link;
            r.width = text_width(r.text, font);
            word.width += r.width;
            word.runs.push_back(std::move(r));
        };
        auto end_word = [&] {
            if (word.runs.empty()) return;
            out.push_back(std::move(word));
            word = RichWord();
        };
        for (char c : span.text) {
            if (c == ' ' || c == '\t') {
                // The run has to be closed before blank_seen is set. Otherwise make_run would
                // record this blank as standing in front of the word it ends.
                if (!pending.empty()) make_run();
                end_word();
                code_blank = span.code;
                // A flag rather than a count, so a series of blanks becomes one and blanks at the
                // very end leave nothing.
                blank_seen = true;
            } else if (c == '\n') {
                if (!pending.empty()) make_run();
                end_word();
                // A line break is a word of its own without runs. Blanks next to it are dropped on
                // the earlier side by resetting the flag.
                RichWord marker;
                marker.hard_break = true;
                out.push_back(std::move(marker));
                blank_seen = false;
            } else {
                pending += c;
            }
        }
        // The word stays open: text that goes on in the next span without a
        // blank extends it.
        if (!pending.empty()) make_run();
    }
    if (!word.runs.empty()) out.push_back(std::move(word));
    return out;
}

// Breaks a word that is too wide into pieces of whole characters, keeping the style of its runs.
// With characters 10 wide and a limit of 25, "abcde" becomes "ab", "cd" and "e". The first piece
// inherits the blank before the word; the rest have none.
std::vector<RichWord> split_rich_word(const RichWord& word, std::int32_t max_width) {
    std::vector<RichWord> pieces;
    RichWord piece;
    piece.space_before = word.space_before;
    for (const RichRun& source : word.runs) {
        RichRun run = source;
        run.text.clear();
        run.width = 0;
        for (std::size_t i = 0; i < source.text.size();) {
            // The min keeps a sequence cut off at the end of the text from reaching past it.
            const std::size_t n = std::min(utf8_length(static_cast<unsigned char>(source.text[i])), source.text.size() - i);
            const std::string ch = source.text.substr(i, n);
            i += n;
            // Measures the run so far with the new character added, so spacing between characters
            // is counted, and charges the piece just for the growth.
            std::int32_t grown = text_width(run.text + ch, run.font);
            std::int32_t increase = grown - run.width;
            // A piece is closed only once it has some width. A character wider than the limit
            // therefore gets a piece of its own instead of producing empty ones.
            if (std::int64_t{piece.width} + increase > max_width && (piece.width > 0 || run.width > 0)) {
                if (!run.text.empty()) {
                    piece.runs.push_back(run);
                }
                pieces.push_back(std::move(piece));
                piece = RichWord();
                run.text.clear();
                run.width = 0;
                // The character now starts a run of its own.
                grown = text_width(ch, run.font);
                increase = grown;
            }
            run.text += ch;
            run.width = grown;
            piece.width += increase;
        }
        if (!run.text.empty()) piece.runs.push_back(std::move(run));
    }
    if (!piece.runs.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

// Lays words out in lines and adds their draw items and hit boxes to the layout, returning the
// height used. It works in three passes: split words that are too wide, choose the line breaks,
// then place and emit line by line. Align 1 centres, 2 sets right, other values set left.
std::int32_t flow_rich_words(Layout& lay, const std::vector<RichWord>& source, std::int32_t x, std::int32_t y,
                             std::int32_t max_width, const FontKey& base, int align, const Widget* widget) {
    const std::int32_t blank = text_width(" ", base);
    std::vector<RichWord> words;
    words.reserve(source.size());
    for (const RichWord& w : source) {
        // A limit below 1 leaves words whole; the line breaking below then puts them one to a
        // line.
        if (!w.hard_break && max_width >= 1 && w.width > max_width) {
            for (RichWord& p : split_rich_word(w, max_width)) words.push_back(std::move(p));
        } else {
            words.push_back(w);
        }
    }
    // A blank inside code is as wide as in the code font; other blanks use the base font.
    auto separator = [&](const RichWord& w) -> std::int64_t {
        if (w.code_space && !w.runs.empty()) return text_width(" ", w.runs.front().font);
        return blank;
    };

    // A half-open range of indices into words, with the width of its content.
    struct Line {
        std::size_t first, end;
        std::int64_t width;
    };
    std::vector<Line> lines;
    Line line{0, 0, 0};
    for (std::size_t i = 0; i < words.size(); ++i) {
        const RichWord& w = words[i];
        if (w.hard_break) {
            // Pushed even when the line is empty, so two breaks in a row give a blank line. The
            // next line starts after the marker.
            lines.push_back(line);
            line = {i + 1, i + 1, 0};
            continue;
        }
        const bool empty = line.end == line.first;
        // The first word on a line loses its blank. With a limit of 100, a line at 60, a blank of
        // 5 and a word of 40 the candidate is 105, so the word opens a new line with width 40.
        const std::int64_t sep = empty || !w.space_before ? 0 : separator(w);
        const std::int64_t candidate = empty ? w.width : line.width + sep + w.width;
        if (candidate > max_width && !empty) {
            lines.push_back(line);
            line = {i, i + 1, w.width};
        } else {
            line.end = i + 1;
            line.width = candidate;
        }
    }
    // A break at the very end adds no further line, while text without any lines still gets one,
    // so the returned height covers at least one line.
    if (line.end > line.first) lines.push_back(line);
    if (lines.empty()) lines.push_back({0, 0, 0});

    const Palette& pal = current_palette();
    const std::uint32_t code_edge = mix_colour(pal.line_strong, pal.field, 0.6);
    std::int64_t top = y;
    for (const Line& ln : lines) {
        // The tallest run sets the height, with the base font as the minimum, which also gives
        // empty lines their height.
        std::int32_t H = line_height(base) + 2;
        for (std::size_t i = ln.first; i < ln.end; ++i) {
            for (const RichRun& r : words[i].runs) H = std::max(H, line_height(r.font) + 2);
        }
        std::int64_t offset = 0;
        // Centring a line of 60 in 100 shifts it by 20. The lower bound of 0 keeps a line that is
        // too wide at the left edge instead of pushing it out to the left.
        if (align == 1) offset = std::max<std::int64_t>((max_width - ln.width) / 2, 0);
        if (align == 2) offset = std::max<std::int64_t>(max_width - ln.width, 0);
        std::int64_t pen = x + offset;
        std::vector<Placed> placed;
        for (std::size_t i = ln.first; i < ln.end; ++i) {
            const RichWord& w = words[i];
            const bool first_word = i == ln.first;
            const bool blank_counts = !first_word && w.space_before;
            for (std::size_t k = 0; k < w.runs.size(); ++k) {
                const RichRun& r = w.runs[k];
                const bool glued = k > 0 || (!first_word && (!w.space_before || w.code_space));
                const bool with_blank = k == 0 && blank_counts;
                if (!placed.empty()) {
                    Placed& prev = placed.back();
                    // Joins neighbours of the same look into one draw item. The blank becomes part
                    // of the text, and the joined text is measured afresh, so the pen is set from
                    // that width instead of being advanced by the run's own.
                    if (plain(prev.run) && plain(r) && prev.run.colour == r.colour && prev.run.font == r.font &&
                        (glued || !w.code_space)) {
                        if (with_blank) prev.run.text += ' ';
                        prev.run.text += r.text;
                        prev.run.width = text_width(prev.run.text, prev.run.font);
                        pen = prev.x + prev.run.width;
                        continue;
                    }
                }
                if (with_blank) pen += separator(w);
                Placed p;
                p.run = r;
                p.x = pen;
                p.h = line_height(r.font) + 2;
                // Centres a lower run in the line: with H = 20 and a height of 16 it moves down by
                // 2.
                p.y = top + (H - p.h) / 2;
                p.glued = glued;
                pen += r.width;
                placed.push_back(std::move(p));
            }
        }
        // Code backgrounds first, so the text paints over them; a code blank
        // between two code runs keeps them in one box.
        for (std::size_t i = 0; i < placed.size();) {
            if (!placed[i].run.code) {
                ++i;
                continue;
            }
            std::size_t last = i;
            while (last + 1 < placed.size() && placed[last + 1].run.code && placed[last + 1].glued) ++last;
            const Placed& a = placed[i];
            const Placed& b = placed[last];
            // The box reaches 2 beyond the text on both sides. Runs from x = 10 to a last one at
            // 30 with width 12 give bw = 36, a box from 8 to 44.
            const std::int64_t bw = b.x + b.run.width - a.x + 4;
            lay.push_round_rect(sat(a.x - 2), sat(a.y), sat(bw), a.h, 4, pal.field);
            lay.push_round_outline(sat(a.x - 2), sat(a.y), sat(bw), a.h, 4, code_edge);
            i = last + 1;
        }
        for (const Placed& p : placed) {
            if (p.run.text.empty()) continue;
            DrawItem d;
            d.kind = 4;
            d.x = sat(p.x);
            d.y = sat(p.y);
            d.w = text_width(p.run.text, p.run.font);
            d.h = p.h;
            d.colour = p.run.colour;
            d.font = p.run.font;
            d.text = p.run.text;
            // The hit box repeats the rectangle and text of the draw item, so the two must be
            // changed together.
            HitBox hb;
            hb.widget = widget;
            hb.x = d.x;
            hb.y = d.y;
            hb.w = d.w;
            hb.h = d.h;
            hb.id = p.run.text;
            hb.number = static_cast<std::int32_t>(p.run.font.size);
            lay.items.push_back(std::move(d));
            lay.hits.push_back(std::move(hb));
        }
        // Strike and link lines come after the text so that they paint over it.
        for (const Placed& p : placed) {
            const std::int32_t w = text_width(p.run.text, p.run.font);
            if (p.run.strike) lay.push_rect(sat(p.x), sat(p.y + p.h / 2), w, 1, p.run.colour);
            if (p.run.link) lay.push_rect(sat(p.x), sat(p.y + p.h - 3), w, 1, p.run.colour);
        }
        top += H;
    }
    return sat(top - y);
}

}  // namespace ovex::userland::face
