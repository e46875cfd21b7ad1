// Which URL an img shows: a matching source of an enclosing picture, else
// its own srcset against the slot width its sizes give, else its src. The
// layout width stands for the viewport and the pixel ratio is 1.
#include <cctype>
#include <string>

#include "docs/css/media.h"
#include "docs/layout/engine.h"
#include "hal/number_text.h"

namespace ovex::userland::web {

namespace {

std::string lowered(std::string s) {
    // The cast matters: tolower is undefined for negative values, which bytes above 127 are where
    // char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Expects lower-case text and compares it whole. A missing type is accepted; another format, such
// as image/webp, makes the picture move on to its next source.
bool accepted_type(const std::string& t) {
    return t.empty() || t == "image/jpeg" || t == "image/jpg" || t == "image/png" || t == "image/gif" ||
           t == "image/svg+xml" || t == "image/bmp";
}

double number_of(std::string_view text) {
    // parse_double takes a C string, and a view need not end in a zero byte.
    const std::string copy(text);
    return ovex::hal::parse_double(copy.c_str());
}

}  // namespace

// Reads a number and its two-letter unit. cursor and value change only on success, so a caller may
// try a term and keep its old position. The unit must be lower case, and a bare number fails. At a
// page width of 800, "50vw" gives 400.
bool read_size_term(const Engine& e, std::string_view text, size_t& cursor, float& value) {
    size_t i = cursor;
    while (i < text.size() && text[i] == ' ') ++i;
    const size_t start = i;
    while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.' || text[i] == '-')) ++i;
    if (i == start) return false;
    const double v = number_of(text.substr(start, i - start));
    const std::string_view unit = text.substr(i, 2);
    if (unit == "vw") value = static_cast<float>(v * e.page_width / 100);
    else if (unit == "px") value = static_cast<float>(v);
    else if (unit == "em") value = static_cast<float>(v * 16);
    else return false;
    cursor = i + 2;
    return true;
}

// The pixel value of one sizes entry: a single term, or calc( with two terms joined by + or -. At
// a page width of 1000, "calc(100vw - 40px)" gives 960. An unreadable first term gives the page
// width.
float sizes_length(const Engine& e, std::string_view raw) {
    const std::string low = lowered(std::string(raw));
    std::string_view text = low;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    const bool calc = text.substr(i, 5) == "calc(";
    if (calc) i += 5;
    float first = 0;
    if (!read_size_term(e, text, i, first)) return static_cast<float>(e.page_width);
    float result = first;
    if (calc) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
            const char op = text[i];
            // A separate cursor, because the second term may be unreadable; the result is then the
            // first term alone.
            size_t j = i + 1;
            float second = 0;
            if (read_size_term(e, text, j, second)) result = op == '-' ? first - second : first + second;
        }
    }
    // A slot of zero or less would be useless as a divisor for width descriptors, so the page
    // width takes its place.
    return result > 0 ? result : static_cast<float>(e.page_width);
}

// The first entry that has no condition, or whose condition holds, decides the width. With
// "(max-width: 600px) 100vw, 50vw" and a page width of 1000, the first entry fails and the second
// gives 500.
float sizes_slot_width(const Engine& e, std::string_view sizes) {
    if (sizes.empty()) return static_cast<float>(e.page_width);
    std::vector<std::string_view> entries;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i <= sizes.size(); ++i) {
        // Running one step past the end stores the last entry, which has no comma after it. Commas
        // inside parentheses do not split.
        if (i == sizes.size() || (sizes[i] == ',' && depth == 0)) {
            entries.push_back(sizes.substr(start, i - start));
            start = i + 1;
        } else if (sizes[i] == '(') {
            ++depth;
        } else if (sizes[i] == ')' && depth > 0) {
            --depth;
        }
    }
    for (std::string_view entry : entries) {
        size_t i = 0;
        while (i < entry.size() && entry[i] == ' ') ++i;
        entry = entry.substr(i);
        // The condition: parenthesised groups joined by " and ".
        size_t end = 0, p = 0;
        // end moves past each closed group, and p goes on only after " and ", so the condition is
        // the text before end and the length is what follows. An entry starting with "calc(" does
        // not open with a parenthesis and so has no condition.
        while (p < entry.size() && entry[p] == '(') {
            int d = 0;
            size_t q = p;
            for (; q < entry.size(); ++q) {
                if (entry[q] == '(') ++d;
                else if (entry[q] == ')' && --d == 0) break;
            }
            if (q >= entry.size()) break;
            end = q + 1;
            if (entry.substr(end, 5) == " and ") p = end + 5;
            else break;
        }
        if (end > 0) {
            if (!media_matches(entry.substr(0, end), e.page_width)) continue;
            return sizes_length(e, entry.substr(end));
        }
        return sizes_length(e, entry);
    }
    return static_cast<float>(e.page_width);
}

std::string Engine::choose_image_source(const Node& img) const {
    std::string srcset = img.attr("srcset");
    std::string sizes = img.attr("sizes");
    const Node* parent = img.parent;
    if (parent && parent->kind == kNodeElement && parent->name == "picture") {
        for (const auto& c : parent->children) {
            // Only sources written before the img can replace its own attributes.
            if (c.get() == &img) break;
            if (c->kind != kNodeElement || c->name != "source") continue;
            if (!accepted_type(lowered(c->attr("type")))) continue;
            const std::string& media = c->attr_ref("media");
            if (!media.empty() && !media_matches(media, page_width)) continue;
            if (c->attr_ref("srcset").empty()) continue;
            // srcset and sizes are taken over together, even when sizes is empty, since the img's
            // sizes describe its own candidates.
            srcset = c->attr("srcset");
            sizes = c->attr("sizes");
            break;
        }
    }
    if (srcset.empty()) return img.attr("src");
    const float w = sizes_slot_width(*this, sizes);
    auto sep = [](char c) { return c == ' ' || c == '\n' || c == '\t'; };
    std::string best, fallback;
    double best_d = 0, fallback_d = 0;
    bool have_best = false, have_fallback = false;
    size_t i = 0;
    int count = 0;
    while (i < srcset.size() && count < 255) {
        while (i < srcset.size() && (sep(srcset[i]) || srcset[i] == ',')) ++i;
        if (i >= srcset.size()) break;
        size_t j = i;
        while (j < srcset.size() && !sep(srcset[j])) ++j;
        std::string url = srcset.substr(i, j - i);
        double density = 1;
        // A comma at the end of the URL closes the candidate without a descriptor, leaving density
        // 1. Commas within a URL stay part of it, because the URL runs to the next blank.
        if (!url.empty() && url.back() == ',') {
            while (!url.empty() && url.back() == ',') url.pop_back();
            i = j;
            if (url.empty()) continue;
        } else {
            size_t k = j;
            while (k < srcset.size() && srcset[k] != ',') ++k;
            std::string_view desc = std::string_view(srcset).substr(j, k - j);
            i = k;
            size_t a = 0;
            while (a < desc.size() && desc[a] == ' ') ++a;
            const double v = number_of(desc.substr(a));
            size_t b = desc.size();
            while (b > 0 && (desc[b - 1] == ' ' || desc[b - 1] == '\t' || desc[b - 1] == '\n')) --b;
            const char last = b > 0 ? desc[b - 1] : '\0';
            // A width descriptor becomes a density by dividing by the slot: 640w in a slot of 320
            // gives 2.
            if (v > 0 && last == 'w') density = v / (w > 0 ? w : 1);
            else if (v > 0 && last == 'x') density = v;
        }
        ++count;
        // Picks the lowest density that is at least 1, so the image need not be enlarged, and
        // keeps the highest density of all as a fallback. In a slot of 500, 400w, 800w and 1200w
        // give 0.8, 1.6 and 2.4, and 800w wins. On a tie the earlier candidate stays.
        if (density >= 1 && (!have_best || density < best_d)) best = url, best_d = density, have_best = true;
        if (!have_fallback || density > fallback_d) fallback = url, fallback_d = density, have_fallback = true;
    }
    if (have_best) return best;
    if (have_fallback) return fallback;
    return img.attr("src");
}

}  // namespace ovex::userland::web
