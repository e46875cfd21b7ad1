// HTML of the table: columns from the "columns" option or the first row,
// sorting by a column the browser picks, row picking and badge cells.
#include <array>
#include <charconv>
#include <cstring>
#include <deque>
#include <cstdint>
#include <string_view>
#include <string>
#include <vector>

#include "ui/face/face.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/web_pieces.h"
#include "ui/pane_ui/widget_values.h"
#include "ui/web/widget_html_kinds.h"

namespace ovex::userland::velth {

namespace {

using namespace std::literals;

// Per byte: 0 copied as it is, 1 written as an entity, 2 the start of
// non-ASCII text.
constexpr auto kByteClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (const unsigned char ch : {'&', '<', '>', '"', '\''}) t[ch] = 1;
    for (int i = 0x80; i < 256; ++i) t[static_cast<std::size_t>(i)] = 2;
    return t;
}();

std::string_view entity_of(char ch) {
    switch (ch) {
        case '&': return "&amp;"sv;
        case '<': return "&lt;"sv;
        case '>': return "&gt;"sv;
        case '"': return "&quot;"sv;
        default: return "&#39;"sv;
    }
}

// Appends the text escaped as face::html_escape does, without its copies:
// valid UTF-8 (the usual case) is escaped straight into the output, and
// only other text goes through the Windows-1252 reading.
void put_text(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    std::size_t from = 0;
    bool checked = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint8_t kind = kByteClass[static_cast<unsigned char>(text[i])];
        if (kind == 0) continue;
        if (kind == 2) {
            if (!checked && !face::is_valid_utf8(std::string(text))) {
                out.resize(start);
                out += face::html_escape(std::string(text));
                return;
            }
            checked = true;
            continue;
        }
        out.append(text.data() + from, i - from);
        out += entity_of(text[i]);
        from = i + 1;
    }
    out.append(text.data() + from, text.size() - from);
}

// A cell's display text without a copy for strings and integers, the
// common cells; `scratch` holds it otherwise.
std::string_view cell_text(const Value* v, std::string& scratch, char (&digits)[24]) {
    if (!v) return {};
    if (v->tag == ValueTag::String) return v->as_string();
    if (v->tag == ValueTag::Int) {
        const auto end = std::to_chars(digits, digits + sizeof digits, v->as_int()).ptr;
        return {digits, static_cast<size_t>(end - digits)};
    }
    scratch = v->to_text();
    return scratch;
}

// The rows of a large table are most of a page: they are gathered in a
// local block and handed to the output in large pieces, and texts are
// escaped eight bytes at a time where nothing needs replacing.
class BodyWriter {
  public:
    explicit BodyWriter(std::string& out) : out_(out) {}
    ~BodyWriter() { flush(); }
    void flush() {
        out_.append(buf_, n_);
        n_ = 0;
    }
    // Room for `k` more bytes; false when even an empty block has none, so
    // the caller writes that piece to the output itself.
    bool room(std::size_t k) {
        if (n_ + k <= sizeof buf_) return true;
        flush();
        return k <= sizeof buf_;
    }
    std::string& out() { return out_; }
    void raw(std::string_view s) {
        std::memcpy(buf_ + n_, s.data(), s.size());
        n_ += s.size();
    }
    // Needs room for six bytes per byte of text (an entity; the
    // Windows-1252 reading writes at most three).
    void text(std::string_view t) {
        const char* p = t.data();
        const std::size_t size = t.size();
        std::size_t i = 0;
        while (i + 8 <= size) {
            std::uint64_t x;
            std::memcpy(&x, p + i, 8);
            if (attention(x)) break;
            std::memcpy(buf_ + n_, p + i, 8);
            n_ += 8;
            i += 8;
        }
        if (i < size && i >= 8 && size - i < 8) {
            // A tail after clean words: the last eight bytes, overlapping
            // ones already copied.
            std::uint64_t x;
            std::memcpy(&x, p + size - 8, 8);
            if (!attention(x)) {
                std::memcpy(buf_ + n_ - (8 - (size - i)), p + size - 8, 8);
                n_ += size - i;
                return;
            }
        }
        for (; i < size; ++i) {
            const std::uint8_t kind = kByteClass[static_cast<unsigned char>(p[i])];
            if (kind == 0) {
                buf_[n_++] = p[i];
            } else if (kind == 1) {
                raw(entity_of(p[i]));
            } else {
                // Non-ASCII from here: what came before is ASCII, so it
                // reads the same either way, and the rest alone decides
                // whether the text is UTF-8.
                std::string rest;
                put_text(rest, t.substr(i));
                raw(rest);
                return;
            }
        }
    }

  private:
    static std::uint64_t has_byte(std::uint64_t x, unsigned char c) {
        const std::uint64_t y = x ^ (0x0101010101010101ull * c);
        return (y - 0x0101010101010101ull) & ~y & 0x8080808080808080ull;
    }
    static bool attention(std::uint64_t x) {
        return ((x & 0x8080808080808080ull) | has_byte(x, '&') | has_byte(x, '<') | has_byte(x, '>') |
                has_byte(x, '"') | has_byte(x, '\'')) != 0;
    }
    std::string& out_;
    char buf_[16384];
    std::size_t n_ = 0;
};

std::string kept_text(const FacePane& pane, const std::string& id) {
    auto it = pane.web_fields.find(id);
    return it == pane.web_fields.end() ? std::string() : it->second;
}

std::vector<face::ColumnSpec> table_columns(const Value& w, const std::vector<Value>& rows) {
    const Value* spec = widget_opt(w, "columns");
    std::vector<face::ColumnSpec> cols = face::read_columns(spec ? column_spec_text(*spec) : std::string());
    if (!cols.empty() || rows.empty() || rows[0].tag != ValueTag::Map) return cols;
    for (const MapEntry& e : rows[0].map_obj()->entries) {
        if (!e.key.empty() && e.key[0] == '_') continue;
        face::ColumnSpec col;
        col.key = e.key;
        col.title = e.key;
        cols.push_back(std::move(col));
    }
    return cols;
}

// A column's cell in row after row: rows made alike keep a key at the same
// place, so the place of the last hit is tried before the map's lookup.
struct CellFinder {
    const std::string* key;
    std::size_t at = 0;
    // Keys are short: compared here rather than through a library call.
    bool same(const std::string& other) const {
        const std::size_t n = key->size();
        if (other.size() != n) return false;
        const char *a = key->data(), *b = other.data();
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    const Value* find(const Value& row) {
        if (row.tag != ValueTag::Map) return nullptr;
        MapObj* m = row.map_obj();
        if (!m->bindings.empty() || m->entries.size() > 8) return m->find(*key);
        const std::size_t n = m->entries.size();
        if (at < n && same(m->entries[at].key)) return &m->entries[at].value;
        for (std::size_t i = 0; i < n; ++i) {
            if (same(m->entries[i].key)) {
                at = i;
                return &m->entries[i].value;
            }
        }
        return nullptr;
    }
};

// Badge cells repeat a few texts: their tones are looked up once each.
class ToneCache {
  public:
    explicit ToneCache(const MapObj* tones) : tones_(tones) {}
    std::string_view find(std::string_view text) {
        if (!tones_) return {};
        for (const auto& [cell, tone] : seen_)
            if (cell == text) return tone;
        std::string cell(text);
        const Value* t = tones_->find(cell);
        std::string tone = t ? t->to_text() : std::string();
        if (seen_.size() >= 16) {
            last_ = std::move(tone);
            return last_;
        }
        seen_.emplace_back(std::move(cell), std::move(tone));
        return seen_.back().second;
    }

  private:
    const MapObj* tones_;
    // A deque keeps earlier answers in place as more are added.
    std::deque<std::pair<std::string, std::string>> seen_;
    std::string last_;
};

const Value* cell_of(const Value& row, const std::string& key) {
    return row.tag == ValueTag::Map ? row.map_obj()->find(key) : nullptr;
}

}  // namespace

bool html_table(HtmlCall& c) {
    const Value* data = c.w.map_obj()->find("data");
    if (!data || data->tag != ValueTag::List) {
        c.err = "ui.table() has no rows";
        return false;
    }
    const std::vector<Value>& rows = data->as_list();
    const std::vector<face::ColumnSpec> cols = table_columns(c.w, rows);
    std::string cls = "w-table", style;
    widget_style_attrs(c.w, cls, style);

    const std::string id = map_opt_text(c.w, "id");
    const bool sortable = !id.empty() && widget_opt_on(c.w, "sort");
    std::string sort_text;
    face::SortState sort;
    if (sortable) {
        sort_text = kept_text(c.pane, id + "@sort");
        sort = face::parse_sort_state(sort_text);
    }
    std::vector<std::size_t> order;
    if (!sort.key.empty()) {
        std::vector<face::SortKey> keys(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Value* v = cell_of(rows[i], sort.key);
            if (!v) continue;
            keys[i].present = 1;
            keys[i].numeric = v->is_number() ? 1 : 0;
            keys[i].number = v->is_number() ? v->to_real() : 0;
            keys[i].text = v->to_text();
        }
        order = face::table_order(keys, sort.descending);
    } else {
        order.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) order[i] = i;
    }

    const std::string key = id.empty() ? std::string() : map_opt_text(c.w, "key");
    std::string act;
    if (const Value* fn = widget_opt(c.w, "on_click"); !key.empty() && fn && is_callable_value(*fn))
        act = c.pane.action_id(*fn, "the table \"" + id + "\"'s on_click");
    const bool pickable = !act.empty();

    std::string& out = c.out;
    const bool wrapped = sortable || pickable;
    if (wrapped) {
        out += "<div class=\"w-tablewrap\"";
        put_attr(out, "data-tid", id);
        if (pickable) put_attr(out, "data-tact", act);
        out += '>';
    }
    out += "<table class=\"";
    out += cls;
    if (sortable) out += " sortable";
    if (pickable) out += " pickable";
    out += '"';
    if (!style.empty()) put_attr(out, "style", style);
    out += "><thead><tr>";
    for (const face::ColumnSpec& col : cols) {
        std::string th_class = col.right ? "r" : "";
        if (sortable && col.key == sort.key) {
            if (!th_class.empty()) th_class += ' ';
            th_class += sort.descending ? "down" : "up";
        }
        out += "<th";
        if (!th_class.empty()) out += " class=\"" + th_class + "\"";
        if (col.width >= 1) out += " style=\"width:" + std::to_string(col.width) + "px\"";
        if (sortable) put_attr(out, "data-sk", col.key);
        out += '>';
        put_text(out, col.title);
        out += "</th>";
    }
    out += "</tr></thead><tbody>";

    const Value* badges = widget_opt(c.w, "badges");
    const MapObj* tones = badges && badges->tag == ValueTag::Map ? badges->map_obj() : nullptr;
    const int32_t limit = static_cast<int32_t>(map_opt_int_or(c.w, "rows", 0));
    std::size_t shown = order.size();
    if (limit >= 1 && static_cast<std::size_t>(limit) < shown) shown = static_cast<std::size_t>(limit);
    std::string scratch;
    char digits[24];
    ToneCache tone_of{tones};
    std::vector<CellFinder> finders;
    for (const face::ColumnSpec& col : cols) finders.push_back({&col.key});
    CellFinder key_finder{&key};
    {
        BodyWriter body(out);
        for (std::size_t r = 0; r < shown; ++r) {
            const Value& row = rows[order[r]];
            std::string_view row_key;
            if (pickable) row_key = cell_text(key_finder.find(row), scratch, digits);
            if (row_key.empty()) {
                body.room(4);
                body.raw("<tr>"sv);
            } else if (body.room(row_key.size() * 6 + 16)) {
                body.raw("<tr data-rk=\""sv);
                body.text(row_key);
                body.raw("\">"sv);
            } else {
                body.out() += "<tr";
                put_attr(body.out(), "data-rk", std::string(row_key));
                body.out() += '>';
            }
            for (std::size_t j = 0; j < cols.size(); ++j) {
                const std::string_view text = cell_text(finders[j].find(row), scratch, digits);
                if (cols[j].badge && !text.empty()) {
                    const std::string_view tone = tone_of.find(text);
                    const bool named = tone == "ok"sv || tone == "warn"sv || tone == "bad"sv;
                    const std::string colour = named || tone.empty() ? std::string() : css_safe(std::string(tone));
                    if (!body.room(tone.size() + text.size() * 6 + 64)) {
                        // Too long for the block: straight to the output.
                        std::string& o = body.out();
                        o += named ? "<td><span class=\"w-badge " + std::string(tone) + "\">"
                                   : tone.empty() ? std::string("<td><span class=\"w-badge\">")
                                                  : "<td><span class=\"w-badge\" style=\"--c:" + colour + "\">";
                        put_text(o, text);
                        o += "</span></td>"sv;
                        continue;
                    }
                    if (named) {
                        body.raw("<td><span class=\"w-badge "sv);
                        body.raw(tone);
                        body.raw("\">"sv);
                    } else if (!tone.empty()) {
                        body.raw("<td><span class=\"w-badge\" style=\"--c:"sv);
                        body.raw(colour);
                        body.raw("\">"sv);
                    } else {
                        body.raw("<td><span class=\"w-badge\">"sv);
                    }
                    body.text(text);
                    body.raw("</span></td>"sv);
                    continue;
                }
                const std::string_view head = cols[j].right ? "<td class=\"r\">"sv : "<td>"sv;
                if (body.room(head.size() + text.size() * 6 + 5)) {
                    body.raw(head);
                    body.text(text);
                    body.raw("</td>"sv);
                } else {
                    body.out() += head;
                    put_text(body.out(), text);
                    body.out() += "</td>"sv;
                }
            }
            body.room(5);
            body.raw("</tr>"sv);
        }
    }
    if (rows.empty()) {
        std::string empty = map_opt_text(c.w, "empty");
        if (empty.empty()) empty = "nothing here";
        out += "<tr><td class=\"empty\" colspan=\"" + std::to_string(cols.empty() ? 1 : cols.size()) + "\">";
        put_text(out, empty);
        out += "</td></tr>";
    }
    out += "</tbody></table>";
    if (wrapped) {
        out += "<input type=\"hidden\"";
        put_attr(out, "data-id", id);
        put_attr(out, "value", kept_text(c.pane, id));
        out += '>';
        if (sortable) {
            out += "<input type=\"hidden\"";
            put_attr(out, "data-id", id + "@sort");
            out += " data-sort=\"1\"";
            put_attr(out, "value", sort_text);
            out += '>';
        }
        out += "</div>";
    }
    return true;
}

}  // namespace ovex::userland::velth
