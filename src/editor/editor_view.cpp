// The editor view: one whole frame painted from the editor's state, and the
// reverse mapping of a press to what the frame showed there.
#include <algorithm>
#include <cstring>

#include "editor/code_editor.h"

namespace ovex::userland {

namespace {

// Paints a frame from the editor's state and maps presses back onto it. draw lays out the header,
// tabs and side panel, then hands over either to the preview or to draw_text_area, which finishes
// with the popups and the bottom bar. Drawing also limits the cursor line and the scroll
// positions, so these methods change state. click walks the tabs with the same widths as draw, and
// the two must be changed together. Tokens and cell stops are cached per line and checked by hash,
// so unchanged lines are cheap to repaint.
constexpr std::int32_t kLineStep = 22;  // the monospaced line height plus 3

// Entry 0 is in use until set_editor_theme picks another. A name is matched exactly, and each
// entry lists its colours in one fixed order, so a new theme must keep that order.
const EditorTheme kThemes[] = {
    {"boba",
     {0xFF252220, 0xFFF0EAE1, 0xFFF46B5D, 0xFFF5B759, 0xFF87C095, 0xFF877C75, 0xFFF39C6B, 0xFFE58A97,
      0xFFE5A97D, 0xFF78B4DB, 0xFFE58A97, 0xFF87C095, 0xFF78B4DB, 0xFFF5B759, 0xFFF9F6F0, 0xFF78B4DB,
      0xFF87C095, 0xFF877C75}},
    {"panic-boba",
     {0xFF252220, 0xFFF0EAE1, 0xFFF46B5D, 0xFFF5B759, 0xFF87C095, 0xFF877C75, 0xFFF39C6B, 0xFFE58A97,
      0xFFE5A97D, 0xFF78B4DB, 0xFFE58A97, 0xFF87C095, 0xFF78B4DB, 0xFFF5B759, 0xFFF9F6F0, 0xFF78B4DB,
      0xFF87C095, 0xFF877C75}},
    {"panic-dark",
     {0xFF0D1117, 0xFFC9D1D9, 0xFFFF7B72, 0xFFFFA657, 0xFFA5D6FF, 0xFF8B949E, 0xFF79C0FF, 0xFFD2A8FF,
      0xFFFFA198, 0xFFD2A8FF, 0xFFD2A8FF, 0xFF7EE787, 0xFF79C0FF, 0xFF79C0FF, 0xFFF0F6FC, 0xFF58A6FF,
      0xFFA5D6FF, 0xFF8B949E}},
    {"panic-light",
     {0xFFF5F2F0, 0xFF3D3D3D, 0xFFA20070, 0xFF6B4EFF, 0xFF1B8C38, 0xFF95928F, 0xFF4E5BB0, 0xFFA20070,
      0xFF6B4EFF, 0xFF6B4EFF, 0xFFA20070, 0xFF0E8A71, 0xFF4E5BB0, 0xFF4E5BB0, 0xFF232323, 0xFF2C76B5,
      0xFF1B8C38, 0xFF95928F}},
    {"nord",
     {0xFF2E3440, 0xFFD8DEE9, 0xFF81A1C1, 0xFF88C0D0, 0xFFA3BE8C, 0xFF616E88, 0xFFB48EAD, 0xFFD08770,
      0xFF8FBCBB, 0xFF88C0D0, 0xFFD08770, 0xFF88C0D0, 0xFF81A1C1, 0xFF8FBCBB, 0xFFECEFF4, 0xFF5E81AC,
      0xFFA3BE8C, 0xFF616E88}},
    {"solarized",
     {0xFF002B36, 0xFF839496, 0xFF859900, 0xFFB58900, 0xFF2AA198, 0xFF586E75, 0xFFD33682, 0xFFCB4B16,
      0xFF6C71C4, 0xFF268BD2, 0xFFCB4B16, 0xFF93A1A1, 0xFF268BD2, 0xFFB58900, 0xFFEEE8D5, 0xFF268BD2,
      0xFF2AA198, 0xFF586E75}},
    {"monokai",
     {0xFF272822, 0xFFF8F8F2, 0xFFF92672, 0xFFA6E22E, 0xFFE6DB74, 0xFF75715E, 0xFFAE81FF, 0xFF66D9EF,
      0xFFF8F8F2, 0xFF66D9EF, 0xFFA6E22E, 0xFFF92672, 0xFFA6E22E, 0xFFFD971F, 0xFFFD971F, 0xFF66D9EF,
      0xFFA6E22E, 0xFF75715E}},
};

// Returns a reference so that set_editor_theme can assign through it. There is one index for the
// whole program, so a theme change shows in every editor.
int& theme_index() {
    static int index = 0;
    return index;
}

// click compares these labels as text, so a renamed button needs the same change there.
const char* const kToolbar[] = {"Save", "Undo", "Redo",  "Find",   "Preview",
                                "New",  "Parent dir", "Build", "Command"};
// Has to equal the number of labels above, since it is the length that both draw_toolbar and
// toolbar_hit are given.
constexpr std::int32_t kToolbarCount = 9;

// Without a slash the whole path is returned; a path that ends in one gives an empty string, which
// tab_label turns into "untitled".
std::string base_name(const std::string& p) {
    const std::size_t s = p.rfind('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

}  // namespace

const EditorTheme& editor_theme() { return kThemes[theme_index()]; }

// An unknown name returns false and leaves the current theme in place.
bool set_editor_theme(const std::string& name) {
    for (int i = 0; i < static_cast<int>(std::size(kThemes)); ++i) {
        if (name == kThemes[i].name) {
            theme_index() = i;
            return true;
        }
    }
    return false;
}

namespace {

// Tab labels as the tab row shows them; the active buffer's own fields win
// over its parked document.
std::string tab_label(const CodeEditor& e, std::size_t i) {
    const bool active = static_cast<std::int32_t>(i) == e.active_document;
    const std::string& p = active ? e.path : e.documents[i].path;
    std::string label = base_name(p);
    if (label.empty()) label = "untitled";
    if (active ? e.modified : e.documents[i].modified) label += " *";
    return label;
}

bool entry_is_folder(const CodeEditor& e, std::size_t i) {
    // An entry without a flag counts as a folder only if it is "..".
    if (i < e.folder_is_dir.size()) return e.folder_is_dir[i];
    return e.folder_entries[i] == "..";
}

// At the top the folder's own slash is left out, so "etc" becomes "/etc" and not "//etc".
std::string entry_path(const CodeEditor& e, const std::string& name) {
    return (e.folder == "/" ? std::string() : e.folder) + "/" + name;
}

// Each row is 18 pixels high and 48 pixels go to the heading and margins: a panel 300 high has
// (300 - 48) / 18 = 14 rows. At least one row is reported, however small the panel.
std::int32_t folder_rows(const EditorLayout& l) { return std::max((l.height - 48) / 18, 1); }

}  // namespace

// Every frame hashes each line it shows, so a long line is taken eight
// bytes at a step.
std::uint64_t line_hash(const std::string& s) {
    // Starting from the length makes lines differ that consist of the same repeated bytes. A line
    // of 19 bytes takes two steps of eight and then three single bytes.
    std::uint64_t h = 0xcbf29ce484222325ULL ^ s.size();
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        // Copied because the text need not be aligned for a 64-bit read. The value depends on the
        // machine's byte order, so the hash is fit for comparing in memory, not for storing.
        std::memcpy(&w, s.data() + i, 8);
        h = (h ^ w) * 0x9E3779B97F4A7C15ULL;
        // Brings the high bits down, as a multiplication carries differences only upwards.
        h ^= h >> 32;
    }
    for (; i < s.size(); ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 0x100000001b3ULL;
    return h;
}

// s goes in as the state at the start of the line and comes out as the state at its end, on a hit
// as well as a miss, so calling this line by line carries an open comment or string along.
// highlight_cache must already be as long as lines. The returned reference holds until the cache
// is resized.
const std::vector<Token>& CodeEditor::cached_tokens(std::size_t j, LineState& s) {
    HighlightCacheEntry& e = highlight_cache[j];
    const std::string& line = lines[j];
    const std::uint64_t h = line_hash(line);
    // The incoming state is part of the match: the same text is coloured differently inside a
    // block comment than outside one.
    if (e.valid && e.hash == h && e.length == line.size() && e.state_in == s) {
        s = e.state_out;
        return e.tokens;
    }
    e.tokens.clear();
    e.state_in = s;
    highlight_line(language, line, &s, e.tokens);
    e.state_out = s;
    e.hash = h;
    e.length = line.size();
    e.valid = true;
    return e.tokens;
}

// Returns null for a line of up to kCellStopBytes, which is short enough to be measured from its
// start. For longer lines the stops are rebuilt only when the text changed. The pointer is good
// until the cache is resized.
const std::vector<CellStop>* CodeEditor::line_stops(std::size_t j) {
    const std::string& line = lines[j];
    if (line.size() <= kCellStopBytes) return nullptr;
    if (highlight_cache.size() != lines.size()) highlight_cache.resize(lines.size());
    HighlightCacheEntry& e = highlight_cache[j];
    const std::uint64_t h = line_hash(line);
    // The stops have their own hash and length because they and the tokens are filled by different
    // calls, and one may be current while the other is not.
    if (!e.stops_valid || e.stops_hash != h || e.stops_length != line.size()) {
        e.stops = cell_stops(line);
        e.stops_hash = h;
        e.stops_length = line.size();
        e.stops_valid = true;
    }
    return &e.stops;
}

void CodeEditor::draw(PixelTarget& t, const PointerState& pointer) {
    const std::int32_t W = t.width, H = t.height;
    t.clear(0xFF171717);
    if (reviewing) {
        draw_review(t, 90, H - 135, 20, W - 40);
        return;
    }
    // The code below indexes lines[cursor_line], so there must be at least one line.
    if (lines.empty()) lines.emplace_back();
    const EditorLayout l = layout(W, H);

    t.panel(10, 10, W - 20, H - 20, "editor");
    draw_toolbar(t, kToolbar, kToolbarCount, modified ? "Save" : nullptr,
                 pointer.known ? pointer.x : -1, pointer.y);

    // Header row.
    t.draw_caps(22, 70, "file", 0xFF8E8E8E, 1);
    const std::int32_t px = caps_width("file", 1) + 34;
    const std::string file_text = path.empty() ? "(no file)" : path;
    const auto line_count = static_cast<std::int32_t>(lines.size());
    // The text may have become shorter since the cursor was placed.
    cursor_line = std::clamp(cursor_line, 0, line_count - 1);
    // cursor_col counts bytes while dc counts cells on screen, so the column shown, the sideways
    // scroll and the caret all use dc.
    const std::int32_t dc =
        cells_before(lines[cursor_line], cursor_col, line_stops(static_cast<std::size_t>(cursor_line)));
    std::string pos = "Ln " + std::to_string(cursor_line + 1) + ", Col " + std::to_string(dc + 1);
    if (has_selection()) {
        const SelectionRange r = selection_range();
        if (r.start_line == r.end_line)
            pos += "  (" + std::to_string(r.end_col - r.start_col) + " sel)";
        else
            pos += "  (" + std::to_string(r.end_line - r.start_line + 1) + " lines sel)";
    }
    // The most urgent state wins: a change on disk, then unsaved edits, then saved. The default
    // word is left for an unmodified buffer without a file.
    const char* word = "SCRATCH";
    std::uint32_t word_color = 0xFF42D77D;
    if (changed_on_disk) {
        word = "CHANGED ON DISK";
        word_color = 0xFFFF6B6B;
    } else if (modified) {
        word = "MODIFIED";
        word_color = 0xFFF5A623;
    } else if (!path.empty()) {
        word = "SAVED";
    }
    std::string lang = language_name(language);
    if (preview) lang += " - preview";
    const std::int32_t wp = text_width(pos, EditorFont::Mono);
    const std::int32_t ws = text_width(word, EditorFont::Small);
    const std::int32_t wl = text_width(lang, EditorFont::Small);
    // The right-hand texts are placed from the right edge inwards, and the file name gets what is
    // left. With W 1000 and widths of 100, 40 and 60 for position, word and language, they start
    // at 878, 834 and 758.
    const std::int32_t lx = W - wp - ws - wl - 42;
    t.draw_text(px, 68, fit_text(file_text, lx - px - 20, EditorFont::Mono), 0xFFE6E6E6,
                EditorFont::Mono);
    t.draw_text(W - wp - ws - 26, 69, word, word_color, EditorFont::Small);
    t.draw_text(lx, 69, lang, 0xFF8E8E8E, EditorFont::Small);
    t.draw_text(W - wp - 22, 69, pos, 0xFFB2B2B2, EditorFont::Mono);

    // Tabs.
    std::int32_t tx = 20;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const std::string label = tab_label(*this, i);
        const std::int32_t lw = text_width(label, EditorFont::Small);
        // Stops at the first tab that does not fit, even if a later one would. click makes the
        // same test, so a tab that is not drawn cannot be pressed.
        if (W - 20 < tx + lw + 26) break;
        const bool hover = pointer.inside(tx, 90, lw + 26, 22);
        const bool active = static_cast<std::int32_t>(i) == active_document;
        t.fill_rect(tx, 90, lw + 26, 22, active ? 0xFF1E1E1E : hover ? 0xFF101010 : 0xFF171717);
        t.stroke_rect(tx, 90, lw + 26, 22, active ? 0xFF767676 : 0xFF2A2A2A);
        t.draw_text(tx + 8, 95, label, active ? 0xFFF4F4F4 : 0xFFB2B2B2, EditorFont::Small);
        t.draw_text(tx + lw + 12, 95, "x", hover ? 0xFFF5A623 : 0xFF8E8E8E, EditorFont::Small);
        // A tab is lw + 26 wide and a gap of 4 follows.
        tx += lw + 30;
    }

    // Side panel.
    if (l.side_width > 0) {
        const EditorTheme& theme = editor_theme();
        t.fill_rect(20, l.top, l.side_width, l.height, 0xFF101010);
        t.stroke_rect(20, l.top, l.side_width, l.height, 0xFF2A2A2A);
        t.draw_caps(28, l.top + 8, "FILES", 0xFF8E8E8E, 1);
        t.draw_text(28, l.top + 24,
                    fit_text(folder.empty() ? "(no directory)" : folder, l.side_width - 16,
                             EditorFont::Small),
                    0xFFB2B2B2, EditorFont::Small);
        const std::int32_t rows = folder_rows(l);
        const auto entries = static_cast<std::int32_t>(folder_entries.size());
        // The folder or the window may have changed since the last scroll. With 40 entries and 14
        // rows the furthest position is 26, and a list that fits is always shown from its top.
        folder_scroll = std::max(std::min(folder_scroll, std::max(entries - rows, 0)), 0);
        for (std::int32_t k = 0; folder_scroll + k < entries; ++k) {
            const std::int32_t ry = l.top + 42 + 18 * k;
            if (ry + 18 > l.top + l.height - 6) break;
            const auto idx = static_cast<std::size_t>(folder_scroll + k);
            const std::string& name = folder_entries[idx];
            const bool is_dir = entry_is_folder(*this, idx);
            // Rebuilds the entry's full path, so a file of the same name in another folder is not
            // marked.
            const bool open = !path.empty() && path == entry_path(*this, name);
            const bool hovered = pointer.known && pointer.x > 21 && pointer.x < l.side_width + 18 &&
                                 ry <= pointer.y && pointer.y < ry + 18;
            if (hovered || open) t.fill_rect(22, ry, l.side_width - 4, 18, 0xFF1E1E1E);
            std::string text;
            std::uint32_t color;
            if (name == "..") {
                text = "<- ..";
                color = theme.token(TokenKind::Keyword);
            } else if (is_dir) {
                text = "/ " + name;
                color = theme.token(TokenKind::Type);
            } else {
                text = "  " + name;
                color = name.starts_with(".") ? 0xFF8E8E8E : 0xFFF4F4F4;
            }
            // Being open wins over being hovered, and both win over the colour for the entry's
            // kind.
            if (open)
                color = 0xFFE6E6E6;
            else if (hovered)
                color = 0xFFF4F4F4;
            t.draw_text(26, ry + 2, fit_text(text, l.side_width - 18, EditorFont::Mono), color,
                        EditorFont::Mono);
        }
        if (folder_entries.empty())
            t.draw_text(28, l.top + 44, "nothing here", 0xFF8E8E8E, EditorFont::Small);
    }

    if (preview && is_markdown(language)) {
        // draw_text_area also paints the popups and the bottom bar. It is passed over here, so the
        // preview adds its own footer.
        draw_preview(t, l.top, l.height, l.area_x, l.area_width);
        const std::int32_t mx = 36 + caps_width("edit", 1);
        t.draw_caps(22, H - 33, "read", 0xFFE6E6E6, 1);
        t.draw_text(mx, H - 35,
                    fit_text(status.empty() ? "Ctrl+P goes back to the source" : status,
                             W - mx - 30, EditorFont::Small),
                    0xFF8E8E8E, EditorFont::Small);
        return;
    }
    draw_text_area(t, l, pointer, dc);
}

void CodeEditor::draw_text_area(PixelTarget& t, const EditorLayout& l, const PointerState&,
                                std::int32_t dc) {
    const EditorTheme& theme = editor_theme();
    const auto n = static_cast<std::int32_t>(lines.size());
    t.fill_rect(l.area_x, l.top, l.area_width, l.height, 0xFF0D1117);
    t.stroke_rect(l.area_x, l.top, l.area_width, l.height, 0xFF2A2A2A);
    t.fill_rect(l.gutter_x, l.top + 1, 1, l.height - 2, 0xFF2A2A2A);

    if (cursor_line < scroll_line) scroll_line = cursor_line;
    if (cursor_line >= scroll_line + l.visible_lines) scroll_line = cursor_line - l.visible_lines + 1;
    scroll_line = std::max(std::min(scroll_line, n - 1), 0);
    if (dc < scroll_col) scroll_col = dc;
    if (dc >= scroll_col + l.visible_cols) scroll_col = dc - l.visible_cols + 1;
    scroll_col = std::max(scroll_col, 0);

    if (l.overview_width > 0) {
        // The strip is 54 pixels wide at the right edge and shows each line as a bar whose height
        // in the strip is its place in the file.
        const std::int32_t ox = l.area_x + l.area_width - 54;
        t.fill_rect(ox, l.top + 1, 54, l.height - 2, 0xFF0B0E14);
        t.fill_rect(ox, l.top + 1, 1, l.height - 2, 0xFF2A2A2A);
        // Kept in 64 bits so that height times line number does not overflow, and never 0 because
        // it divides.
        const std::int64_t S = std::max(n, 1);
        // At most 1000 lines get a bar, which bounds the work for long files.
        for (std::int32_t i = 0; i < n && i < 1000; ++i) {
            const auto y = static_cast<std::int32_t>(l.top + i * static_cast<std::int64_t>(l.height - 8) / S + 3);
            if (y >= l.top + l.height - 3) break;
            const auto len = static_cast<std::int64_t>(lines[i].size());
            if (len == 0) continue;
            // Two pixels per byte, but no less than 2 so that short lines show, and no more than
            // 46 so that bars stay in the strip.
            const auto w = static_cast<std::int32_t>(std::max<std::int64_t>(std::min<std::int64_t>(2 * len, 46), 2));
            t.fill_rect(ox + 4, y, w, 1, i == cursor_line ? 0xFFE6E6E6 : 0xFFB2B2B2);
        }
        const auto vy = static_cast<std::int32_t>(l.top + static_cast<std::int64_t>(l.height - 8) * scroll_line / S + 3);
        // The box covers the share of the file in view: 30 of 200 lines at a height of 408 give 60
        // pixels. It is at least 8 high, then cut at the strip's lower edge, and left out if fewer
        // than 3 remain.
        auto vh = static_cast<std::int32_t>(std::max<std::int64_t>(static_cast<std::int64_t>(l.height - 8) * l.visible_lines / S, 8));
        if (vy + vh > l.top + l.height - 3) vh = l.top + l.height - 3 - vy;
        if (vh >= 3) {
            t.fill_round_rect(ox + 2, vy, 50, vh, 3, 0x33388BFD);
            t.stroke_round_rect(ox + 2, vy, 50, vh, 3, 0xFFE6E6E6);
        }
    }

    const bool sel = has_selection();
    const SelectionRange range = sel ? selection_range() : SelectionRange{};

    // cached_tokens indexes the cache without a check of its own, so the size is matched before
    // the first call.
    if (highlight_cache.size() != lines.size()) highlight_cache.resize(lines.size());
    LineState state{};
    std::int32_t walk = 0;
    if (scroll_line > 400) {
        walk = scroll_line - 400;
        state.in_php = language == lang::Php ? 1 : 0;
    }
    // The tokens are not used here; the calls only carry state down to the first visible line.
    for (; walk < scroll_line; ++walk) cached_tokens(static_cast<std::size_t>(walk), state);

    const LspDiagnostic* cursor_diag = nullptr;
    std::vector<std::uint32_t> colors;
    std::string run;
    std::int32_t y = l.top + 8;
    for (std::int32_t j = scroll_line; j < n && j < scroll_line + l.visible_lines; ++j, y += kLineStep) {
        // Only the cells in view are made; one more tells whether the line
        // goes on past the right edge.
        const std::vector<CellStop>* stops = line_stops(static_cast<std::size_t>(j));
        const CellWindow window = layout_cell_window(lines[j], scroll_col, l.visible_cols + 1, stops);
        const Cells& cells = window.cells;
        const std::int32_t count = window.count;
        if (j == cursor_line) t.fill_rect(l.area_x + 1, y - 2, l.area_width - 2, 18, 0xFF161B22);
        const LspDiagnostic* diag = nullptr;
        for (const LspDiagnostic& d : diagnostics) {
            // A diagnostic past the end of the text is shown on the last line. The first match in
            // the list is the one shown for a line.
            if (std::min(d.start_line, n - 1) == j) {
                diag = &d;
                break;
            }
        }
        if (diag) {
            // Severity 1 is an error in the language server protocol and gets red; the others
            // share one yellow.
            t.fill_rect(l.gutter_x - 14, y + 4, 6, 6, diag->severity == 1 ? 0xFFF85149 : 0xFFE3B341);
            if (j == cursor_line) cursor_diag = diag;
        }
        if (sel && j >= range.start_line && j <= range.end_line) {
            const std::int32_t c0 = j == range.start_line ? cells_before(lines[j], range.start_col, stops) : 0;
            // A line the selection runs on from is marked one cell beyond its end, standing for
            // the line break. This way an empty line inside the selection still shows one marked
            // cell.
            const std::int32_t c1 = j == range.end_line ? cells_before(lines[j], range.end_col, stops) : count + 1;
            // From here the columns are relative to the view. A selection that lies wholly to one
            // side of it ends with a not below b and draws nothing.
            const std::int32_t a = std::max(c0 - scroll_col, 0);
            const std::int32_t b = std::min(l.visible_cols, std::min(count + 1, c1) - scroll_col);
            if (a < b)
                t.fill_rect(l.text_x + a * l.char_width, y - 2, (b - a) * l.char_width, 18, 0xFF2D4F7C);
        }
        const std::string number = std::to_string(j + 1);
        std::uint32_t number_color = j == cursor_line ? 0xFFE6E6E6 : 0xFF8E8E8E;
        if (diag) number_color = diag->severity == 1 ? 0xFFF85149 : 0xFFE3B341;
        // Numbers are aligned at their right end, leaving room before the gutter line for the
        // diagnostic's mark.
        t.draw_text(l.gutter_x - 18 - text_width(number, EditorFont::Mono), y, number, number_color,
                    EditorFont::Mono);

        // Needs calling for every line in order, as state goes on from this line to the next.
        const std::vector<Token>& tokens = cached_tokens(static_cast<std::size_t>(j), state);
        // Colours of the cells in view only; a later token wins where two
        // cover one cell. Tokens wholly outside the view cost one compare.
        const auto shown = static_cast<std::int32_t>(std::min<std::size_t>(
            cells.cells.size(), static_cast<std::size_t>(std::max(l.visible_cols, 0))));
        colors.assign(static_cast<std::size_t>(shown), theme.token(TokenKind::Plain));
        if (shown > 0) {
            const auto begin = cells.offsets.begin();
            const auto end = begin + shown;
            // Byte offsets of the first and last cell shown. Tokens are byte ranges, so they can
            // be compared with these directly.
            const std::int32_t low = cells.offsets[0], high = cells.offsets[static_cast<std::size_t>(shown) - 1];
            for (const Token& tk : tokens) {
                if (tk.start > high || tk.start + tk.length <= low) continue;
                const std::uint32_t c = theme.token(tk.kind);
                // The offsets rise along the line, so the first covered cell is found by binary
                // search. In plain ASCII at scroll_col 0, a token at 4 of length 3 colours cells
                // 4, 5 and 6. One that began left of the view starts at the first cell shown.
                for (auto it = std::lower_bound(begin, end, tk.start); it != end && *it < tk.start + tk.length; ++it)
                    colors[static_cast<std::size_t>(it - begin)] = c;
            }
        }
        // Runs of one colour: one-byte cells drawn as one string, wider
        // characters alone at their own column.
        const std::int32_t last = std::min(count, scroll_col + l.visible_cols);
        std::int32_t c = scroll_col;
        while (c < last) {
            const std::uint32_t color = colors[static_cast<std::size_t>(c - scroll_col)];
            std::int32_t run_col = c;
            run.clear();
            const auto flush = [&] {
                if (!run.empty())
                    t.draw_text(l.text_x + (run_col - scroll_col) * l.char_width, y, run, color,
                                EditorFont::Mono);
                run.clear();
            };
            for (; c < last && colors[static_cast<std::size_t>(c - scroll_col)] == color; ++c) {
                const std::string& cell = cells.cells[static_cast<std::size_t>(c - scroll_col)];
                if (cell.empty()) continue;
                if (cell.size() == 1) {
                    // Taken at the first character of the run, not where the colour began, because
                    // wider or empty cells may have come in between.
                    if (run.empty()) run_col = c;
                    run += cell;
                } else {
                    // What was collected so far is drawn first, and the next one-byte cell then
                    // starts a run at its own column. A glyph wider or narrower than its cells
                    // cannot shift the text after it.
                    flush();
                    t.draw_text(l.text_x + (c - scroll_col) * l.char_width, y, cell, color,
                                EditorFont::Mono);
                }
            }
            flush();
        }
        // On for half a second and off for the next. The text caret is hidden while the prompt is
        // open, since the prompt draws its own.
        if (j == cursor_line && !prompt_open && (now_ms() / 500) % 2 == 0) {
            const std::int32_t d = dc - scroll_col;
            if (d >= 0 && d <= l.visible_cols)
                t.fill_rect(l.text_x + d * l.char_width, y - 1, 2, 17, 0xFFE6E6E6);
        }
    }
    // Tells the user that text is hidden to the left.
    if (scroll_col > 0)
        t.draw_text(l.text_x - l.char_width, l.top + l.height - 16, "<", 0xFF8E8E8E, EditorFont::Mono);
    // Drawn after the lines so that the popups lie on top of them.
    draw_popups(t, l, dc);
    draw_bottom_bar(t, cursor_diag);
}

void CodeEditor::draw_popups(PixelTarget& t, const EditorLayout& l, std::int32_t dc) {
    const std::int32_t d = cursor_line - scroll_line;
    const std::int32_t cx = l.text_x + l.char_width * (dc - scroll_col);
    const std::int32_t right = l.area_x + l.area_width;
    if (completion_open && !completion_shown.empty()) {
        // At most six items are drawn, so the box is at most 20 * 6 + 8 = 128 pixels high.
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(completion_shown.size(), 6));
        const std::int32_t bh = 20 * n + 8;
        // Near the right edge the box moves left until its 260 pixels fit.
        const std::int32_t bx = cx + 260 > right ? right - 260 : cx;
        std::int32_t by = l.top + kLineStep * (d + 1) + 8;
        // Goes below the cursor's line if there is room, and above it otherwise, so the line being
        // typed stays visible.
        if (by + bh > l.top + l.height) by = l.top + kLineStep * d - bh;
        t.fill_rect(bx, by, 260, bh, 0xFF161B22);
        t.stroke_rect(bx, by, 260, bh, 0xFFE6E6E6);
        for (std::int32_t r = 0; r < n; ++r) {
            const std::int32_t ry = by + 6 + 20 * r;
            const LspCompletionItem& item = completion_shown[r];
            if (r == completion_index) t.fill_rect(bx + 2, ry - 2, 256, 18, 0xFF1E1E1E);
            // Numbers from the language server protocol: 2 is a method, 3 a function, 6 a variable
            // and 7 a class.
            const char* tag = item.kind == 2 || item.kind == 3 ? "[fn]"
                              : item.kind == 6                 ? "[var]"
                              : item.kind == 7                 ? "[class]"
                                                               : "[sym]";
            t.draw_text(bx + 6, ry, tag, 0xFFE6E6E6, EditorFont::Small);
            t.draw_text(bx + 52, ry, fit_text(item.label, 202, EditorFont::Mono),
                        r == completion_index ? 0xFFF4F4F4 : 0xFFB2B2B2, EditorFont::Mono);
        }
        if (completion_index >= 0 && completion_index < static_cast<std::int32_t>(completion_shown.size())) {
            const LspCompletionItem& item = completion_shown[completion_index];
            // The panel lies 264 to the right of the list and is 220 wide, so it needs 484 pixels
            // from bx; with less room it is left out.
            if ((!item.detail.empty() || !item.documentation.empty()) && right >= bx + 484) {
                t.fill_rect(bx + 264, by, 220, bh, 0xFF21262D);
                t.stroke_rect(bx + 264, by, 220, bh, 0xFF2A2A2A);
                t.draw_text(bx + 270, by + 4, fit_text(item.detail, 208, EditorFont::Small),
                            0xFFE6E6E6, EditorFont::Small);
                if (!item.documentation.empty())
                    t.draw_text(bx + 270, by + 24, fit_text(item.documentation, 208, EditorFont::Mono),
                                0xFFB2B2B2, EditorFont::Mono);
            }
        }
    }
    if (info_open && !info_text.empty()) {
        std::int32_t iy = l.top + kLineStep * d - 24;
        // With the cursor on one of the top two rows the box would start above the text area, so
        // it goes below the line.
        if (iy < l.top) iy = l.top + kLineStep * (d + 1) + 8;
        t.fill_rect(cx, iy, 340, 44, 0xFF21262D);
        t.stroke_rect(cx, iy, 340, 44, 0xFFE6E6E6);
        t.draw_caps(cx + 6, iy + 4, "INFO", 0xFFE6E6E6, 1);
        t.draw_text(cx + 6, iy + 22, fit_text(info_text, 328, EditorFont::Small), 0xFFF4F4F4,
                    EditorFont::Small);
    }
    if (references_open && !references.empty()) {
        const auto count = static_cast<std::int32_t>(references.size());
        // Eight rows need 188 pixels and the box stops growing at 200, which is why no more than
        // eight are drawn.
        t.fill_rect(l.area_x + 40, l.top + 30, l.area_width - 80, std::min(20 * count + 28, 200),
                    0xFF161B22);
        t.stroke_rect(l.area_x + 40, l.top + 30, l.area_width - 80, std::min(20 * count + 28, 200),
                      0xFFE6E6E6);
        t.draw_caps(l.area_x + 48, l.top + 36, "SYMBOL REFERENCES (F12 / ESC)", 0xFFE6E6E6, 1);
        for (std::int32_t r = 0; r < std::min(count, 8); ++r) {
            const std::int32_t ry = l.top + 30 + 20 * r;
            const LspLocation& loc = references[r];
            if (r == reference_index) t.fill_rect(l.area_x + 42, ry + 26, l.area_width - 84, 18, 0xFF1E1E1E);
            // The server counts lines and characters from 0, while people count from 1.
            const std::string text = loc.path + ":" + std::to_string(loc.start_line + 1) + ":" +
                                     std::to_string(loc.start_character + 1);
            t.draw_text(l.area_x + 48, ry + 28, fit_text(text, l.area_width - 96, EditorFont::Mono),
                        r == reference_index ? 0xFFF4F4F4 : 0xFFB2B2B2, EditorFont::Mono);
        }
    }
}

// Shows one thing only: the prompt if open, else the diagnostic on the cursor's line, else the
// status, else the key hints.
void CodeEditor::draw_bottom_bar(PixelTarget& t, const LspDiagnostic* diag) {
    const std::int32_t W = t.width, H = t.height;
    // Measured from "edit" for both labels, so the text does not jump when the shorter "cmd" takes
    // its place.
    const std::int32_t mx = 36 + caps_width("edit", 1);
    if (prompt_open) {
        t.draw_caps(22, H - 33, "cmd", 0xFFE6E6E6, 1);
        t.draw_text(mx, H - 35, prompt, 0xFFF4F4F4, EditorFont::Mono);
        if ((now_ms() / 500) % 2 == 0) {
            // The cursor may lie past the end of the prompt. The caret's place is the drawn width
            // of the text before it.
            const std::size_t k = std::min<std::size_t>(prompt_cursor, prompt.size());
            t.fill_rect(mx + text_width(prompt.substr(0, k), EditorFont::Mono), H - 35, 2, 16,
                        0xFFE6E6E6);
        }
        return;
    }
    t.draw_caps(22, H - 33, "edit", 0xFF8E8E8E, 1);
    std::string text;
    std::uint32_t color = 0xFF8E8E8E;
    if (diag) {
        text = "[LSP Diagnostic]: " + diag->message;
        color = diag->severity == 1 ? 0xFFF5A623 : 0xFFE6E6E6;
    } else {
        text = !status.empty() ? status
                               : "Ctrl+Space auto-complete  F12 definition  Shift+F12 references  "
                                 "F1 hover  Ctrl+S save  Ctrl+Z undo";
    }
    t.draw_text(mx, H - 35, fit_text(text, W - mx - 30, EditorFont::Small), color, EditorFont::Small);
}

// Tries the regions in turn: toolbar, tabs, bottom bar, side panel, overview strip and text. The
// result carries what the caller has to do itself: show a message, run a command or follow a drag.
ClickResult CodeEditor::click(std::int32_t W, std::int32_t H, std::int32_t x, std::int32_t y,
                              bool shift) {
    ClickResult out;
    if (auto label = toolbar_hit(kToolbar, kToolbarCount, W, x, y)) {
        const std::string& b = *label;
        if (b == "Save") {
            save("", false);
            out.message = status;
        } else if (b == "Undo") {
            undo();
            out.message = status;
        } else if (b == "Redo") {
            redo();
            out.message = status;
        } else if (b == "Find") {
            prompt_open = true;
            prompt = "find ";
            // Puts the cursor after "find ", which is five bytes long, so the search text can be
            // typed at once.
            prompt_cursor = 5;
        } else if (b == "Preview") {
            if (is_markdown(language)) {
                preview = !preview;
                park_document();
            } else {
                status = std::string(language_name(language)) + " has no preview - this is for Markdown";
            }
        } else if (b == "Parent dir") {
            folder_up();
        } else if (b == "New") {
            execute_command("new");
        } else if (b == "Build") {
            // Handed back to the caller instead of being run here.
            out.command = "build";
        } else {
            // Only "Command" gets here. It opens the prompt with the text it already holds.
            prompt_open = true;
        }
        return out;
    }
    // The tabs are drawn from 90 and are 22 high, so 111 is their last row of pixels.
    if (!documents.empty() && y >= 90 && y <= 111) {
        std::int32_t tx = 20;
        for (std::size_t i = 0; i < documents.size(); ++i) {
            const std::int32_t lw = text_width(tab_label(*this, i), EditorFont::Small);
            if (W - 20 < tx + lw + 26) break;
            const std::int32_t right = tx + lw + 26;
            if (tx <= x && x < right) {
                // The last 18 pixels hold the "x", so a press there closes the tab and one before
                // them switches to it.
                if (x < right - 18)
                    switch_document(static_cast<int>(i));
                else
                    close_document(static_cast<int>(i));
                break;
            }
            tx += lw + 30;
        }
        return out;
    }
    if (y >= H - 40) {
        prompt_open = true;
        return out;
    }
    const EditorLayout l = layout(W, H);
    if (y < l.top || y > l.top + l.height) return out;
    if (l.side_width > 0 && x >= 20 && x < l.side_width + 20) {
        // The heading and the folder's name are not entries, so a press on them does nothing.
        if (y < l.top + 44) return out;
        const std::int32_t index = (y - l.top - 44) / 18 + folder_scroll;
        if (index < 0 || index >= static_cast<std::int32_t>(folder_entries.size())) return out;
        // A copy, because show_folder clears folder_entries while the name is still needed.
        const std::string name = folder_entries[index];
        if (name == "..")
            folder_up();
        else if (entry_is_folder(*this, static_cast<std::size_t>(index)))
            show_folder(entry_path(*this, name));
        else
            open_file(entry_path(*this, name));
        prompt_open = false;
        return out;
    }
    if (x < l.area_x || x > l.area_x + l.area_width) return out;
    prompt_open = false;
    const auto n = static_cast<std::int32_t>(lines.size());
    if (l.overview_width > 0 && x >= l.area_x + l.area_width - l.overview_width) {
        const std::int64_t line64 = static_cast<std::int64_t>(std::max(n, 1)) * (y - l.top - 1) /
                                    std::max(l.height - 2, 1);
        const auto line = static_cast<std::int32_t>(std::clamp<std::int64_t>(line64, 0, std::max(n - 1, 0)));
        cursor_line = line;
        // Puts the pressed line in the middle of the view where the file allows it.
        scroll_line = std::clamp(line - l.visible_lines / 2, 0, std::max(n - 1, 0));
        return out;
    }
    std::int32_t line = 0, col = 0;
    if (!hit_test(W, H, x, y, line, col)) return out;
    if (shift) {
        // A negative anchor_line means there is no anchor yet. begin_selection must run before the
        // cursor moves, so that the range starts from the old position.
        if (anchor_line < 0) begin_selection();
        cursor_line = line;
        cursor_col = col;
    } else {
        // Anchor and cursor on the same spot select nothing yet; drag tells the caller that moving
        // the pointer may now extend the selection.
        cursor_line = anchor_line = line;
        cursor_col = anchor_col = col;
        out.drag = true;
    }
    return out;
}

// Positive steps go towards the top. What scrolls depends on the place: an open review wins, then
// the side panel under the pointer, then the text.
void CodeEditor::scroll_wheel(std::int32_t steps, std::int32_t W, std::int32_t H, std::int32_t x,
                              std::int32_t y) {
    if (reviewing) {
        review_scroll = std::max(review_scroll - 30 * steps, 0);
        return;
    }
    const EditorLayout l = layout(W, H);
    if (l.side_width > 0 && x >= 20 && x < l.side_width + 20 && y >= 0 && y < H) {
        // Only a rough limit that keeps the last five entries reachable; draw applies the exact
        // one, since it knows the row count.
        const int most = std::max(0, static_cast<int>(folder_entries.size()) - 5);
        folder_scroll = std::clamp(folder_scroll - 2 * steps, 0, most);
        return;
    }
    const int most = std::max(0, static_cast<int>(lines.size()) - 1);
    scroll_line = std::clamp(scroll_line - 3 * steps, 0, most);
    // When the view moves down past the cursor, the cursor goes with it; otherwise the next draw
    // would pull scroll_line back.
    if (cursor_line < scroll_line) cursor_line = scroll_line;
}

}  // namespace ovex::userland
