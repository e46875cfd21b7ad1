// Small text routines of the face: escaping, decoding, UTF-8 checks and
// repair, words and quoted runs, table columns, the two row orderings, the
// palettes with colour names, and the generator behind random and uuid.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "hal/platform_host.h"
#include "text/markup_escape.h"
#include "ui/face/face.h"

namespace ovex::userland::face {

using text::escaped_markup;
using text::MarkupQuotes;

std::string html_escape(const std::string& text) { return escaped_markup(ensure_utf8(text), MarkupQuotes::html); }

namespace {

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code points of Windows-1252's 0x80..0x9F; its five holes map to the
// C1 controls of the same number.
const std::uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

std::string url_decode(const std::string& text, bool plus_as_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+' && plus_as_space) {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size()) {
            int hi = hex_value(static_cast<unsigned char>(text[i + 1]));
            int lo = hex_value(static_cast<unsigned char>(text[i + 2]));
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
            } else {
                out += c;
            }
        } else {
            out += c;
        }
    }
    return out;
}

bool is_valid_utf8(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size(), i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF7) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            unsigned char b = s[i + k];
            if (b < 0x80 || b > 0xBF) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
        if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
        i += len;
    }
    return true;
}

std::string ensure_utf8(const std::string& text) {
    if (is_valid_utf8(text)) return text;
    std::string out;
    out.reserve(text.size() * 2);
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        std::uint32_t cp = c;
        if (c >= 0x80 && c <= 0x9F) cp = kCp1252High[c - 0x80];
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string trim(const std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && is_space(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && is_space(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

std::size_t find_closing(const std::string& text, std::size_t pos) {
    if (pos >= text.size()) return std::string::npos;
    char open = text[pos];
    int depth = 0;
    char inner = 0;
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
        char c = text[i];
        if (inner) {
            if (c == '\\') {
                ++i;
            } else if (c == inner) {
                inner = 0;
            }
            continue;
        }
        if (c == '\\') {
            ++i;
            continue;
        }
        if (c == '{') {
            ++depth;
            continue;
        }
        if (c == '}') {
            if (depth > 0) --depth;
            continue;
        }
        if (depth == 0 && c == open) return i;
        if (depth > 0 && (c == '"' || c == '\'')) inner = c;
    }
    return std::string::npos;
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"' || c == '\'') {
            std::size_t close = find_closing(text, i);
            if (close == std::string::npos) close = text.size() - 1;
            word.append(text, i, close - i + 1);
            i = close;
            continue;
        }
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (is_space(static_cast<unsigned char>(c)) && depth <= 0) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
            continue;
        }
        word += c;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

void read_column_spec(const std::string& piece, std::vector<ColumnSpec>& list) {
    std::string p = trim(piece);
    if (p.empty()) return;
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = p.find(':', start);
        parts.push_back(p.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    ColumnSpec col;
    col.key = trim(parts[0]);
    if (col.key.empty()) return;
    std::string title = parts.size() > 1 ? trim(parts[1]) : std::string();
    col.title = title.empty() ? col.key : title;
    for (std::size_t i = 2; i < parts.size(); ++i) {
        std::string part = trim(parts[i]);
        if (part == "right" || part == "num" || part == "number") {
            col.right = 1;
        } else if (part == "badge") {
            col.badge = 1;
        } else if (part.rfind("w=", 0) == 0) {
            col.width = static_cast<std::int32_t>(std::atol(part.c_str() + 2));
        } else if (!part.empty() && part[0] >= '0' && part[0] <= '9') {
            col.width = static_cast<std::int32_t>(std::atol(part.c_str()));
        }
    }
    list.push_back(std::move(col));
}

std::vector<ColumnSpec> read_columns(const std::string& text) {
    std::vector<ColumnSpec> cols;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ',' || text[i] == '|') {
            read_column_spec(text.substr(start, i - start), cols);
            start = i + 1;
        }
    }
    return cols;
}

bool sort_key_less(const std::vector<SortKey>& keys, const std::vector<std::string>& lowered,
                   bool descending, std::size_t i, std::size_t j) {
    const SortKey& a = keys[i];
    const SortKey& b = keys[j];
    if (!a.present) return false;
    if (!b.present) return true;
    if (a.numeric && b.numeric) return descending ? a.number > b.number : a.number < b.number;
    int c = lowered[i].compare(lowered[j]);
    return descending ? c > 0 : c < 0;
}

bool record_field_less(const std::string& field, bool descending, const Value& a, const Value& b) {
    static const Value nil;
    const Value* x = a.field(field);
    const Value* y = b.field(field);
    if (!x) x = &nil;
    if (!y) y = &nil;
    bool less;
    if (x->tag == Value::kNumber && y->tag == Value::kNumber) less = x->number < y->number;
    else less = x->to_text() < y->to_text();
    if (!descending) return less;
    return !less && !x->equals(*y);
}

const Palette dark_palette = {0xff0c1015, 0xff18202a, 0xff303d4c, 0xffeef2f6, 0xffa7b4bf,
                              0xff6bb9ff, 0xff45d696, 0xfff2aa45, 0xffff7a73, 0xff0b0f14,
                              0xff3d4c5d, 0xff1d2530, 0xff0b1620, 0x66000000, 0x14ffffff};
const Palette light_palette = {0xffeceff3, 0xffffffff, 0xffcbd3dd, 0xff111a24, 0xff46525f,
                               0xff1a66c2, 0xff0f7445, 0xff8f5300, 0xffb42f29, 0xfff8fafc,
                               0xffb4bfcc, 0xfff0f3f6, 0xffffffff, 0x2e1a2433, 0x12000000};

Palette& current_palette() {
    thread_local Palette palette = dark_palette;
    return palette;
}

void set_theme_colours(bool light, std::uint32_t accent) {
    Palette& p = current_palette();
    p = light ? light_palette : dark_palette;
    if (accent != 0) {
        p.accent = accent | 0xff000000u;
        double r = (accent >> 16) & 0xff, g = (accent >> 8) & 0xff, b = accent & 0xff;
        p.accent_ink = 0.299 * r + 0.587 * g + 0.114 * b > 150 ? 0xff0b1620u : 0xffffffffu;
    }
}

std::uint32_t colour_by_name(const std::string& name, std::uint32_t def) {
    if (name.empty()) return def;
    std::string n = name;
    for (char& c : n) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (n[0] == '#') {
        auto digit = [&](std::size_t i) -> std::uint32_t {
            int v = hex_value(static_cast<unsigned char>(n[i]));
            return v < 0 ? 0u : static_cast<std::uint32_t>(v);
        };
        if (n.size() == 4) {
            return 0xff000000u | (digit(1) * 17) << 16 | (digit(2) * 17) << 8 | digit(3) * 17;
        }
        std::uint32_t rgb = 0;
        for (std::size_t i = 1; i <= 6 && i < n.size(); ++i) rgb = rgb << 4 | digit(i);
        std::uint32_t alpha = n.size() == 9 ? (digit(7) << 4 | digit(8)) : 0xffu;
        return alpha << 24 | rgb;
    }
    const Palette& p = current_palette();
    struct Named {
        const char* name;
        std::uint32_t colour;
    };
    const Named table[] = {
        {"white", 0xffffffff}, {"black", 0xff000000},  {"red", p.bad},          {"green", p.ok},
        {"blue", p.accent},    {"yellow", 0xfffdd835}, {"orange", p.warn},      {"purple", 0xff9c6ade},
        {"cyan", 0xff35c4d6},  {"magenta", 0xffd65b9e}, {"gray", p.dim},        {"grey", p.dim},
        {"silver", 0xffbdc6ce}, {"navy", 0xff1a2a4e},  {"teal", 0xff2aa198},    {"lime", 0xffb5d33d},
        {"pink", 0xfff06292},  {"brown", 0xff8d6e63},  {"ink", p.ink},          {"dim", p.dim},
        {"accent", p.accent},  {"ok", p.ok},           {"warn", p.warn},        {"bad", p.bad},
        {"panel", p.panel},    {"bg", p.bg},           {"edge", p.edge},        {"transparent", 0},
    };
    for (const Named& e : table) {
        if (n == e.name) return e.colour;
    }
    if (n == "tint") {
        auto mix = [&](int shift) {
            double a = (p.panel >> shift) & 0xff, b = (p.accent >> shift) & 0xff;
            return static_cast<std::uint32_t>(std::lround(a * 0.78 + b * 0.22)) << shift;
        };
        return 0xff000000u | mix(16) | mix(8) | mix(0);
    }
    return def;
}

bool takes_name_arg(const std::string& function, std::size_t index) {
    if (index == 0) return function == "list" || function == "records";
    if (index == 2) return function == "sort";
    if (index != 1) return false;
    static const char* const kNames[] = {"sum",    "avg",    "min",    "max",      "join",
                                         "map",    "pluck",  "min_by", "max_by",   "group_by",
                                         "sum_by", "avg_by", "where",  "filter",   "find",
                                         "unique", "latest", "sort"};
    for (const char* n : kNames) {
        if (function == n) return true;
    }
    return false;
}

namespace {

// A small 64-bit state generator, one per thread, each seeded from the
// system's random source so processes do not repeat one another.
std::uint64_t seed_from_system() {
    std::uint64_t seed = 0;
    hal::platform_host().random_bytes(hal::MutableByteSpan(reinterpret_cast<std::uint8_t*>(&seed), sizeof seed));
    static std::atomic<std::uint64_t> counter{0};
    return seed ^ (0x9E3779B97F4A7C15ull * (counter.fetch_add(1) + 1));
}

}  // namespace

int random15() {
    thread_local std::uint64_t state = seed_from_system();
    // splitmix64: well mixed, and one state word is enough here.
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<int>(z % 32768);
}

}  // namespace ovex::userland::face
