// Change review: one staged transaction shown file by file and hunk by
// hunk, toggled by presses and keys, then committed or aborted.
#include <algorithm>

#include "editor/code_editor.h"

namespace ovex::userland {

namespace {

constexpr std::int32_t kLineStep = 22;

struct KindColors {
    std::uint32_t fill, text;
};

KindColors kind_colors(FileChangeKind k) {
    switch (k) {
        case file_kind::Added: return {0xFF14321A, 0xFF3FB950};
        case file_kind::Deleted: return {0xFF381418, 0xFFF85149};
        case file_kind::Revised: return {0xFF2A163E, 0xFFA371F7};
        default: return {0xFF382710, 0xFFD29922};
    }
}

// A pill of the given height, 14 wider than its text; returns its right end.
std::int32_t counter_pill(PixelTarget& t, std::int32_t x, std::int32_t y, const std::string& text,
                          EditorFont font, std::uint32_t color) {
    const std::int32_t w = text_width(text, font) + 14;
    t.pill(x, y - 2, w, 22, 0xFF161B22, 0xFF30363D);
    t.draw_text(x + 7, y + 1, text, color, font);
    return x + w;
}

}  // namespace

void CodeEditor::draw_review(PixelTarget& t, std::int32_t y0, std::int32_t ah, std::int32_t x0,
                             std::int32_t aw) {
    const std::int32_t W = t.width, H = t.height;
    const TransactionManifest& m = manifest;
    review_targets.clear();
    t.panel(8, 8, W - 16, H - 16, "review");
    t.fill_gradient(12, 12, W - 24, 42, 0xFF1B2332, 0xFF121722);
    t.stroke_round_rect(12, 12, W - 24, 42, 8, 0xFF2D384D);

    const std::string number = "TX #" + std::to_string(m.id);
    const std::int32_t tw = text_width(number, EditorFont::Bold);
    t.pill(20, 21, tw + 16, 24, 0xFF1E3A5F, 0xFF388BFD);
    t.draw_text(28, 24, number, 0xFF79C0FF, EditorFont::Bold);
    t.draw_text(tw + 48, 24, fit_text(m.title.empty() ? "Edit" : m.title, W - (tw + 48) - 340, EditorFont::Bold),
                0xFFF0F6FC, EditorFont::Bold);
    const std::string badge = std::string("[ ") + tx_state_name(m.state) + " ]";
    const std::int32_t sw = text_width(badge, EditorFont::Bold);
    std::uint32_t bfill = 0xFF1F2B3E, btext = 0xFF58A6FF;
    if (m.state == tx_state::Committed) {
        bfill = 0xFF14321A;
        btext = 0xFF3FB950;
    } else if (m.state == tx_state::Aborted || m.state == tx_state::Failed) {
        bfill = 0xFF381418;
        btext = 0xFFF85149;
    }
    t.pill(W - sw - 42, 21, sw + 18, 24, bfill, btext);
    t.draw_text(W - sw - 33, 24, badge, btext, EditorFont::Bold);

    const std::int32_t sy = y0 < 86 ? 62 : y0 - 24;
    std::int32_t px = counter_pill(t, 20, sy, std::to_string(m.files.size()) + " Files", EditorFont::Small,
                                   0xFFF4F4F4);
    px = counter_pill(t, px + 6, sy,
                      "+" + std::to_string(m.total_added()) + " / -" + std::to_string(m.total_removed()),
                      EditorFont::Mono, 0xFF7EE787);
    px = counter_pill(t, px + 6, sy,
                      std::to_string(m.accepted_hunk_count()) + "/" + std::to_string(m.hunk_count()) + " staged",
                      EditorFont::Small, 0xFF58A6FF);

    const std::int32_t by = sy - 3;
    // A button as wide as its text plus 16 ending at `right`; its press target.
    const auto button = [&](const std::string& text, std::int32_t right, std::uint32_t top, std::uint32_t bottom,
                            std::uint32_t outline, std::uint32_t ink, bool ReviewTarget::*flag) {
        const std::int32_t w = text_width(text, EditorFont::Bold) + 16;
        const std::int32_t left = right - w;
        t.fill_gradient(left, by, w, 24, top, bottom);
        t.stroke_round_rect(left, by, w, 24, 6, outline);
        t.draw_text(left + 8, by + 4, text, ink, EditorFont::Bold);
        ReviewTarget r{by, by + 23, left, left + w - 1};
        r.*flag = true;
        review_targets.push_back(r);
        return left;
    };
    const std::int32_t cl = button("[ Commit (Ctrl+Enter) ]", W - 20, 0xFF2EA043, 0xFF238636, 0xFF3FB950,
                                   0xFFFFFFFF, &ReviewTarget::commit);
    const std::int32_t al = button("[ Abort (Esc) ]", cl - 10, 0xFF34171A, 0xFF21262D, 0xFFDA3633, 0xFFF85149,
                                   &ReviewTarget::abort);

    for (const char* help : {"Tab/Shift+Tab: Jump Hunk  |  Space: Toggle  |  Ctrl+Enter: Commit  |  Esc: Abort",
                             "Tab: next hunk  |  Space: toggle", "Space: toggle"}) {
        const std::int32_t hx = al - 16 - text_width(help, EditorFont::Small);
        if (hx >= px + 12) {
            t.draw_text(hx, sy + 2, help, 0xFF8B949E, EditorFont::Small);
            break;
        }
    }

    t.fill_round_rect(x0, y0, aw, ah, 8, 0xFF0A0D14);
    t.stroke_round_rect(x0, y0, aw, ah, 8, 0xFF1F2633);

    // Rows scrolled past the body box would paint over the header and the
    // status line: keep those bands and put them back afterwards.
    const std::int32_t clip_top = std::clamp(y0, 0, H), clip_bottom = std::clamp(y0 + ah, 0, H);
    const auto row_px = static_cast<std::size_t>(std::max(W, 0));
    const std::vector<std::uint32_t> above(t.pixels.begin(), t.pixels.begin() + clip_top * row_px);
    const std::vector<std::uint32_t> below(t.pixels.begin() + clip_bottom * row_px, t.pixels.end());
    const auto shown = [&](std::int32_t top, std::int32_t height) {
        return top + height > y0 && top < y0 + ah - 6;
    };
    const auto add_target = [&](ReviewTarget r) {
        r.top = std::max(r.top, y0);
        r.bottom = std::min(r.bottom, y0 + ah - 1);
        review_targets.push_back(r);
    };

    std::int32_t cy = y0 - review_scroll + 8;
    const auto nfiles = static_cast<std::int32_t>(m.files.size());
    const std::int32_t plan_h = 22 * nfiles + 28;
    if (shown(cy, plan_h)) {
        t.fill_round_rect(x0 + 8, cy, aw - 16, plan_h, 6, 0xFF131822);
        t.stroke_round_rect(x0 + 8, cy, aw - 16, plan_h, 6, 0xFF2B3344);
        t.draw_caps(x0 + 18, cy + 7, "manifest", 0xFF58A6FF, 1);
        t.draw_text(x0 + 28 + caps_width("manifest", 1), cy + 5, "PLAN", 0xFFE6EDF3, EditorFont::Bold);
        for (std::int32_t i = 0; i < nfiles; ++i) {
            const FileChange& f = m.files[i];
            const std::int32_t y = cy + 26 + 22 * i;
            const KindColors kc = kind_colors(f.kind);
            t.pill(x0 + 18, y - 1, 28, 18, kc.fill, kc.text);
            t.draw_text(x0 + 23, y, file_kind_tag(f.kind), kc.text, EditorFont::Mono);
            t.draw_text(x0 + 54, y, f.name(), 0xFFF0F6FC, EditorFont::Mono);
            if (!f.note.empty())
                t.draw_text(x0 + 66 + text_width(f.name(), EditorFont::Mono), y + 1, "- " + f.note, 0xFF8B949E,
                            EditorFont::Small);
        }
    }
    cy += plan_h + 12;

    for (std::int32_t i = 0; i < nfiles; ++i) {
        const FileChange& f = m.files[i];
        const bool focused_file = i == review_file;
        if (shown(cy, 28)) {
            t.fill_gradient(x0 + 8, cy, aw - 16, 28, focused_file ? 0xFF1C2536 : 0xFF161C26,
                            focused_file ? 0xFF141A26 : 0xFF11151E);
            t.stroke_round_rect(x0 + 8, cy, aw - 16, 28, 6, focused_file ? 0xFF388BFD : 0xFF2E384A);
            const KindColors kc = kind_colors(f.kind);
            t.pill(x0 + 16, cy + 5, 26, 18, kc.fill, kc.text);
            t.draw_text(x0 + 20, cy + 6, file_kind_tag(f.kind), kc.text, EditorFont::Mono);
            t.draw_text(x0 + 48, cy + 6, f.collapsed ? "[+] " : "[-] ", 0xFF8B949E, EditorFont::Mono);
            t.draw_text(x0 + 78, cy + 6, f.name(), 0xFFF0F6FC, EditorFont::Mono);
            if (!f.note.empty())
                t.draw_text(x0 + 88 + text_width(f.name(), EditorFont::Mono), cy + 6, "(" + f.note + ")",
                            0xFF8B949E, EditorFont::Small);
            t.draw_text(x0 + aw - 250, cy + 6, "+" + std::to_string(f.added) + " -" + std::to_string(f.removed),
                        0xFF7EE787, EditorFont::Mono);
            t.draw_text(x0 + aw - 130, cy + 6, f.staged ? "[X] Staged" : "[ ] Skipped",
                        f.staged ? 0xFF3FB950 : 0xFF8B949E, EditorFont::Bold);
            ReviewTarget r{cy, cy + 27, x0 + 8, x0 + aw - 9, i, -1};
            r.toggle_collapse = true;
            add_target(r);
        }
        cy += 31;
        if (f.collapsed) {
            cy += 6;
            continue;
        }
        for (std::int32_t j = 0; j < static_cast<std::int32_t>(f.hunks.size()); ++j) {
            const Hunk& h = f.hunks[j];
            if (shown(cy, 24)) {
                const bool focus = h.ordinal == review_hunk;
                std::int32_t hx = x0 + 22;
                if (focus) {
                    t.fill_gradient(x0 + 14, cy, aw - 28, 24, 0xFF163252, 0xFF0E2238);
                    t.stroke_round_rect(x0 + 14, cy, aw - 28, 24, 4, 0xFF388BFD);
                    const std::string b = ">>> FOCUS";
                    const std::int32_t bw = text_width(b, EditorFont::Bold);
                    t.pill(x0 + 20, cy + 3, bw + 14, 18, 0xFF1E4976, 0xFF58A6FF);
                    t.draw_text(x0 + 27, cy + 5, b, 0xFFFFFFFF, EditorFont::Bold);
                    hx = x0 + 44 + bw;
                } else {
                    t.fill_rect(x0 + 14, cy, aw - 28, 24, 0xFF121720);
                    t.stroke_rect(x0 + 14, cy, aw - 28, 24, 0xFF222938);
                }
                t.draw_text(hx, cy + 5, h.header, 0xFF79C0FF, EditorFont::Mono);
                t.draw_text(x0 + aw - 290, cy + 5,
                            h.accepted ? "[ACCEPTED (Space to toggle)]" : "[REJECTED (Space to toggle)]",
                            h.accepted ? 0xFF3FB950 : 0xFFF85149, EditorFont::Bold);
                ReviewTarget r{cy, cy + 23, x0 + 14, x0 + aw - 15, i, j};
                r.toggle_hunk = true;
                add_target(r);
            }
            cy += 26;
            for (const HunkLine& hl : h.lines) {
                if (shown(cy, kLineStep)) {
                    std::uint32_t ground = 0xFF0D1117, bar = 0, ink = 0xFFC9D1D9;
                    const char* sign = " ";
                    if (hl.op == line_op::Added) {
                        ground = 0xFF0F2618;
                        bar = 0xFF2EA043;
                        ink = 0xFF7EE787;
                        sign = "+";
                    } else if (hl.op == line_op::Removed) {
                        ground = 0xFF331518;
                        bar = 0xFFDA3633;
                        ink = 0xFFFFA198;
                        sign = "-";
                    }
                    t.fill_rect(x0 + 14, cy, aw - 28, kLineStep, ground);
                    if (bar) t.fill_rect(x0 + 14, cy, 3, kLineStep, bar);
                    if (hl.old_line >= 1) {
                        const std::string n = std::to_string(hl.old_line);
                        t.draw_text(x0 + 50 - text_width(n, EditorFont::Mono), cy + 2, n, 0xFF485160, EditorFont::Mono);
                    }
                    if (hl.new_line >= 1) {
                        const std::string n = std::to_string(hl.new_line);
                        t.draw_text(x0 + 90 - text_width(n, EditorFont::Mono), cy + 2, n, 0xFF6E7681, EditorFont::Mono);
                    }
                    t.draw_text(x0 + 102, cy + 2, sign, ink, EditorFont::Mono);
                    t.draw_text(x0 + 118, cy + 2, fit_text(hl.text, aw - 150, EditorFont::Mono), ink,
                                EditorFont::Mono);
                }
                cy += kLineStep;
            }
            cy += 4;
        }
        cy += 8;
    }
    std::copy(above.begin(), above.end(), t.pixels.begin());
    std::copy(below.begin(), below.end(), t.pixels.begin() + clip_bottom * row_px);

    t.draw_caps(20, H - 33, "staging", 0xFF58A6FF, 1);
    const std::int32_t sx = caps_width("staging", 1) + 32;
    t.draw_text(sx, H - 34,
                fit_text(status.empty() ? "Nothing is written to disk until Commit." : status, W - sx - 30,
                         EditorFont::Small),
                0xFF8B949E, EditorFont::Small);
}

void CodeEditor::commit_review(bool by_key) {
    hal::PlatformHost* host = require_host();
    if (!host) return;
    auto r = PatchEngine::commit(*host, manifest, "");
    if (r.kind != error_kind::ok) {
        status = "Commit error: " + r.to_text();
        return;
    }
    reviewing = false;
    const std::string id = std::to_string(manifest.id);
    if (!by_key) {
        status = "Transaction #" + id + " committed.";
        return;
    }
    status = "Transaction #" + id + " committed (" + std::to_string(manifest.files.size()) +
             " files written to disk)";
    std::string reopen = path;
    if (reopen.empty() && !manifest.files.empty()) {
        const std::string& name = manifest.files.front().name();
        const std::string& root = manifest.root;
        if (name.empty() || name.starts_with("/") || root.empty() || root == ".")
            reopen = name;
        else
            reopen = root.ends_with("/") ? root + name : root + "/" + name;
    }
    if (!reopen.empty()) open_file(reopen);
}

bool CodeEditor::review_press(std::int32_t x, std::int32_t y) {
    for (const ReviewTarget& r : review_targets) {
        if (x < r.left || x > r.right || y < r.top || y > r.bottom) continue;
        if (r.commit) {
            commit_review(false);
            return true;
        }
        if (r.abort) {
            manifest.abort();
            reviewing = false;
            status = "Transaction aborted.";
            return true;
        }
        if (r.toggle_collapse) {
            if (r.file < 0 || r.file >= static_cast<std::int32_t>(manifest.files.size())) continue;
            manifest.files[r.file].collapsed = !manifest.files[r.file].collapsed;
            return true;
        }
        if (r.toggle_hunk && r.file >= 0 && r.hunk >= 0) {
            const std::int32_t ordinal = manifest.hunk_ordinal(r.file, r.hunk);
            if (ordinal < 0) continue;
            review_hunk = ordinal;
            review_file = r.file;
            Hunk& h = manifest.files[r.file].hunks[r.hunk];
            h.accepted = !h.accepted;
            materialize_files(manifest);
            return true;
        }
    }
    return false;
}

bool CodeEditor::review_key(int code, bool shift) {
    const std::int32_t n = manifest.hunk_count();
    switch (code) {
        case keys::tab:
            if (n > 0) {
                review_hunk = shift ? (review_hunk + n - 1) % n : (review_hunk + 1) % n;
                review_file = manifest.hunk_at(review_hunk).first;
                review_scroll = 120 * review_hunk;
            }
            return true;
        case ' ': {
            const auto [file, hunk] = manifest.hunk_at(review_hunk);
            if (n > 0 && file >= 0 && hunk >= 0) {
                Hunk& h = manifest.files[file].hunks[hunk];
                h.accepted = !h.accepted;
                materialize_files(manifest);
                status = "Hunk #" + std::to_string(review_hunk + 1) + " " +
                         (h.accepted ? "[ACCEPTED]" : "[REJECTED / SKIPPED]");
            }
            return true;
        }
        case keys::ret:
        case 10:
            commit_review(true);
            return true;
        case keys::escape:
            manifest.abort();
            reviewing = false;
            status = "Transaction #" + std::to_string(manifest.id) + " aborted.";
            return true;
        case keys::up: review_scroll = std::max(review_scroll - 24, 0); return true;
        case keys::down: review_scroll += 24; return true;
        case keys::home: review_scroll = 0; return true;
        case keys::page_up: review_scroll = std::max(review_scroll - 200, 0); return true;
        case keys::page_down: review_scroll += 200; return true;
        default: return false;
    }
}

}  // namespace ovex::userland
