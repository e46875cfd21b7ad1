// Grid track lists as written: repeat() expanded, each track parsed, and
// the free length shared among bounded, automatic and flexible tracks in
// whole pixels.
#include <algorithm>
#include <cmath>
#include <string>

#include "docs/css/apply.h"
#include "docs/css/css_text.h"
#include "docs/layout/flex_grid.h"

namespace ovex::userland::web {

namespace {

// The floor for every size handed back, applied after all sharing is done, so a track whose share
// came to 0 still takes 8 pixels and the tracks may then be wider than the room.
constexpr int32_t kMinTrack = 8;
// Caps written and automatic counts alike, which bounds the text that one repeat() can produce.
constexpr int32_t kMaxRepeat = 200;

bool contains(std::string_view t, std::string_view part) { return t.find(part) != std::string_view::npos; }

bool starts_with(std::string_view t, std::string_view p) { return t.substr(0, p.size()) == p; }

// The first comma outside parentheses, or npos.
size_t top_level_comma(std::string_view t) {
    int level = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '(') ++level;
        else if (t[i] == ')') --level;
        else if (t[i] == ',' && level == 0) return i;
    }
    return std::string_view::npos;
}

// The flexible factor of a "...fr" text: its leading number, 1 when that
// is not above 0. Past a million it is a million: a factor beyond a float
// would make the shares infinite over infinite, not a number.
float fr_factor(std::string_view t) {
    double n = 0;
    if (!leading_decimal(t, n) || !(n > 0)) return 1;
    return static_cast<float>(std::min(n, 1e6));
}

// Reads digits from the very first character on, with no sign or blanks, so "-3", "auto" and an
// empty text all give 0, which callers take as no number. Capping at every step keeps the product
// within 64 bits and the result within 32.
int32_t leading_integer(std::string_view t) {
    int64_t n = 0;
    size_t i = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        n = std::min<int64_t>(n * 10 + (t[i] - '0'), 1000000000);
        ++i;
    }
    return static_cast<int32_t>(n);
}

// The number of copies a repeat() makes, from 1 to kMaxRepeat. An automatic count asks how many
// tracks of the pattern's length fit the available length; any other count is read as a plain
// number, where 0 or a word ends up as 1.
int32_t repeat_count(std::string_view count, std::string_view pattern, int32_t available, int32_t gap,
                     int32_t font_size, int32_t items) {
    if (count == "auto-fill" || count == "auto-fit") {
        std::string_view p = pattern;
        while (!p.empty() && css_space(p.front())) p.remove_prefix(1);
        // A minmax() pattern is measured by its lower bound, since that is the least room each
        // copy needs.
        if (starts_with(p, "minmax(") && !p.empty() && p.back() == ')') {
            std::string_view inside = p.substr(7, p.size() - 8);
            const size_t comma = top_level_comma(inside);
            p = comma == std::string_view::npos ? inside : inside.substr(0, comma);
        }
        // Flexible, auto and content-sized patterns have no length to divide by, so s stays 0 and
        // the count stays 1.
        int32_t s = 0;
        if (!((p.size() >= 2 && contains(p, "fr")) || (p.size() >= 4 && contains(p, "auto")) ||
              (p.size() >= 7 && contains(p, "content"))))
            s = resolve_track_length(p, available, font_size);
        int32_t n = 1;
        // n tracks have n - 1 gaps, so one gap is added to the room before dividing by track plus
        // gap. With 1000 available, gap 20 and track 200, 1020 / 220 gives 4: four tracks take
        // 860, while five would need 1080.
        if (available >= 1 && s >= 1)
            n = std::max<int32_t>(1, static_cast<int32_t>((int64_t(available) + gap) / (int64_t(s) + gap)));
        // Stops auto-fit from making more tracks than there are items; an item count of 0 sets no
        // such limit.
        if (count == "auto-fit" && items > 0 && items < n) n = items;
        return std::clamp(n, 1, kMaxRepeat);
    }
    return std::clamp(leading_integer(count), 1, kMaxRepeat);
}

// Works from the leftmost repeat( outwards in: a nested one is copied along with its pattern and
// each copy is expanded by a later pass. "repeat(2, 10px 1fr) 50px" becomes two copies of " 10px
// 1fr" and then " 50px"; the doubled blanks do no harm, because the splitter skips empty pieces.
std::string expand_repeats(std::string text, int32_t available, int32_t gap, int32_t font_size, int32_t items) {
    // Every pass removes one repeat(); the bound only guards odd nestings.
    for (int guard = 0; guard < 64; ++guard) {
        const size_t at = text.find("repeat(");
        if (at == std::string::npos) break;
        // The index of the opening parenthesis itself, so the scan below raises the level to 1 at
        // once and returns to 0 at its partner.
        const size_t open = at + 6;
        int level = 0;
        size_t close = std::string::npos;
        for (size_t i = open; i < text.size(); ++i) {
            if (text[i] == '(') ++level;
            else if (text[i] == ')' && --level == 0) {
                close = i;
                break;
            }
        }
        if (close == std::string::npos) break;
        // A view into text, as is the pattern cut from it. Both must be used up before text is
        // assigned again at the end of the pass.
        const std::string_view inside = std::string_view(text).substr(open + 1, close - open - 1);
        const size_t comma = top_level_comma(inside);
        int32_t n = 1;
        std::string_view pattern = inside;
        if (comma != std::string_view::npos) {
            pattern = inside.substr(comma + 1);
            n = repeat_count(css_trim(inside.substr(0, comma)), pattern, available, gap, font_size, items);
        }
        std::string out;
        out.reserve(static_cast<size_t>(n) * (pattern.size() + 1));
        for (int32_t i = 0; i < n; ++i) {
            if (i) out.push_back(' ');
            out.append(pattern);
        }
        // Far more tracks than are ever kept: stop the text from growing
        // through nested repeats.
        if (out.size() > 65536) out.resize(65536);
        text = text.substr(0, at) + out + text.substr(close + 1);
    }
    return text;
}

}  // namespace

// Turns one length into whole pixels, with percentages taken of base. Text without a leading
// number gives 0, and a unit not tested for below, px included, counts as pixels. The arguments of
// min() and max() come back through this same function, so they may nest.
int32_t resolve_track_length(std::string_view text, int32_t base, int32_t font_size) {
    const std::string_view t = css_trim(text);
    if ((starts_with(t, "min(") || starts_with(t, "max(")) && t.back() == ')') {
        // The second letter is enough to tell "min(" from "max(".
        const bool is_min = t[1] == 'i';
        std::string_view inside = t.substr(4, t.size() - 5);
        if (css_trim(inside).empty()) return 0;
        int32_t best = 0;
        bool first = true;
        // Each pass resolves one argument and keeps the better one. "min(100%, 300px)" with base
        // 500 compares 500 and 300 and gives 300. The first flag lets the first value in whatever
        // its sign, so the starting 0 does not take part.
        while (true) {
            const size_t comma = top_level_comma(inside);
            const int32_t v =
                resolve_track_length(comma == std::string_view::npos ? inside : inside.substr(0, comma), base,
                                     font_size);
            if (first || (is_min ? v < best : v > best)) best = v;
            first = false;
            if (comma == std::string_view::npos) break;
            inside = inside.substr(comma + 1);
        }
        return best;
    }
    double n = 0;
    size_t end = 0;
    if (!leading_decimal(t, n, &end)) n = 0, end = 0;
    const std::string unit = css_lower(css_trim(t.substr(end)));
    if (unit == "%") {
        // Clamped while still a double, because converting a value outside the int32 range is
        // undefined. The cast drops the fraction, unlike the rounding of the other units: 33% of
        // 250 is 82.5 and gives 82.
        const double v = static_cast<double>(base) * n / 100;
        return static_cast<int32_t>(std::clamp(v, -1e9, 1e9));
    }
    // rem uses a fixed factor and ignores font_size, which matters to em alone: 2rem is 30 at any
    // font size.
    if (unit == "rem") return round_half_away(n * 15);
    if (unit == "em") return round_half_away(n * font_size);
    if (unit == "pt") return round_half_away(n * 96 / 72);
    return round_half_away(n);
}

// Appends exactly one track for a token that is not empty. The token must already be cut at
// top-level blanks and hold no repeat(). Percentages refer to the available length.
void parse_grid_track(std::string_view token, int32_t available, int32_t font_size, std::vector<GridTrack>& tracks) {
    if (token.empty()) return;
    GridTrack t;
    if (starts_with(token, "minmax(") && token.back() == ')') {
        const std::string_view inside = token.substr(7, token.size() - 8);
        const size_t comma = top_level_comma(inside);
        const std::string_view lo = comma == std::string_view::npos ? inside : inside.substr(0, comma);
        const std::string_view hi = comma == std::string_view::npos ? std::string_view() : css_trim(inside.substr(comma + 1));
        t.min = resolve_track_length(lo, available, font_size);
        // The upper bound decides the kind, while the lower bound stays in min for all of them. A
        // minmax() with one argument has an empty upper bound and is treated as auto.
        if (hi.size() >= 2 && contains(hi, "fr")) {
            t.fr = fr_factor(hi);
            t.kind = kTrackSized;
        } else if (hi.empty() || hi == "auto") {
            t.kind = kTrackAuto;
        } else if (hi == "min-content") {
            t.kind = kTrackMinContent;
        } else if (hi == "max-content") {
            t.kind = kTrackMaxContent;
        } else {
            // A bounded track starts at min and grows towards max while there is free length.
            t.kind = kTrackBounded;
            t.max = resolve_track_length(hi, available, font_size);
        }
    } else if (token.size() >= 2 && contains(token, "fr")) {
        t.fr = fr_factor(token);
    } else if (token == "min-content") {
        t.kind = kTrackMinContent;
    } else if (token == "max-content") {
        t.kind = kTrackMaxContent;
    } else if (token == "auto") {
        t.kind = kTrackAuto;
    } else {
        t.fixed = resolve_track_length(token, available, font_size);
        // A length below one pixel, which includes text that holds no number, turns into one
        // flexible share instead of a fixed track.
        if (t.fixed < 1) t.fixed = 0, t.fr = 1;
    }
    tracks.push_back(t);
}

// Fills sizes with one width per track and, if asked, kinds with the matching kinds. Tracks first
// get a starting size, then bounded ones grow, and what remains goes to flexible tracks or, when
// there are none, to auto tracks. content may be null or shorter than the track list; a missing
// entry counts as 0.
void size_grid_tracks(std::vector<int32_t>& sizes, std::string_view list, int32_t available, int32_t gap,
                      int32_t font_size, const std::vector<int32_t>* content, std::vector<uint8_t>* kinds,
                      int32_t items) {
    const std::string text = expand_repeats(std::string(list), available, gap, font_size, items);
    std::vector<GridTrack> tracks;
    int level = 0;
    size_t from = 0;
    // Cuts the token that ends before index to, skipping the empty pieces that adjoining blanks
    // leave. It can let in one track more than kMaxGridTracks, which the resize below takes off
    // again.
    auto cut = [&](size_t to) {
        if (to > from && tracks.size() <= kMaxGridTracks)
            parse_grid_track(std::string_view(text).substr(from, to - from), available, font_size, tracks);
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Blanks inside parentheses do not separate tracks, so "minmax(100px, 1fr)" stays one
        // token.
        if (c == '(') ++level;
        else if (c == ')') --level;
        else if ((c == ' ' || c == '\t') && level == 0) {
            cut(i);
            from = i + 1;
        }
    }
    cut(text.size());
    // An empty list still yields one track, so sizes is not left empty.
    if (tracks.empty()) tracks.push_back(GridTrack{1, 0, 0, -1, kTrackSized});
    if (tracks.size() > kMaxGridTracks) tracks.resize(kMaxGridTracks);
    // Done after the list is trimmed, so that kinds and sizes have the same length and order.
    if (kinds) {
        kinds->clear();
        for (const GridTrack& t : tracks) kinds->push_back(t.kind);
    }

    const size_t n = tracks.size();
    const int64_t gaps = n > 0 ? static_cast<int64_t>(n - 1) * gap : 0;
    std::vector<int64_t> s(n, 0);
    float flex_sum = 0;
    // The same test serves the factor sum here and the sharing below. The two must agree, or the
    // shares would not add up to the room.
    auto flexible = [](const GridTrack& t) { return t.fixed <= 0 && t.kind == kTrackSized && t.fr > 0; };
    for (size_t i = 0; i < n; ++i) {
        const GridTrack& t = tracks[i];
        if (t.fixed > 0) {
            s[i] = t.fixed;
        } else if (t.kind == kTrackMinContent || t.kind == kTrackMaxContent || t.kind == kTrackAuto) {
            s[i] = content && i < content->size() ? (*content)[i] : 0;
            s[i] = std::max<int64_t>(s[i], t.min);
        } else {
            s[i] = t.min;
            if (flexible(t)) flex_sum += t.fr;
        }
    }
    int64_t sum = 0;
    for (int64_t v : s) sum += v;
    // Stops at 0 when the starting sizes already overfill the room: tracks are then left too wide,
    // not shrunk.
    int64_t free = std::max<int64_t>(0, available - sum - gaps);
    // Each round offers every unfinished bounded track an equal share, and what capped tracks
    // leave is offered again in the next. With 300 free and two tracks at 100, limits 150 and 400,
    // the first takes 50 and the second 150, then the second takes the last 100 and ends at 350. A
    // share of at least 1 hands out remainders too small to divide.
    for (int round = 0; round < 8; ++round) {
        int64_t below = 0;
        for (size_t i = 0; i < n; ++i)
            if (tracks[i].kind == kTrackBounded && s[i] < tracks[i].max) ++below;
        if (below == 0) break;
        const int64_t share = std::max<int64_t>(1, free / below);
        for (size_t i = 0; i < n && free >= 1; ++i) {
            if (tracks[i].kind != kTrackBounded || s[i] >= tracks[i].max) continue;
            const int64_t g = std::min({tracks[i].max - s[i], share, free});
            s[i] += g;
            free -= g;
        }
    }
    if (!(flex_sum > 0)) {
        int64_t autos = 0;
        for (const GridTrack& t : tracks) autos += t.kind == kTrackAuto;
        // Every auto track gets the same whole number of pixels and the remainder stays unused:
        // 100 over three tracks adds 33 to each.
        if (free > 0 && autos > 0)
            for (size_t i = 0; i < n; ++i)
                if (tracks[i].kind == kTrackAuto) s[i] += free / autos;
    } else {
        int64_t fixed_sum = 0;
        for (size_t i = 0; i < n; ++i)
            if (!flexible(tracks[i])) fixed_sum += s[i];
        // Worked out anew instead of using free, because free already had the flexible minimums
        // taken off, while here a minimum is part of the track's own share.
        const int64_t rest = std::max<int64_t>(0, available - fixed_sum - gaps);
        // A flexible track held at its minimum leaves the others what is
        // left after it, so the tracks together still fill the room.
        std::vector<uint8_t> held(n, 0);
        int64_t room = rest;
        // Hides the pixel sum above: this one adds the factors of the tracks not yet held.
        float sum = flex_sum;
        // Holding one track shrinks the shares of the others, which may push an earlier one below
        // its minimum, hence the repeat until nothing changes. With 600 to share, "minmax(400px,
        // 1fr) 1fr 1fr" offers 200 each; the first is held at 400 and the others get 100 each.
        // Each further round needs a newly held track, so n + 1 rounds are enough.
        for (size_t round = 0; round <= n; ++round) {
            bool changed = false;
            for (size_t i = 0; i < n && sum > 0; ++i) {
                if (!flexible(tracks[i]) || held[i]) continue;
                const float share = static_cast<float>(room) * tracks[i].fr / sum;
                if (static_cast<float>(tracks[i].min) > share) {
                    held[i] = 1;
                    room = std::max<int64_t>(0, room - tracks[i].min);
                    sum -= tracks[i].fr;
                    changed = true;
                }
            }
            if (!changed) break;
        }
        for (size_t i = 0; i < n; ++i) {
            if (!flexible(tracks[i])) continue;
            // Once every track is held the factor sum is no longer above 0, and the test avoids
            // dividing by it. A held track gets share 0 here and its minimum from the next line.
            const float share = held[i] || !(sum > 0) ? 0.0f : static_cast<float>(room) * tracks[i].fr / sum;
            s[i] = std::max<int64_t>(tracks[i].min, static_cast<int64_t>(std::min(share, 1e9f)));
        }
    }
    sizes.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        int64_t v = s[i];
        if (tracks[i].kind == kTrackBounded && tracks[i].max >= 0) v = std::min<int64_t>(v, tracks[i].max);
        sizes[i] = static_cast<int32_t>(std::clamp<int64_t>(v, kMinTrack, 1000000000));
    }
}

// Turns a line placement into a zero-based start, -1 when none is given, and a span of at least 1.
// "3" gives start 2; "span 2" gives start -1 and span 2; "2 / span 3" gives start 1 and span 3.
// Negative line numbers are not read and count as none.
void parse_grid_line(std::string_view text, int32_t& start, int32_t& span) {
    start = -1;
    span = 1;
    if (text.empty()) return;
    // Callers must have found "span" in the text first, as the result of find is used unchecked. A
    // missing number counts as 1.
    auto span_after = [](std::string_view t) {
        const size_t at = t.find("span");
        std::string_view rest = css_trim(t.substr(at + 4));
        const int32_t k = leading_integer(rest);
        return k < 2 ? 1 : k;
    };
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        if (contains(text, "span")) {
            span = span_after(text);
        } else {
            const int32_t n = leading_integer(css_trim(text));
            if (n > 0) start = n - 1;
        }
        return;
    }
    const std::string_view first = css_trim(text.substr(0, slash));
    const std::string_view second = css_trim(text.substr(slash + 1));
    const int32_t n = leading_integer(first);
    if (n > 0) start = n - 1;
    if (contains(second, "span")) {
        span = span_after(second);
    } else {
        const int32_t e = leading_integer(second);
        // Lines are numbered from 1 and start from 0, hence the extra 1: "2 / 5" has start 1 and
        // span 5 - 1 - 1 = 3. An end line without a start line is ignored, and an end at or before
        // the start still spans 1.
        if (e > 0 && start >= 0) span = std::max(1, e - start - 1);
    }
}

}  // namespace ovex::userland::web
