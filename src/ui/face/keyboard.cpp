// Keys: the code editor, fields, focus, the clipboard keys, inline edits
// and the face's own key handlers.
#include <algorithm>
#include <mutex>

#include "ui/face/face.h"
#include "ui/face/hits.h"
#include "ui/face/kinds_fields.h"
#include "ui/face/kinds_text.h"
#include "ui/face/layout.h"
#include "ui/face/statements.h"

namespace ovex::userland::face {

namespace {

const std::string kNone;

// UTF-8 bytes after a character's first one have the form 10xxxxxx. The cast matters because plain
// `char` may be signed.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Column steps in the editor go over whole UTF-8 characters, so an edit
// never leaves half a character behind.
std::int32_t char_before(const std::string& line, std::int32_t col) {
    std::int32_t c = col - 1;
    while (c > 0 && continuation(line[static_cast<std::size_t>(c)])) --c;
    return std::max(c, 0);
}
// Needs `col` below the line's length; callers check that first, since the result would otherwise
// lie past the end.
std::int32_t char_after(const std::string& line, std::int32_t col) {
    std::int32_t c = col + 1;
    while (c < static_cast<std::int32_t>(line.size()) && continuation(line[static_cast<std::size_t>(c)])) ++c;
    return c;
}
// Moves a column that fell inside a character back to its first byte. A column at the line's end
// is left alone because there is no byte there to test.
std::int32_t char_start(const std::string& line, std::int32_t col) {
    while (col > 0 && col < static_cast<std::int32_t>(line.size()) && continuation(line[static_cast<std::size_t>(col)]))
        --col;
    return col;
}

// Every widget, depth first: the roots seed a stack, the last pushed is
// visited next and its children are pushed in order.
template <typename F>
void walk_widgets(const std::vector<std::shared_ptr<Widget>>& roots, F&& visit) {
    std::vector<const Widget*> stack;
    for (const auto& r : roots) {
        if (r) stack.push_back(r.get());
    }
    while (!stack.empty()) {
        const Widget* w = stack.back();
        stack.pop_back();
        // A visitor returning false ends the whole walk, not just the current branch.
        if (!visit(*w)) return;
        for (const auto& c : w->children) {
            if (c) stack.push_back(c.get());
        }
    }
}

// With several fields under one key, this gives the first one met by the walk, which takes later
// siblings before earlier ones. Null means no field has the key.
const Widget* first_field(const FaceSpec& spec, const std::string& key) {
    const Widget* found = nullptr;
    walk_widgets(spec.roots, [&](const Widget& w) {
        if ((w.kind == "field" || w.kind == "input") && widget_key(w) == key) found = &w;
        return found == nullptr;
    });
    return found;
}

// Leading spaces and tabs.
std::size_t indent_of(const std::string& line) {
    std::size_t p = 0;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    return p;
}

}  // namespace

namespace {

// Returns 1 when the key was used, 0 when it goes on to the field rules.
int editor_key(Runtime& rt, EditorState& e, const std::string& name) {
    // Guarantees at least one line, so the clamp below has a valid range and `L` has something to
    // point to.
    if (e.lines.empty()) e.lines.emplace_back();
    const std::int32_t count = static_cast<std::int32_t>(e.lines.size());
    e.line = std::clamp(e.line, 0, count - 1);
    std::string* L = &e.lines[static_cast<std::size_t>(e.line)];
    // Line and column are stored between keys while the text may change, so both are brought back
    // into range before use.
    e.column = std::clamp(e.column, 0, static_cast<std::int32_t>(L->size()));
    const std::int32_t len = static_cast<std::int32_t>(L->size());
    auto line_len = [&](std::int32_t i) { return static_cast<std::int32_t>(e.lines[static_cast<std::size_t>(i)].size()); };
    // For vertical moves: limits the column to the new line's length, then moves it to a character
    // start, since the same byte offset can fall inside a character on another line.
    auto keep_column = [&] {
        const std::string& now = e.lines[static_cast<std::size_t>(e.line)];
        e.column = char_start(now, std::min(e.column, static_cast<std::int32_t>(now.size())));
    };
    auto rows_step = [&] {
        std::int32_t rows = 0;
        if (auto it = rt.impl->editor_views.find(e.name); it != rt.impl->editor_views.end()) rows = it->second[2];
        // A page is two rows less than the view, so some lines stay in sight: 20 rows move by 18.
        // Without a known view the step is 1.
        return std::max(rows - 2, 1);
    };
    if (name == "ArrowLeft") {
        if (e.column > 0) {
            e.column = char_before(*L, e.column);
        } else if (e.line > 0) {
            --e.line;
            e.column = line_len(e.line);
        }
    } else if (name == "ArrowRight") {
        if (e.column < len) {
            e.column = char_after(*L, e.column);
        } else if (e.line + 1 < count) {
            ++e.line;
            e.column = 0;
        }
    } else if (name == "ArrowUp") {
        if (e.line > 0) {
            --e.line;
            keep_column();
        }
    } else if (name == "ArrowDown") {
        if (e.line + 1 < count) {
            ++e.line;
            keep_column();
        }
    } else if (name == "Home") {
        const std::int32_t p = static_cast<std::int32_t>(indent_of(*L));
        // Home alternates between the first non-blank column and column 0. On a line indented by
        // 4, column 6 goes to 4, then 0, then 4. A line of blanks only goes straight to 0.
        e.column = (p == len || e.column == p) ? 0 : p;
    } else if (name == "End") {
        e.column = len;
    } else if (name == "PageUp") {
        e.line = std::max(0, e.line - rows_step());
        keep_column();
    } else if (name == "PageDown") {
        e.line = std::min(count - 1, e.line + rows_step());
        keep_column();
    } else if (name == "Enter") {
        // The new line repeats the indent of the current one. Splitting "  ab" at column 3 leaves
        // "  a" and creates "  b" with the caret at column 2.
        const std::string indent = L->substr(0, indent_of(*L));
        std::string rest = indent + L->substr(static_cast<std::size_t>(e.column));
        // Must come before the insert, which can move the strings in memory and leave `L`
        // dangling.
        L->resize(static_cast<std::size_t>(e.column));
        e.lines.insert(e.lines.begin() + e.line + 1, std::move(rest));
        ++e.line;
        e.column = static_cast<std::int32_t>(indent.size());
        e.changed = 1;
    } else if (name == "Backspace") {
        if (e.column > 0) {
            const std::int32_t from = char_before(*L, e.column);
            L->erase(static_cast<std::size_t>(from), static_cast<std::size_t>(e.column - from));
            e.column = from;
            e.changed = 1;
        } else if (e.line > 0) {
            std::string& prev = e.lines[static_cast<std::size_t>(e.line - 1)];
            // Taken before the text is appended, so the caret ends up at the seam between the
            // joined lines.
            e.column = static_cast<std::int32_t>(prev.size());
            prev += *L;
            e.lines.erase(e.lines.begin() + e.line);
            --e.line;
            e.changed = 1;
        }
    } else if (name == "Delete") {
        if (e.column < len) {
            const std::int32_t to = char_after(*L, e.column);
            L->erase(static_cast<std::size_t>(e.column), static_cast<std::size_t>(to - e.column));
            e.changed = 1;
        } else if (e.line + 1 < count) {
            *L += e.lines[static_cast<std::size_t>(e.line + 1)];
            e.lines.erase(e.lines.begin() + e.line + 1);
            e.changed = 1;
        }
    } else if (name == "Tab") {
        L->insert(static_cast<std::size_t>(e.column), "  ");
        e.column += 2;
        e.changed = 1;
    } else if (name == "Escape") {
        rt.focus.clear();
    } else if (name.size() == 1) {
        // One-byte names are typed text. Longer names that no branch knows return 0 and go on to
        // the field rules and the face's handlers.
        rt.type_text(name);
    } else {
        return 0;
    }
    return 1;
}

}  // namespace

bool Runtime::key(const std::string& name, bool down) {
    if (!impl) return false;
    Impl& st = *impl;
    if (!down) {
        // A release only updates the set of held keys; handlers run on the press.
        st.keys_down.erase(name);
        return false;
    }
    st.keys_down.insert(name);

    if (!focus.empty()) {
        auto ed = st.editors.find(focus);
        if (ed != st.editors.end() && editor_key(*this, ed->second, name)) return true;
    }
    if (!focus.empty()) {
        // The mark made by Ctrl+A holds the key of one field, so it is dropped as soon as focus is
        // on another.
        if (st.selected_field != focus) st.selected_field.clear();
        const bool all = st.selected_field == focus && !focus.empty();
        if (name == "Ctrl+A" || name == "Ctrl+C" || name == "Ctrl+X" || name == "Ctrl+V") {
            // Applies only if the focused key belongs to a field. Otherwise, as during an inline
            // edit, the key goes on to the rules below.
            if (const Widget* f = first_field(spec, focus)) {
                std::string& T = st.fields[focus];
                const bool secret = has_flag(*f, "password");
                if (name == "Ctrl+A") {
                    if (!T.empty()) st.selected_field = focus;
                } else if (name == "Ctrl+C") {
                    // Copies the whole field whether or not it is marked. Password fields are
                    // neither copied nor cut, though pasting into them works.
                    if (!secret && !T.empty() && host.clipboard_set) host.clipboard_set(T);
                } else if (name == "Ctrl+X") {
                    // Cutting needs the whole field marked by Ctrl+A first, and without a
                    // clipboard function the text is not removed.
                    if (!secret && all && host.clipboard_set) {
                        host.clipboard_set(T);
                        T.clear();
                        st.selected_field.clear();
                    }
                } else if (host.clipboard_get) {
                    std::string P = host.clipboard_get();
                    // In a one-line field tabs and line breaks become spaces. With more lines,
                    // newlines stay, while tabs and carriage returns are dropped by the filter
                    // below.
                    if (opt_int(*f, "lines", 1) <= 1) {
                        for (char& c : P) {
                            if (c == '\r' || c == '\t' || c == '\n') c = ' ';
                        }
                    }
                    while (!P.empty() && (P.back() == ' ' || P.back() == '\n' || P.back() == '\r')) P.pop_back();
                    // Pasting over a marked field replaces its text; otherwise the paste is
                    // appended at the end.
                    if (st.selected_field == focus) {
                        T.clear();
                        st.selected_field.clear();
                    }
                    for (char c : P) {
                        // Drops control characters below 32 except newline. The unsigned cast
                        // keeps the bytes of multi-byte characters, which could otherwise compare
                        // as negative.
                        if (static_cast<unsigned char>(c) >= 32 || c == '\n') T += c;
                    }
                }
                return true;
            }
        }
        if (st.selected_field == focus && name == "Backspace") {
            st.fields[focus].clear();
            st.selected_field.clear();
            return true;
        }
        // Named keys lift the mark. Single characters leave it standing as they reach type_text,
        // and Enter is handled further down.
        if (name.size() > 1 && name != "Enter") st.selected_field.clear();
        // Inline edits take Enter and Escape before the general rules, which would look for a
        // field's action or merely drop focus.
        if (st.editing == focus) {
            if (name == "Enter") {
                end_edit(false);
                return true;
            }
            if (name == "Escape") {
                end_edit(true);
                return true;
            }
        }
        if (name == "Enter") {
            std::string action;
            std::int32_t lines = 1;
            bool met = false;
            // This walk does not stop at a match, so if several fields share the key the last one
            // visited supplies the action and line count.
            walk_widgets(spec.roots, [&](const Widget& w) {
                if ((w.kind == "field" || w.kind == "input") && widget_key(w) == focus) {
                    met = true;
                    action = w.opt("enter", kNone);
                    if (action.empty()) action = w.opt("action", kNone);
                    lines = opt_int(w, "lines", 1);
                }
                return true;
            });
            // An action takes precedence over a line break, so a multi-line field with an action
            // cannot get a newline from Enter.
            if (met && !action.empty()) dispatch_action(action);
            else if (met && lines > 1) st.fields[focus] += '\n';
            return true;
        }
        if (name == "Backspace") {
            std::string& T = st.fields[focus];
            if (!T.empty()) {
                // Goes back over continuation bytes so the whole last character is removed, not
                // just its final byte.
                std::size_t cut = T.size() - 1;
                while (cut > 0 && continuation(T[cut])) --cut;
                T.resize(cut);
            }
            return true;
        }
        if (name == "Tab") {
            const auto& order = st.field_names;
            auto it = std::find(order.begin(), order.end(), focus);
            if (it != order.end()) {
                ++it;
                // Wraps from the last field to the first. A focus not in the list stays where it
                // is, and the key is still used up.
                focus = it == order.end() ? order.front() : *it;
            }
            return true;
        }
        if (name == "Escape") {
            focus.clear();
            return true;
        }
        if (name.size() == 1) {
            type_text(name);
            return true;
        }
        // Swallowed without effect so the face's own handlers do not react to caret keys while a
        // field has focus.
        if (name == "ArrowLeft" || name == "ArrowRight" || name == "Home" || name == "End" || name == "Delete")
            return true;
    } else if (!st.selected_text.empty()) {
        if (name == "Ctrl+C") {
            if (host.clipboard_set) host.clipboard_set(st.selected_text);
            return true;
        }
        if (name == "Escape") {
            st.selected_text.clear();
            dirty = 1;
            return true;
        }
    }

    bool matched = false;
    for (const Handler& h : spec.handlers) {
        if (h.event != "key") continue;
        // A handler fits by exact name, by "any", or by "Space" for the blank character. All
        // fitting handlers run, in the order of the list.
        if (!(h.extra == name || h.extra == "any" || (h.extra == "Space" && name == " "))) continue;
        matched = true;
        // The lock is recursive, so a handler that leads back here on the same thread does not
        // block itself. It is taken anew for each handler.
        std::lock_guard<std::recursive_mutex> hold(st.engine_lock);
        Ev ev(*this);
        exec_list(ev, h.body, paint_cmds);
    }
    return matched;
}

void Runtime::end_edit(bool cancel) {
    if (!impl || impl->editing.empty()) return;
    Impl& st = *impl;
    // Takes the key and empties the state before any action runs, so a nested call returns at
    // once. The explicit clear is needed because a moved-from string has no guaranteed content.
    const std::string K = std::move(st.editing);
    st.editing.clear();
    if (focus == K) focus.clear();
    // Only a cancel writes a value, the text from before the edit. A commit leaves what is already
    // stored under the key.
    if (cancel) record_user_value(*this, K, Value::make_text(st.editing_before));
    st.editing_before.clear();
    dirty = 1;
    const Widget* found = nullptr;
    walk_widgets(spec.roots, [&](const Widget& w) {
        if (w.kind == "editable" && widget_key(w) == K) found = &w;
        return found == nullptr;
    });
    // If the widget has gone from the tree the edit still ends properly, but there is no action to
    // run.
    if (!found) return;
    std::string action;
    if (cancel) {
        action = found->opt("cancel", kNone);
    } else {
        // A commit prefers `enter` and falls back to `action`; a cancel uses only `cancel`, so
        // leaving an edit with Escape does not trigger the commit action.
        action = found->opt("enter", kNone);
        if (action.empty()) action = found->opt("action", kNone);
    }
    fire_action(*this, std::move(action));
}

}  // namespace ovex::userland::face
