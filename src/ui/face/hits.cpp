/*
 * Keeps the list of areas that widgets cover, answers which widget lies at a point or owns a box,
 * and reads the short texts that widgets carry. Point searches run from the last box back, because
 * later boxes lie above; searches for a given widget or key run forward and take the first match.
 * Boxes hold plain pointers to widgets, so they are usable only while those widgets stay in place.
 * A returned box pointer points into the vector and must not be kept across further recording.
 */
#include "ui/face/hits.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hal/number_text.h"

namespace ovex::userland::face {

namespace {
const std::string kNone;
}  // namespace

void record_widget_box(std::vector<HitBox>& hits, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                       std::int32_t height, const std::string& id) {
    HitBox b;
    b.widget = &w;
    b.x = x;
    b.y = y;
    b.w = width;
    b.h = height;
    b.id = id;
    // The searches in this file skip boxes without this mark.
    b.whole = 1;
    hits.push_back(std::move(b));
}

// Returns an index, not a pointer, because recording the children may move the vector's storage.
// Until it is closed the box has height 0 and contains no point.
std::size_t open_widget_box(std::vector<HitBox>& hits, const Widget& w, std::int32_t x, std::int32_t y,
                            std::int32_t width) {
    record_widget_box(hits, w, x, y, width, 0);
    return hits.size() - 1;
}

void close_widget_box(std::vector<HitBox>& hits, std::size_t index, std::int32_t height) {
    if (index < hits.size()) hits[index].h = height;
}

const HitBox* top_box_at(const std::vector<HitBox>& hits, std::int32_t x, std::int32_t y) {
    // Tests before it decrements, so the unsigned index ends at 0 without wrapping and an empty
    // list is skipped.
    for (std::size_t i = hits.size(); i-- > 0;) {
        if (widget_box_p(hits[i]) && box_contains(hits[i], x, y)) return &hits[i];
    }
    return nullptr;
}

const HitBox* box_of(const std::vector<HitBox>& hits, const Widget* w) {
    if (!w) return nullptr;
    for (const HitBox& b : hits) {
        if (b.whole && b.widget == w) return &b;
    }
    return nullptr;
}

const HitBox* box_of_sized(const std::vector<HitBox>& hits, const Widget* w, std::int32_t min_w, std::int32_t min_h) {
    if (!w) return nullptr;
    for (const HitBox& b : hits) {
        if (b.whole && b.widget == w && b.w >= min_w && b.h >= min_h) return &b;
    }
    return nullptr;
}

// An empty key matches a widget of these kinds that has neither id nor name.
const HitBox* keyed_box(const std::vector<HitBox>& hits, std::initializer_list<const char*> kinds,
                        const std::string& key) {
    for (const HitBox& b : hits) {
        if (!widget_box_p(b)) continue;
        bool kind = false;
        for (const char* k : kinds) kind = kind || b.widget->kind == k;
        if (kind && input_key(*b.widget) == key) return &b;
    }
    return nullptr;
}

const std::string& input_key(const Widget& w) {
    // Presence decides, not content: an "id" that is there but empty still hides the "name".
    // input_action treats "action" and "on" the same way.
    if (w.has_opt("id")) return w.opt("id", kNone);
    return w.opt("name", kNone);
}

const std::string& input_id(const Widget& w) { return w.opt("id", kNone); }

const std::string& input_action(const Widget& w) {
    if (w.has_opt("action")) return w.opt("action", kNone);
    return w.opt("on", kNone);
}

bool takes_press(const Widget& w) {
    static const char* const kKinds[] = {"button",   "select", "dropdown", "switch",   "toggle",
                                         "checkbox", "check",  "tabs",     "segmented"};
    for (const char* k : kKinds) {
        if (w.kind == k) return true;
    }
    // For other kinds only "action" counts here; an action given as "on" does not make the widget
    // take presses.
    return !w.opt("action", kNone).empty();
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', from);
        if (nl == std::string::npos) {
            out.push_back(text.substr(from));
            return out;
        }
        // "a\n\nb" gives three pieces with an empty one in the middle, and "a\n" gives "a" and an
        // empty one.
        out.push_back(text.substr(from, nl - from));
        from = nl + 1;
    }
}

std::vector<std::pair<double, double>> parse_points(const std::string& text) {
    std::vector<std::pair<double, double>> out;
    std::size_t from = 0;
    while (from <= text.size() && !text.empty()) {
        std::size_t end = text.find(';', from);
        if (end == std::string::npos) end = text.size();
        const std::string piece = text.substr(from, end - from);
        // A trailing ";" leaves an empty last piece, which has no comma and adds no point: "1,2;"
        // gives one pair. A comma at the very end is fine too, as the second number is then read
        // from the terminating null.
        const std::size_t comma = piece.find(',');
        if (comma != std::string::npos) {
            // The locale-free reader: the same numbers ("inf" too) on every system.
            out.emplace_back(hal::parse_double(piece.c_str()), hal::parse_double(piece.c_str() + comma + 1));
        }
        from = end + 1;
    }
    return out;
}

bool list_in_csv(std::uint64_t index, std::uint64_t count, const std::string& list, const std::string& other) {
    // With a count of 3 and both texts empty, index 2 is out and 3 is in.
    if (list.empty() && other.empty()) return index >= count;
    std::size_t from = 0;
    while (from <= list.size()) {
        std::size_t end = list.find(',', from);
        if (end == std::string::npos) end = list.size();
        const std::string piece = list.substr(from, end - from);
        // strtoul skips blanks and takes a sign; a minus wraps as it does in C.
        const unsigned long long n = std::strtoull(piece.c_str(), nullptr, 10);
        // Compares numbers, not text, so "03" names index 3 and "12" does not name index 1.
        if (n == index) return true;
        from = end + 1;
    }
    return false;
}

std::string pair_text(double a, double b, int decimals) {
    char buf[720];  // room for two of the widest doubles
    // Two of the widest doubles with 3 decimals take 630 characters with the comma and the final
    // null. Above 48 decimals they could exceed the buffer, and snprintf would cut the text short.
    std::snprintf(buf, sizeof buf, "%.*f,%.*f", decimals, a, decimals, b);
    return buf;
}

}  // namespace ovex::userland::face
