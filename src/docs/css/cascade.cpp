#include "docs/css/cascade.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "docs/css/apply.h"
#include "docs/css/css_text.h"
#include "docs/css/hints.h"
#include "docs/css/selector_match.h"
#include "hal/platform_host.h"

namespace ovex::userland::web {

double style_time_ms = 0;
int32_t style_calls = 0;
double match_time_ms = 0;
int32_t match_misses = 0;

namespace {

std::unordered_map<const Node*, StyleCacheEntry>& cache() {
    static std::unordered_map<const Node*, StyleCacheEntry> entries;
    return entries;
}

uint64_t now_ns() { return ovex::hal::platform_host().monotonic_ns(); }

bool is_custom(const std::string& name) { return name.size() >= 2 && name[0] == '-' && name[1] == '-'; }

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// False when the result grew past kMaxSubstitutedBytes.
bool substitute_into(std::string_view value, const CustomProps* props, int depth, std::string& out) {
    if (depth > 8 || value.find("var(") == std::string_view::npos) {
        if (out.size() + value.size() > kMaxSubstitutedBytes) return false;
        out += value;
        return true;
    }
    size_t i = 0;
    while (i < value.size()) {
        if (value.compare(i, 4, "var(") != 0 || (i > 0 && (letter(value[i - 1]) || value[i - 1] == '-'))) {
            if (out.size() >= kMaxSubstitutedBytes) return false;
            out += value[i++];
            continue;
        }
        const size_t start = i + 4;
        size_t end = value.size(), comma = std::string_view::npos;
        int level = 1;
        for (size_t j = start; j < value.size(); ++j) {
            const char c = value[j];
            if (c == '(') {
                ++level;
            } else if (c == ')') {
                if (level == 1) {
                    end = j;
                    break;
                }
                --level;
            } else if (c == ',' && level == 1 && comma == std::string_view::npos) {
                comma = j;
            }
        }
        const std::string_view arg = value.substr(start, end - start);
        const std::string_view name = css_trim(comma == std::string_view::npos ? arg : arg.substr(0, comma - start));
        const std::string_view fallback =
            comma == std::string_view::npos ? std::string_view() : css_trim(arg.substr(comma - start + 1));
        std::string_view source = fallback;
        if (const std::string* defined = props ? props->find(name) : nullptr) source = *defined;
        if (!substitute_into(source, props, depth + 1, out)) return false;
        i = end < value.size() ? end + 1 : end;
    }
    return true;
}

// The value is revert, white space and letter case aside; checked on every
// declaration, so without building a lowered copy.
bool is_revert(std::string_view value) {
    value = css_trim(value);
    if (value.size() != 6) return false;
    for (size_t i = 0; i < 6; ++i)
        if ((value[i] | 0x20) != "revert"[i]) return false;
    return true;
}

int32_t level_of(int32_t origin) { return origin >= 2 ? 2 : origin; }

// Order numbers are unique, so the order is total and any sort gives the
// stable one. cascade_less's order is sorted here as one packed key per
// declaration (importance, the origin's rank, specificity). The matchers
// hand the list over in order-number order, so moving each declaration to
// its key's bucket in turn keeps the order within equal keys; any other
// list is sorted with the order numbers in the comparison.
void sort_matches(std::vector<MatchedDecl>& list) {
    // Normal declarations rank by origin; important ones with the author
    // levels first, then hints, then the default sheet.
    static constexpr uint64_t kImportantRank[4] = {3, 2, 0, 1};
    auto key_of = [](const MatchedDecl& m) {
        const bool important = m.declaration->important != 0;
        const uint64_t rank = important ? kImportantRank[m.origin] : static_cast<uint64_t>(m.origin);
        return (uint64_t{important} << 34) | (rank << 32) | (static_cast<uint32_t>(m.specificity) ^ 0x80000000u);
    };
    const size_t n = list.size();
    if (n < 2) return;
    // Reused across calls: one thread styles at a time.
    static std::vector<MatchedDecl> sorted;
    static std::vector<uint8_t> bucket_of;
    // A list holds few distinct keys, and a rule's declarations sit
    // together with one key: the last key found is tried first.
    constexpr size_t kMaxBuckets = 32;
    uint64_t distinct[kMaxBuckets];
    uint32_t sizes[kMaxBuckets];
    size_t count = 0;
    bucket_of.resize(n);
    bool sorted_already = true;
    uint64_t last = 0;
    size_t bucket = 0;
    for (size_t i = 0; i < n; ++i) {
        const MatchedDecl& m = list[i];
        if (m.origin < 0 || m.origin > 3 || (i > 0 && m.order <= list[i - 1].order)) {
            std::sort(list.begin(), list.end(), cascade_less);
            return;
        }
        const uint64_t key = key_of(m);
        if (i == 0 || key != last) {
            if (i > 0 && key < last) sorted_already = false;
            bucket = 0;
            while (bucket < count && distinct[bucket] != key) ++bucket;
            if (bucket == count) {
                if (count == kMaxBuckets) {
                    count = kMaxBuckets + 1;
                    break;
                }
                distinct[count] = key;
                sizes[count++] = 0;
            }
            last = key;
        }
        bucket_of[i] = static_cast<uint8_t>(bucket);
        ++sizes[bucket];
    }
    if (count > kMaxBuckets) {
        // Many keys: the packed keys with each one's position below it,
        // sorted whole. The check above went only part of the way.
        constexpr unsigned kPositionBits = 29;
        static std::vector<uint64_t> keys;
        keys.clear();
        for (size_t i = 0; i < n; ++i) {
            if (n >= (size_t{1} << kPositionBits) || list[i].origin < 0 || list[i].origin > 3 ||
                (i > 0 && list[i].order <= list[i - 1].order)) {
                std::sort(list.begin(), list.end(), cascade_less);
                return;
            }
            keys.push_back((key_of(list[i]) << kPositionBits) | i);
        }
        std::sort(keys.begin(), keys.end());
        constexpr uint64_t kPositionMask = (uint64_t{1} << kPositionBits) - 1;
        sorted.resize(n);
        for (size_t i = 0; i < n; ++i) sorted[i] = list[keys[i] & kPositionMask];
        list.swap(sorted);
        return;
    }
    if (sorted_already) return;
    // starts[b]: where bucket b begins among the sorted keys.
    uint32_t starts[kMaxBuckets];
    for (size_t b = 0; b < count; ++b) {
        uint32_t below = 0;
        for (size_t o = 0; o < count; ++o)
            if (distinct[o] < distinct[b]) below += sizes[o];
        starts[b] = below;
    }
    sorted.resize(n);
    for (size_t i = 0; i < n; ++i) sorted[starts[bucket_of[i]]++] = list[i];
    list.swap(sorted);
}

// Shared by elements and generated boxes: custom properties first, every
// origin in cascade order, then the declarations with var() substituted.
void start_style(Style& s, const Style& parent) {
    copy_inherited(s, parent);
    s.display = Display::kInline;
    s.has_background = 0;
    s.hidden = 0;
    s.opacity = 1;
    s.effective_opacity = parent.effective_opacity;
}

// Results of resolving custom properties, keyed by the inherited object
// and the declared names and values: elements declaring the same ones under
// the same parent share one object instead of each holding its own copy of
// the substituted texts. Kept for one layout pass, with the style cache.
struct SharedProps {
    std::shared_ptr<const CustomProps> inherited;  // keeps the key's address taken
    std::shared_ptr<const CustomProps> result;
};
std::unordered_map<std::string, SharedProps>& shared_props() {
    static std::unordered_map<std::string, SharedProps> entries;
    return entries;
}

void append_sized(std::string& key, std::string_view text) {
    const uint64_t n = text.size();
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
    key.append(text);
}

void resolve_custom_props(Style& s, const std::vector<MatchedDecl>& list) {
    std::string key;
    bool any = false;
    for (const MatchedDecl& m : list) {
        const Declaration& d = *m.declaration;
        if (d.name.size() <= 2 || !is_custom(d.name)) continue;
        if (!any) {
            const CustomProps* inherited = s.custom_props.get();
            key.append(reinterpret_cast<const char*>(&inherited), sizeof inherited);
            any = true;
        }
        append_sized(key, d.name);
        append_sized(key, d.value);
    }
    if (!any) return;
    const bool sharing = style_cache_enabled();
    if (sharing) {
        auto it = shared_props().find(key);
        if (it != shared_props().end()) {
            s.custom_props = it->second.result;
            return;
        }
    }
    auto own = std::make_shared<CustomProps>();
    own->inherited = s.custom_props;
    for (const MatchedDecl& m : list) {
        const Declaration& d = *m.declaration;
        if (d.name.size() <= 2 || !is_custom(d.name)) continue;
        std::string value = substitute_vars(css_trim(d.value), own.get(), 0);
        auto it = std::find_if(own->entries.begin(), own->entries.end(),
                               [&](const auto& e) { return e.first == d.name; });
        // A value equal to the inherited one is left to the inherited
        // object: deep trees redefining a large value keep one copy.
        const std::string* inherited = own->inherited ? own->inherited->find(d.name) : nullptr;
        if (inherited && *inherited == value) {
            if (it != own->entries.end()) own->entries.erase(it);
            continue;
        }
        if (it != own->entries.end()) it->second = std::move(value);
        else own->entries.emplace_back(d.name, std::move(value));
    }
    std::shared_ptr<const CustomProps> result = own->entries.empty() ? own->inherited : std::move(own);
    if (sharing) shared_props().emplace(std::move(key), SharedProps{s.custom_props, result});
    s.custom_props = std::move(result);
}

// Finished styles by what decided them, so that elements with the same
// matched declarations under parents alike in what they pass down share
// one cascade. Kept for one layout pass, with the style cache.
std::unordered_map<std::string, Style>& matched_styles() {
    static std::unordered_map<std::string, Style> entries;
    return entries;
}
// Hashes of the keys met once: a result is kept only when its key comes
// again, so pages of distinct elements do not copy every style twice.
std::unordered_set<size_t>& matched_seen() {
    static std::unordered_set<size_t> hashes;
    return hashes;
}

template <class T>
void append_raw(std::string& key, const T& v) {
    key.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Everything a cascade reads besides its declarations: the parent's
// inherited fields (copy_inherited's), its font size and colour (em units,
// currentcolor), its opacity, the sheets and width, and the link fix-up.
// A declaration naming inherit, unset or revert may read any field of the
// parent, so such lists are never shared; hints and style attributes are
// keyed by their text, since their declarations live only with the entry.
// Whether inherit, unset or revert occurs in the text, in any letter case;
// read for every declaration, so without a lowered copy.
bool names_parent_field(std::string_view v) {
    auto at = [&](size_t i, std::string_view word) {
        if (i + word.size() > v.size()) return false;
        for (size_t k = 0; k < word.size(); ++k)
            if ((v[i + k] | 0x20) != word[k]) return false;
        return true;
    };
    for (size_t i = 0; i + 5 <= v.size(); ++i) {
        const char c = static_cast<char>(v[i] | 0x20);
        if ((c == 'i' && at(i, "inherit")) || (c == 'u' && at(i, "unset")) || (c == 'r' && at(i, "revert")))
            return true;
    }
    return false;
}

// A cheap hash of what the key holds, so that a list met only once costs
// no key: the full key is made when the hash comes again.
size_t matched_hash(const std::vector<MatchedDecl>& list, const Node& e, const Style& parent, const Stylesheet& ua,
                    const Stylesheet& author, int32_t width) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](uint64_t v) {
        h = (h ^ v) * 0x100000001b3ull;
        h ^= h >> 29;
    };
    auto mix_float = [&](float f) {
        uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        mix(bits);
    };
    mix(reinterpret_cast<uintptr_t>(&ua));
    mix(reinterpret_cast<uintptr_t>(&author));
    mix(static_cast<uint32_t>(width));
    mix(e.name == "a" && !e.has_attr("href") ? 1 : 0);
    mix(parent.color);
    mix_float(parent.font_size);
    mix(reinterpret_cast<uintptr_t>(parent.custom_props.get()));
    mix_float(parent.effective_opacity);
    for (const MatchedDecl& m : list) {
        mix(static_cast<uint32_t>(m.origin));
        if (m.origin == kOriginUserAgent || m.origin == kOriginAuthor) {
            mix(reinterpret_cast<uintptr_t>(m.declaration));
        } else {
            mix(std::hash<std::string>()(m.declaration->name));
            mix(std::hash<std::string>()(m.declaration->value));
        }
    }
    return static_cast<size_t>(h);
}

// The custom properties and so the substitutions follow from the key too;
// the cascade checks what var() gave before it shares a result.
bool matched_key(const std::vector<MatchedDecl>& list, const Node& e, const Style& parent, const Stylesheet& ua,
                 const Stylesheet& author, int32_t width, std::string& key) {
    key.clear();
    append_raw(key, &ua);
    append_raw(key, &author);
    append_raw(key, width);
    append_raw(key, static_cast<uint8_t>(e.name == "a" && !e.has_attr("href")));
    append_raw(key, parent.color);
    append_raw(key, parent.font_size);
    append_raw(key, parent.bold);
    append_raw(key, parent.italic);
    append_raw(key, parent.underline);
    append_raw(key, parent.line_through);
    append_raw(key, parent.font_monospace);
    append_raw(key, parent.font_serif);
    append_raw(key, parent.font_arial);
    append_raw(key, parent.text_align);
    append_raw(key, parent.white_space);
    append_raw(key, parent.line_height);
    append_raw(key, parent.line_height_factor);
    append_raw(key, parent.list_marker);
    append_raw(key, parent.letter_spacing);
    append_raw(key, parent.text_transform);
    append_raw(key, parent.accent_color);
    append_raw(key, parent.custom_props.get());
    append_raw(key, parent.effective_opacity);
    for (const MatchedDecl& m : list) {
        const Declaration& d = *m.declaration;
        if (names_parent_field(d.value)) return false;
        append_raw(key, static_cast<uint8_t>(m.origin));
        if (m.origin == kOriginUserAgent || m.origin == kOriginAuthor) {
            append_raw(key, m.declaration);
        } else {
            append_sized(key, d.name);
            append_sized(key, d.value);
            append_raw(key, d.important);
        }
    }
    return true;
}

// A declaration whose var() references come to nothing is dropped.
void apply_substituted(Style& s, const Declaration& d, const Style& parent) {
    if (d.value.size() < 4 || d.value.find("var(") == std::string::npos) {
        apply_property(s, d, parent);
        return;
    }
    Declaration sub{d.name, substitute_vars(d.value, s.custom_props.get(), 0), d.important};
    if (css_trim(sub.value).empty()) return;
    apply_property(s, sub, parent);
}

constexpr uint8_t kReadFlag = 1;
constexpr uint8_t kNotHidden = 2;  // custom, or no property slot: never marked
constexpr uint8_t kOverrides = 4;  // hides the earlier ones (not a revert)
constexpr uint8_t kKept = 8;       // applies even when a later one hides it

// The declaration's cascade flags, worked out on its first use: the same
// sheet declarations come up for element after element.
uint8_t cascade_flags(const Declaration& d) {
    if (d.cascade_flags == 0) {
        uint8_t f = kReadFlag;
        d.cascade_slot = property_slot(d);
        d.cascade_read = property_read_slot(d);
        if (d.cascade_slot < 0 || is_custom(d.name)) {
            f |= kNotHidden;
        } else {
            if (!is_revert(d.value) && overrides_earlier(d)) f |= kOverrides;
            if (kept_when_overridden(d)) f |= kKept;
        }
        d.cascade_flags = f;
    }
    return d.cascade_flags;
}

// Marks the declarations that a later one of the same property overrides
// whatever they would do: an element matches a hundred or more, most of
// them setting the same few properties again.
const std::vector<uint8_t>& overridden(const std::vector<MatchedDecl>& list) {
    // Reused across calls: one thread styles at a time.
    static std::vector<uint8_t> skip;
    static std::vector<uint32_t> seen_at;
    static uint32_t stamp = 0;
    if (seen_at.empty()) seen_at.assign(static_cast<size_t>(property_count()), 0);
    if (++stamp == 0) {
        std::fill(seen_at.begin(), seen_at.end(), 0);
        stamp = 1;
    }
    skip.assign(list.size(), 0);
    for (size_t i = list.size(); i-- > 0;) {
        const Declaration& d = *list[i].declaration;
        const uint8_t f = cascade_flags(d);
        if (f & kNotHidden) continue;
        const auto slot = static_cast<size_t>(d.cascade_slot);
        if (seen_at[slot] == stamp && !(f & kKept)) {
            skip[i] = 1;
        } else if (f & kOverrides) {
            seen_at[slot] = stamp;
        }
        // What it reads must be in place before it, from the nearest
        // declaration that sets it.
        if (d.cascade_read >= 0) seen_at[static_cast<size_t>(d.cascade_read)] = 0;
    }
    return skip;
}

void cascade_style(Style& out, const Node& e, const Style& parent, Stylesheet& ua, Stylesheet& author,
                   int32_t width) {
    const bool caching = style_cache_enabled();
    StyleCacheEntry local;
    StyleCacheEntry* entry = &local;
    bool reuse = false;
    if (caching) {
        auto it = cache().find(&e);
        if (it != cache().end() && it->second.ua_sheet == &ua && it->second.author_sheet == &author &&
            it->second.width == width) {
            if (it->second.style_valid) {
                out = it->second.style;
                return;
            }
            reuse = true;
            entry = &it->second;
        }
    }
    Style s;
    start_style(s, parent);
    const uint64_t match_start = now_ns();
    if (!reuse) {
        std::vector<MatchedDecl> list;
        int32_t order = 0;
        match_rules(e, ua, kOriginUserAgent, width, order, list);
        std::shared_ptr<std::vector<Declaration>> hints;
        std::vector<Declaration> found = presentational_hints(e);
        if (!found.empty()) {
            hints = std::make_shared<std::vector<Declaration>>(std::move(found));
            for (const Declaration& d : *hints) list.push_back({&d, kOriginHints, 0, order++});
        }
        match_rules(e, author, kOriginAuthor, width, order, list);
        std::shared_ptr<Stylesheet> inline_sheet;
        const std::string& attr = e.attr_ref("style");
        if (!attr.empty()) {
            inline_sheet = std::make_shared<Stylesheet>(parse_stylesheet("* {" + attr + "}"));
            for (const StyleRule& r : inline_sheet->rules)
                for (const Declaration& d : r.declarations) list.push_back({&d, kOriginStyleAttribute, 0, order++});
        }
        sort_matches(list);
        if (caching) entry = &cache()[&e];
        *entry = StyleCacheEntry{};
        entry->matched = std::move(list);
        entry->hints = std::move(hints);
        entry->inline_sheet = std::move(inline_sheet);
        entry->ua_sheet = &ua;
        entry->author_sheet = &author;
        entry->width = width;
    }
    match_time_ms += static_cast<double>(now_ns() - match_start) / 1e6;
    if (!reuse) ++match_misses;

    const std::vector<MatchedDecl>& list = entry->matched;
    // Shared results, only within a pass (caching on): sheet declarations
    // are named by address, which holds only while the sheets live.
    std::string key;
    bool shared = false;
    const size_t key_hash = caching ? matched_hash(list, e, parent, ua, author, width) : 0;
    if (caching && matched_seen().count(key_hash) != 0 && matched_key(list, e, parent, ua, author, width, key)) {
        shared = true;
        auto it = matched_styles().find(key);
        if (it != matched_styles().end()) {
            entry->style = it->second;
            entry->style_valid = 1;
            out = it->second;
            return;
        }
    }
    resolve_custom_props(s, list);
    const std::vector<uint8_t>& skip = overridden(list);
    for (size_t i = 0; i < list.size(); ++i) {
        if (skip[i]) continue;
        const MatchedDecl& m = list[i];
        const Declaration& d = *m.declaration;
        if (is_custom(d.name)) continue;
        if (m.origin >= kOriginHints && is_revert(d.value)) {
            apply_property(s, Declaration{d.name, "unset", 0}, parent);
            for (const MatchedDecl& u : list)
                if (u.origin == kOriginUserAgent && u.declaration->name == d.name)
                    apply_property(s, *u.declaration, parent);
            continue;
        }
        // var() may bring a keyword that reads the parent.
        if (shared && d.value.find("var(") != std::string::npos &&
            names_parent_field(substitute_vars(d.value, s.custom_props.get(), 0)))
            shared = false;
        apply_substituted(s, d, parent);
    }
    if (e.name == "a" && !e.has_attr("href")) {
        s.underline = 0;
        s.color = parent.color;
    }
    if (s.font_size < 0) s.font_size = 0;
    if (s.line_height_factor > 0) s.line_height = round_half_away(static_cast<double>(s.line_height_factor) * s.font_size);
    s.effective_opacity = std::clamp(s.opacity * parent.effective_opacity, 0.0f, 1.0f);
    if (caching) {
        entry->style = s;
        entry->style_valid = 1;
        // A key made (its hash met before) and still shareable is kept.
        const bool again = !matched_seen().insert(key_hash).second;
        if (shared && again) matched_styles().emplace(std::move(key), s);
    } else {
        cache().erase(&e);
    }
    out = std::move(s);
}

}  // namespace

std::string substitute_vars(std::string_view value, const CustomProps* props, int depth) {
    std::string out;
    if (!substitute_into(value, props, depth, out)) return {};
    return out;
}

bool cascade_less(const MatchedDecl& a, const MatchedDecl& b) {
    const bool ai = a.declaration->important != 0, bi = b.declaration->important != 0;
    if (ai != bi) return !ai;
    if (a.origin == b.origin) {
        if (a.specificity != b.specificity) return a.specificity < b.specificity;
        return a.order < b.order;
    }
    const int32_t la = level_of(a.origin), lb = level_of(b.origin);
    if (la == lb) return a.origin < b.origin;
    return ai ? la > lb : la < lb;
}

void compute_style(Style& out, const Node& node, const Style& parent, Stylesheet& ua, Stylesheet& author,
                   int32_t width) {
    if ((node.pseudo == 1 || node.pseudo == 2) && node.parent) {
        Style box;
        if (compute_pseudo_style(*node.parent, parent, ua, author, width, node.pseudo == 2, &box)) {
            box.content_text.clear();
            box.has_content = 0;
            out = std::move(box);
        } else {
            out = Style{};
            out.display = Display::kNone;
        }
        return;
    }
    const uint64_t start = now_ns();
    cascade_style(out, node, parent, ua, author, width);
    style_time_ms += static_cast<double>(now_ns() - start) / 1e6;
    ++style_calls;
}

bool compute_pseudo_style(const Node& e, const Style& parent, Stylesheet& ua, Stylesheet& author, int32_t width,
                          bool after, Style* out) {
    if (!out || e.pseudo != 0) return false;
    StyleCacheEntry* entry = nullptr;
    if (style_cache_enabled()) {
        auto it = cache().find(&e);
        if (it != cache().end() && it->second.ua_sheet == &ua && it->second.author_sheet == &author &&
            it->second.width == width) {
            entry = &it->second;
            if (after ? entry->after_known : entry->before_known) {
                if (!(after ? entry->after_exists : entry->before_exists)) return false;
                *out = after ? entry->after_style : entry->before_style;
                return true;
            }
        }
    }
    // Results are kept only in an entry made for these sheets and width.
    auto remember = [&](bool exists, const Style* s) {
        if (!entry) return;
        (after ? entry->after_known : entry->before_known) = 1;
        (after ? entry->after_exists : entry->before_exists) = exists ? 1 : 0;
        if (s) (after ? entry->after_style : entry->before_style) = *s;
    };
    std::vector<MatchedDecl> list;
    int32_t order = 0;
    bool matched = false;
    const int which = after ? 1 : 0;
    match_pseudo_rules(e, ua, kOriginUserAgent, which, width, order, matched, list);
    match_pseudo_rules(e, author, kOriginAuthor, which, width, order, matched, list);
    if (!matched) {
        remember(false, nullptr);
        return false;
    }
    sort_matches(list);
    Style s;
    start_style(s, parent);
    resolve_custom_props(s, list);
    for (const MatchedDecl& m : list)
        if (!is_custom(m.declaration->name)) apply_substituted(s, *m.declaration, parent);
    if (!s.has_content) {
        remember(false, nullptr);
        return false;
    }
    if (s.content_text.find('\x01') != std::string::npos) {
        std::string text;
        const std::string& t = s.content_text;
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] != '\x01') {
                text += t[i];
                continue;
            }
            const size_t close = t.find('\x02', i + 1);
            if (close == std::string::npos) break;
            text += e.attr(std::string_view(t).substr(i + 1, close - i - 1));
            i = close;
        }
        s.content_text = std::move(text);
    }
    s.effective_opacity = s.opacity * parent.effective_opacity;
    *out = s;
    remember(true, &s);
    return true;
}

void reset_style_caches() {
    cache().clear();
    shared_props().clear();
    matched_styles().clear();
    matched_seen().clear();
    reset_selector_caches();
}

const StyleCacheEntry* style_cache_entry(const Node& element) {
    auto it = cache().find(&element);
    return it == cache().end() ? nullptr : &it->second;
}

size_t style_cache_size() { return cache().size(); }

}  // namespace ovex::userland::web
