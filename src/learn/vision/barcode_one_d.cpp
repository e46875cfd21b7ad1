// The one-dimensional symbol decoders: every dark run is tried as a symbol's
// start, the cheap width tests first, and each candidate is given up at its
// first failing test.
#include "learn/vision/barcode_one_d.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ovex::userland::velth {

namespace {

// Bar and space widths in modules, values 0..105 and the stop's first six.
const char* const kCode128[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "233111"};

// The pattern digits turned into numbers once, so that measuring a candidate against up to 107
// patterns does no character arithmetic.
struct Patterns128 {
    uint8_t p[107][6];
    Patterns128() {
        for (int v = 0; v < 107; ++v)
            for (int i = 0; i < 6; ++i) p[v][i] = uint8_t(kCode128[v][i] - '0');
    }
};
// The table is built on the first call. The language makes that initialisation safe between
// threads, and afterwards the table is only read, so parallel scans can share it.
const Patterns128& patterns128() {
    static const Patterns128 t;
    return t;
}

// Wide flags of the nine elements, the first element the highest bit.
const char kCode39Chars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%*";
// Entry i belongs to character i of kCode39Chars, so the two must keep the same order. Each entry
// has exactly three bits set, matching the three wide elements code39_char looks for.
const uint16_t kCode39[44] = {0x034, 0x121, 0x061, 0x160, 0x031, 0x130, 0x070, 0x025, 0x124, 0x064, 0x109,
                              0x049, 0x148, 0x019, 0x118, 0x058, 0x00D, 0x10C, 0x04C, 0x01C, 0x103, 0x043,
                              0x142, 0x013, 0x112, 0x052, 0x007, 0x106, 0x046, 0x016, 0x181, 0x0C1, 0x1C0,
                              0x091, 0x190, 0x0D0, 0x085, 0x184, 0x0C4, 0x0A8, 0x0A2, 0x08A, 0x02A, 0x094};

// EAN L codes (space, bar, space, bar); G is L reversed, R is L bar first.
const uint8_t kEanL[10][4] = {{3, 2, 1, 1}, {2, 2, 2, 1}, {2, 1, 2, 2}, {1, 4, 1, 1}, {1, 1, 3, 2},
                              {1, 2, 3, 1}, {1, 1, 1, 4}, {1, 3, 1, 2}, {1, 2, 1, 3}, {3, 1, 1, 2}};
// Indexed by the EAN-13 first digit, which has no bars of its own and is told by which of the six
// left digits are L and which are G. Row 0 is all L.
const char* const kEanParity[10] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                    "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};

// Writes c as UTF-8, in one byte below 128 and otherwise in two, which is enough for the largest
// value code128_text makes, 255. For example, 233 becomes 0xC3 0xA9.
void append_code_point(std::string& out, int c) {
    if (c >= 128) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(c));
    }
}

// Whether width w passes for a one-module guard element when the module is about a. With a = 2
// pixels, widths from 1 to 3.4 pass.
bool in_guard(float w, float a) { return w >= 0.5f * a && w <= 1.7f * a; }

// The light margins a symbol needs between it and other dark marks, in
// modules (narrow elements for Code 39). A margin that runs to the end of
// the profile needs none: the symbol may touch the picture's edge. Stray
// marks that happen to decode are kept out by the tally, which asks every
// code to be read on more than one line.
constexpr float kLead128 = 4, kTrail128 = 3, kQuiet39 = 5, kQuietEan = 5;

}  // namespace

namespace {

// The widths of one candidate divided by its module width, once for all
// the patterns it is measured against; the sums keep the formula's order.
struct Scaled {
    // Room for nine elements at most, so n must not exceed 9.
    float single[9];
    // Entry i is the sum of elements i - 1 and i. Entry 0 is never set, and distance starts at 1.
    float pair[9];
    int n;
    bool empty;
    // modules must be the total of the pattern's elements (11 for Code 128, 7 for an EAN digit),
    // so that the scaled widths compare directly with the pattern. When the widths add up to
    // nothing the unit is zero and the quotients are meaningless; the empty flag keeps distance
    // from reading them.
    Scaled(const float* w, int n_, int modules) : n(n_) {
        float s = 0;
        for (int i = 0; i < n; ++i) s += w[i];
        empty = s <= 0;
        const float u = s / float(modules);
        for (int i = 0; i < n; ++i) single[i] = w[i] / u;
        for (int i = 1; i < n; ++i) pair[i] = (w[i] + w[i - 1]) / u;
    }
    // Neighbouring pairs count fully and single widths by half. A threshold that fattens bars
    // thins the spaces by as much, which leaves the pair sums alone: 2.3 and 0.7 measured against
    // 2 and 1 cost nothing as a pair and only 0.09 as singles.
    float distance(const uint8_t* pattern) const {
        if (empty) return 1e9f;
        float d = 0;
        for (int i = 1; i < n; ++i) {
            float e = pair[i] - float(pattern[i] + pattern[i - 1]);
            d += e * e;
        }
        for (int i = 0; i < n; ++i) {
            float e = single[i] - float(pattern[i]);
            d += 0.5f * e * e;
        }
        return d;
    }
};

}  // namespace

float pattern_distance(const float* w, int n, const uint8_t* pattern, int modules) {
    return Scaled(w, n, modules).distance(pattern);
}

// Takes the nearest of all 107 patterns and then asks whether it is near enough. Widths that add
// up to zero get distance 1e9 from every pattern and so give none.
std::optional<int> code128_symbol(const float* w) {
    const Patterns128& t = patterns128();
    const Scaled scaled(w, 6, 11);
    int best = -1;
    float best_d = 0;
    for (int v = 0; v < 107; ++v) {
        float d = scaled.distance(t.p[v]);
        if (best < 0 || d < best_d) best = v, best_d = d;
    }
    if (best_d <= 2.2f) return best;
    return std::nullopt;
}

std::string code128_text(const std::vector<int>& values) {
    std::string out;
    if (values.empty()) return out;
    int set = values[0] == 103 ? 0 : values[0] == 104 ? 1 : 2;  // A, B, C
    bool shift = false, fnc4_pending = false, fnc4_latch = false;
    for (size_t i = 1; i < values.size(); ++i) {
        int v = values[i];
        // The set that applies to this value alone. A shift swaps A and B for one value and leaves
        // the lasting set untouched.
        int eff = set;
        if (shift) {
            eff = set == 0 ? 1 : 0;
            shift = false;
        }
        // In set C a value below 100 stands for two digits, with the leading zero kept: 7 gives
        // "07".
        if (eff == 2) {
            if (v < 100) {
                out.push_back(char('0' + v / 10));
                out.push_back(char('0' + v % 10));
            } else if (v == 100) {
                set = 1;
            } else if (v == 101) {
                set = 0;
            } else if (v == 102) {
                // FNC1 right after the start marks the kind of data and is no text. Further on it
                // separates fields and becomes the group separator, character 29.
                if (i != 1) out.push_back(char(29));
            }
            continue;
        }
        if (v <= 95) {
            // Set B is the value plus 32. Set A agrees with it up to 63 and then gives the control
            // characters: value 65 is "a" in B but character 1 in A.
            int c = eff == 1 ? v + 32 : (v < 64 ? v + 32 : v - 64);
            // One FNC4 flips the high half for the next character only. While the latch is on,
            // that single FNC4 drops back to the low half, hence the comparison of the two flags.
            if (fnc4_pending != fnc4_latch) c += 128;
            fnc4_pending = false;
            append_code_point(out, c);
        } else if (v == 98) {
            shift = true;
        } else if (v == 99) {
            set = 2;
        } else if (v == 102) {
            if (i != 1) out.push_back(char(29));
        } else if ((v == 100 && eff == 1) || (v == 101 && eff == 0)) {
            // FNC4 is value 100 in set B and 101 in set A. A second one before any character turns
            // the latch over instead of marking one character.
            if (fnc4_pending) {
                fnc4_latch = !fnc4_latch;
                fnc4_pending = false;
            } else {
                fnc4_pending = true;
            }
        } else if (v == 100) {
            set = 1;
        } else if (v == 101) {
            set = 0;
        }
        // 96 (FNC3) and 97 (FNC2) carry no text.
    }
    return out;
}

void decode_code128(const RunProfile& runs, std::vector<LineRead>& reads) {
    const size_t count = runs.count();
    const float* w = runs.widths.data();
    const Patterns128& t = patterns128();
    // A start of six runs and a stop of seven need 13 runs, so the reads up to w[k + 6] in the
    // first round below stay inside the profile.
    for (size_t g = 0; g + 13 <= count; ++g) {
        if (!runs.dark(g)) continue;
        int start = -1;
        float start_d = 0;
        const Scaled scaled(w + g, 6, 11);
        for (int v = 103; v <= 105; ++v) {
            float d = scaled.distance(t.p[v]);
            if (start < 0 || d < start_d) start = v, start_d = d;
        }
        if (start_d > 2.2f) continue;
        // The nearest start is not enough: the same runs must not lie nearer to a data value or
        // the stop.
        auto sv = code128_symbol(w + g);
        if (!sv || *sv != start) continue;
        float d = 0;
        for (int i = 0; i < 6; ++i) d += w[g + size_t(i)];
        // Run g - 1 is the light margin. When g is 1 that margin is the profile's first run and
        // reaches the edge, so it goes untested. With d = 22 pixels the module is 2 and the margin
        // must be at least 8.
        if (g >= 2 && w[g - 1] < kLead128 * d / 11) continue;
        std::vector<int> values{start};
        size_t k = g + 6;
        size_t last = 0;  // the symbol's last run, when found
        bool found = false, give_up = false;
        // Seven runs, not six, because a stop is followed by its closing bar, which is read at w[k
        // + 6].
        while (k + 7 <= count) {
            float tw = 0;
            for (int i = 0; i < 6; ++i) tw += w[k + size_t(i)];
            // One symbol has one module width: a character much wider or
            // narrower than the one before is not part of it.
            if (tw < 0.8f * d || tw > 1.25f * d) break;
            auto v = code128_symbol(w + k);
            if (!v) break;
            if (*v == 106) {
                // The closing bar in modules, nominally 2.
                float r = w[k + 6] / (tw / 11);
                if (r < 1.2f || r > 3.2f || (k + 8 < count && w[k + 7] < kTrail128 * tw / 11)) break;
                // A symbol needs its start, at least one value and the check value. A proper stop
                // that comes sooner ends the candidate for good, without trying the blurred stop
                // below.
                if (values.size() < 3) {
                    give_up = true;
                } else {
                    last = k + 6;
                    found = true;
                }
                break;
            }
            if (*v >= 103) break;
            values.push_back(*v);
            // The next character is compared with this one rather than with the start, so a width
            // that changes gradually along the symbol is followed.
            d = tw;
            k += 6;
        }
        if (give_up) continue;
        if (!found) {
            // A stop whose thin tail has blurred into its neighbours.
            float u = d / 11;
            // The stop opens with elements of 2, 3 and 3 modules, which are wide enough to survive
            // blur and are tested one by one. The last accepted character gives the module width.
            if (!(k + 3 < count && values.size() >= 3 && runs.dark(k) && std::fabs(w[k] / u - 2) < 0.75f &&
                  std::fabs(w[k + 1] / u - 3) < 0.75f && std::fabs(w[k + 2] / u - 3) < 0.75f))
                continue;
            size_t q = k + 3;
            float sum = 0;
            while (q < count && w[q] < 4 * u) sum += w[q++];
            // The rest of the stop is nominally 1 + 1 + 1 + 2 = 5 modules, however many runs blur
            // has left of it. It must end at a wide run or at the profile's end, and the odd run
            // count makes the last run dark like the first.
            if (!(sum <= 6.5f * u && (q + 1 >= count || w[q] >= 4 * u) && (q - k) % 2 == 1)) continue;
            last = q - 1;
        }
        // Both ways here leave at least three values, so the start and one value remain after the
        // check value is taken off.
        int check = values.back();
        values.pop_back();
        long sum = values[0];
        // The start counts once and value i counts i times. Start 104 with values 33 and 34 gives
        // 104 + 33 + 68 = 205, and 205 % 103 asks for check value 102.
        for (size_t i = 1; i < values.size(); ++i) sum += long(i) * values[i];
        if (sum % 103 != check) continue;
        std::string text = code128_text(values);
        if (!text.empty()) reads.push_back({"code128", std::move(text), runs.starts[g], runs.starts[last] + w[last]});
        g = last;  // the loop's ++ goes on with the run after the symbol
    }
}

std::optional<Code39Char> code39_char(const float* w) {
    std::array<float, 9> s;
    std::copy(w, w + 9, s.begin());
    std::sort(s.begin(), s.end());
    // With three wide elements among nine, the sorted widths should jump between the sixth and the
    // seventh. Widths 2 5 2 2 5 2 5 2 2 give a = 2, b = 5 and threshold 3.5, hence the bits
    // 010010100, or 0x094, which is "*".
    float a = s[5], b = s[6];
    if (b < 1.5f * a) return std::nullopt;
    float threshold = (a + b) / 2;
    unsigned bits = 0;
    int wide = 0;
    for (int i = 0; i < 9; ++i) {
        bits <<= 1;
        if (w[i] > threshold) bits |= 1, ++wide;
    }
    if (wide != 3) return std::nullopt;
    for (int c = 0; c < 44; ++c) {
        if (kCode39[c] == bits) {
            float narrow = (s[0] + s[1] + s[2] + s[3] + s[4] + s[5]) / 6;
            return Code39Char{kCode39Chars[c], narrow};
        }
    }
    return std::nullopt;
}

void decode_code39(const RunProfile& runs, std::vector<LineRead>& reads) {
    const size_t count = runs.count();
    const float* w = runs.widths.data();
    for (size_t i = 0; i + 19 <= count; ++i) {
        if (!runs.dark(i)) continue;
        // The start character "*" has a narrow first bar and wide second and fifth elements.
        // Testing these two first spares most dark runs the sort in code39_char.
        if (1.5f * w[i] > w[i + 1] || 1.5f * w[i] > w[i + 4]) continue;
        auto st = code39_char(w + i);
        if (!st || st->c != '*') continue;
        float n = st->narrow;
        if (i >= 2 && w[i - 1] < kQuiet39 * n) continue;
        // Nine runs of the start character and the light gap after it. The loop bound guarantees
        // that the nine runs from here exist.
        size_t j = i + 10;
        std::string text;
        bool stop = false;
        float m = 0;
        for (;;) {
            auto c = code39_char(w + j);
            if (!c) break;
            m = c->narrow;
            // Every character's narrow width is held against the start's, which stops the text
            // from running on into marks of another scale.
            if (m < 0.6f * n || m > 1.6f * n) break;
            if (c->c == '*') {
                stop = true;
                break;
            }
            text.push_back(c->c);
            // Goes on only when the gap to the next character is no wider than three narrow
            // elements and nine more runs follow it, so code39_char never reads past the end.
            if (!(j + 9 < count && w[j + 9] <= 3 * m && j + 19 <= count)) break;
            j += 10;
        }
        if (!stop) continue;
        if (!(j + 10 >= count || w[j + 9] >= kQuiet39 * m) || text.empty()) continue;
        reads.push_back({"code39", std::move(text), runs.starts[i], runs.starts[j + 8] + w[j + 8]});
        i = j + 8;  // goes on at run j + 9
    }
}

// Adding 10 for a G code returns the digit and its parity in one number, which try_ean takes apart
// again.
std::optional<int> ean_digit(const float* w, bool allow_g) {
    const Scaled scaled(w, 4, 7);
    int best = -1;
    float best_d = 0;
    for (int d = 0; d < 10; ++d) {
        float dl = scaled.distance(kEanL[d]);
        if (best < 0 || dl < best_d) best = d, best_d = dl;
        if (allow_g) {
            // Digit 0 is 3 2 1 1 as an L code and 1 1 2 3 as a G code.
            const uint8_t g[4] = {kEanL[d][3], kEanL[d][2], kEanL[d][1], kEanL[d][0]};
            float dg = scaled.distance(g);
            if (dg < best_d) best = d + 10, best_d = dg;
        }
    }
    if (best_d <= 1) return best;
    return std::nullopt;
}

namespace {

// One EAN-13 (half 6) or EAN-8 (half 4) attempt from run i; the index of
// the end guard's last run on success.
bool try_ean(const RunProfile& runs, size_t i, int half, float a, std::string& format, std::string& digits,
             size_t& end) {
    // The caller must ensure that the whole symbol fits from run i: 3 + 4 * half + 5 + 4 * half +
    // 3 runs, which is 59 for half 6 and 43 for half 4.
    const size_t count = runs.count();
    const float* w = runs.widths.data();
    std::string parity;
    // The digits of a failed EAN-13 attempt may still be here when EAN-8 is tried.
    digits.clear();
    size_t k = i + 3;
    for (int n = 0; n < half; ++n, k += 4) {
        auto d = ean_digit(w + k, half == 6);
        if (!d) return false;
        digits.push_back(char('0' + *d % 10));
        parity.push_back(*d >= 10 ? 'G' : 'L');
    }
    for (int n = 0; n < 5; ++n, ++k)
        if (!in_guard(w[k], a)) return false;
    // Right-hand digits start with a bar but have the widths of the L codes, so the same table
    // serves and G is ruled out.
    for (int n = 0; n < half; ++n, k += 4) {
        auto d = ean_digit(w + k, false);
        if (!d) return false;
        digits.push_back(char('0' + *d));
    }
    for (int n = 0; n < 3; ++n, ++k)
        if (!in_guard(w[k], a)) return false;
    size_t e = k - 1;
    if (e + 2 < count && w[e + 1] < kQuietEan * a) return false;
    if (half == 6) {
        int first = -1;
        for (int f = 0; f < 10; ++f)
            if (parity == kEanParity[f]) first = f;
        if (first < 0) return false;
        digits.insert(digits.begin(), char('0' + first));
    }
    // Weights 3 and 1 alternate leftward from the digit before the check digit. For 1234567 the
    // sum is 21 + 6 + 15 + 4 + 9 + 2 + 3 = 60, so the check digit is 0; the outer % 10 turns 10
    // into 0.
    int s = 0, weight = 3;
    for (size_t p = digits.size() - 1; p-- > 0;) {
        s += weight * (digits[p] - '0');
        weight = 4 - weight;
    }
    if (digits.back() - '0' != (10 - s % 10) % 10) return false;
    format = half == 6 ? "ean13" : "ean8";
    // UPC-A is an EAN-13 with a leading zero. Dropping the zero leaves 12 digits and does not
    // alter the check sum.
    if (half == 6 && digits[0] == '0') {
        format = "upca";
        digits.erase(digits.begin());
    }
    end = e;
    return true;
}

}  // namespace

void decode_ean(const RunProfile& runs, std::vector<LineRead>& reads) {
    const size_t count = runs.count();
    const float* w = runs.widths.data();
    for (size_t i = 0; i + 43 <= count; ++i) {
        if (!runs.dark(i)) continue;
        // The start guard is three one-module elements, so their mean is the module width that the
        // other guards and the margins are measured by.
        float a = (w[i] + w[i + 1] + w[i + 2]) / 3;
        if (!in_guard(w[i], a) || !in_guard(w[i + 1], a) || !in_guard(w[i + 2], a)) continue;
        if (i >= 2 && w[i - 1] < kQuietEan * a) continue;
        std::string format, digits;
        size_t e = 0;
        // The longer symbol is tried first, and only where its 59 runs fit; otherwise, or when it
        // fails, the same guard is tried as EAN-8.
        bool ok = (i + 59 <= count && try_ean(runs, i, 6, a, format, digits, e)) ||
                  try_ean(runs, i, 4, a, format, digits, e);
        if (!ok) continue;
        reads.push_back({std::move(format), std::move(digits), runs.starts[i], runs.starts[e] + w[e]});
        // Skips the symbol's own bars, so that none of them is tried as another start guard.
        i = e;
    }
}

}  // namespace ovex::userland::velth
