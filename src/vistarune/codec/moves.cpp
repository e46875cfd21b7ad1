#include "vistarune/codec/moves.h"

#include <immintrin.h>

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

#include "vistarune/codec/transform.h"

namespace ovex::vistarune {

namespace {

constexpr uint32_t kHashK = 0x9E3779B1u;
constexpr int kRun = 32;

struct Slot {
    uint32_t hash = 0;  // 0: empty
    int32_t x = 0;
    int32_t y = 0;
};

uint32_t run_hash(const uint32_t* p) {
    uint32_t h = 0;
    for (int k = 0; k < kRun; ++k) h = h * kHashK + p[k];
    return h;
}

uint32_t hash_k31() {
    uint32_t v = 1;
    for (int i = 0; i < 31; ++i) v *= kHashK;
    return v;
}

uint64_t move_key(const Move& m) { return (uint64_t(uint32_t(m.dx)) << 32) + uint32_t(m.dy); }

using HeldMatches = std::vector<std::pair<int, const Slot*>>;

// The 8x8 square of pixels at x of eight rows, turned: c[j] holds column j.
__attribute__((target("avx2"))) inline void turned(const uint32_t* const* rows, size_t x, __m256i c[8]) {
    __m256i a[8], t[8];
    for (int r = 0; r < 8; ++r) a[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[r] + x));
    for (int r = 0; r < 8; r += 2) {
        t[r] = _mm256_unpacklo_epi32(a[r], a[r + 1]);
        t[r + 1] = _mm256_unpackhi_epi32(a[r], a[r + 1]);
    }
    // u[0..3] hold columns (0|4, 1|5, 2|6, 3|7) of rows 0-3, u[4..7] of rows 4-7.
    __m256i u[8];
    for (int q = 0; q < 8; q += 4) {
        u[q] = _mm256_unpacklo_epi64(t[q], t[q + 2]);
        u[q + 1] = _mm256_unpackhi_epi64(t[q], t[q + 2]);
        u[q + 2] = _mm256_unpacklo_epi64(t[q + 1], t[q + 3]);
        u[q + 3] = _mm256_unpackhi_epi64(t[q + 1], t[q + 3]);
    }
    for (int j = 0; j < 4; ++j) {
        c[j] = _mm256_permute2x128_si256(u[j], u[j + 4], 0x20);
        c[j + 4] = _mm256_permute2x128_si256(u[j], u[j + 4], 0x31);
    }
}

// Which of the eight pixels at row + at equal v, as all-ones lanes.
__attribute__((target("avx2"))) inline __m256i same(const uint32_t* row, __m256i v, int at) {
    return _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + at)), v);
}

// How many pixels from the start of a row repeat its first, and where the
// run of pixels repeating its last begins. Every position inside such a run
// has the same hash, so one probe of the table stands for all of them.
__attribute__((target("avx2"))) int same_from_left(const uint32_t* row, int width) {
    const __m256i first = _mm256_set1_epi32(int32_t(row[0]));
    int x = 0;
    // 32 pixels a step while they all repeat, then 8 to find where they stop.
    for (; x + 32 <= width; x += 32) {
        const __m256i e = _mm256_and_si256(_mm256_and_si256(same(row, first, x), same(row, first, x + 8)),
                                           _mm256_and_si256(same(row, first, x + 16), same(row, first, x + 24)));
        if (_mm256_movemask_ps(_mm256_castsi256_ps(e)) != 0xFF) break;
    }
    for (; x + 8 <= width; x += 8) {
        const unsigned m = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(same(row, first, x))));
        if (m != 0xFF) return x + __builtin_ctz(~m);
    }
    while (x < width && row[x] == row[0]) ++x;
    return x;
}

__attribute__((target("avx2"))) int same_from_right(const uint32_t* row, int width) {
    const __m256i last = _mm256_set1_epi32(int32_t(row[width - 1]));
    int x = width;
    for (; x >= 32; x -= 32) {
        const __m256i e = _mm256_and_si256(_mm256_and_si256(same(row, last, x - 32), same(row, last, x - 24)),
                                           _mm256_and_si256(same(row, last, x - 16), same(row, last, x - 8)));
        if (_mm256_movemask_ps(_mm256_castsi256_ps(e)) != 0xFF) break;
    }
    for (; x >= 8; x -= 8) {
        const unsigned m = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(same(row, last, x - 8))));
        if (m != 0xFF) return x - 8 + 32 - __builtin_clz(~m & 0xFFu);
    }
    while (x > 0 && row[x - 1] == row[width - 1]) --x;
    return x;
}

// 8 * G rows of the previous picture from position from to before end,
// eight to a vector, each lane rolling its row's hash along x exactly as
// the scalar loop does; the table is probed with one gather per vector.
// Pixels come in as 8x8 squares turned
// so that one vector holds a column. The G vectors' hash chains are
// independent, so their multiplies overlap. Stops where fewer than eight
// steps are left and hands the rolled hashes back (by row) for the scalar
// loop to finish from x; returns that x.
template <int G>
__attribute__((target("avx2"))) int roll_rows(const uint32_t* const* row, int width, const Slot* table, uint32_t k31,
                                              HeldMatches* const* held, int from, int end, uint32_t hashes[8 * G]) {
    // (h - k31 * leaving) * K + entering, with the leaving pixel's term
    // taken off the chain that carries h.
    const __m256i kk = _mm256_set1_epi32(int32_t(k31 * kHashK)), kv = _mm256_set1_epi32(int32_t(kHashK));
    __m256i h[G];
    for (int g = 0; g < G; ++g) {
        alignas(32) uint32_t start[8];
        for (int r = 0; r < 8; ++r) start[r] = run_hash(row[8 * g + r] + from);
        h[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(start));
    }
    const int* base = reinterpret_cast<const int*>(table);  // Slot::hash first, three words a slot
    static_assert(sizeof(Slot) == 12);
    int x = from;
    for (; x + 8 + kRun <= width && x + 8 <= end; x += 8) {
        __m256i leaving[G][8], entering[G][8];
#pragma GCC unroll 2
        for (int g = 0; g < G; ++g) {
            turned(row + 8 * g, size_t(x), leaving[g]);
            turned(row + 8 * g, size_t(x + kRun), entering[g]);
        }
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
#pragma GCC unroll 2
            for (int g = 0; g < G; ++g) {
                const __m256i v = h[g];
                const __m256i slot = _mm256_srli_epi32(v, 22);
                const __m256i found =
                    _mm256_i32gather_epi32(base, _mm256_add_epi32(slot, _mm256_add_epi32(slot, slot)), 4);
                const int hit = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(found, v)));
                if (hit) {
                    alignas(32) uint32_t lanes[8];
                    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
                    for (int r = 0; r < 8; ++r)
                        if (hit & (1 << r)) held[8 * g + r]->push_back({x + j, &table[lanes[r] >> 22]});
                }
                const __m256i term = _mm256_sub_epi32(entering[g][j], _mm256_mullo_epi32(kk, leaving[g][j]));
                h[g] = _mm256_add_epi32(_mm256_mullo_epi32(v, kv), term);
            }
        }
    }
    for (int g = 0; g < G; ++g) _mm256_storeu_si256(reinterpret_cast<__m256i*>(hashes + 8 * g), h[g]);
    return x;
}

}  // namespace

MoveList rank_moves(std::vector<Move> matches) {
    std::vector<uint64_t> keys;
    keys.reserve(matches.size());
    for (const Move& m : matches) keys.push_back(move_key(m));
    std::sort(keys.begin(), keys.end());
    struct Counted {
        uint64_t key;
        size_t count;
    };
    std::vector<Counted> kept;
    for (size_t i = 0; i < keys.size();) {
        size_t j = i;
        while (j < keys.size() && keys[j] == keys[i]) ++j;
        if (j - i >= 3) kept.push_back({keys[i], j - i});
        i = j;
    }
    std::sort(kept.begin(), kept.end(), [](const Counted& a, const Counted& b) {
        return a.count != b.count ? a.count > b.count : a.key > b.key;
    });
    MoveList out;
    for (size_t i = 0; i < kept.size() && out.count < 4; ++i)
        out.move[out.count++] = {int32_t(uint32_t(kept[i].key >> 32)), int32_t(uint32_t(kept[i].key))};
    return out;
}

MoveList find_moves(const Image& picture, const Image& previous, const uint8_t* changed, int tiles_across, Crew& crew) {
    MoveList none;
    const int width = picture.width, height = picture.height;
    if (width < 64) return none;
    const int tiles_down = (height + 63) / 64;
    std::vector<int> list;
    for (int i = 0; i < tiles_across * tiles_down; ++i)
        if (changed[i]) list.push_back(i);
    const int n = int(list.size());
    if (n < 3) return none;

    // Sample runs of the new picture spread over the changed tiles; flat runs
    // would match everywhere, so they are never sampled.
    std::vector<Slot> table(1024);
    const int stride = std::max(1, n / 120);
    int inserted = 0;
    for (int e = 0; inserted < 400 && e < n; e += stride) {
        int tx = list[size_t(e)] % tiles_across, ty = list[size_t(e)] / tiles_across;
        for (int s = 0; s < 4; ++s) {
            int x = 64 * tx + ((s & 1) ? 29 : 0);
            int y = 64 * ty + 15 * s + 5;
            if (x + kRun > width || y >= height) continue;
            const uint32_t* p = &picture.pixels[size_t(y) * size_t(width) + size_t(x)];
            int edges = 0;
            for (int k = 1; k < kRun; ++k) edges += p[k] != p[k - 1];
            uint32_t hash = run_hash(p);
            if (edges > 4 && hash != 0 && table[hash >> 22].hash == 0) {
                table[hash >> 22] = {hash, x, y};
                ++inserted;
            }
        }
    }
    if (inserted <= 3) return none;

    // Every position of the previous picture's first 4096 rows, by a rolling
    // hash. Each band of 64 rows keeps at most its first kHeld matches; the
    // bands go to the crew as halves of 32 rows (so seven participants are
    // kept busier than by 17 bands), each keeping its own first kHeld, and
    // the halves are joined in order with the band's limit applied.
    constexpr size_t kHeld = 4000;
    const int rows = std::min(height, 4096);
    const int tasks = (rows + 31) / 32;
    const uint32_t k31 = hash_k31();
    std::vector<std::vector<Move>> found(static_cast<size_t>(tasks));
    const bool vector_rows = transform_path_active() == TransformPath::avx2;
    crew.run(tasks, [&](int task) {
        // Held apart and moved in at the end: neighbouring tasks' vectors
        // share cache lines, which each kept match would pull across.
        std::vector<Move> out;
        const int y_end = std::min(rows, (task + 1) * 32);
        auto keep = [&](int x, int y, const Slot& slot) {
            Move m{x - slot.x, y - slot.y};
            if ((m.dx != 0 || m.dy != 0) && out.size() < kHeld) out.push_back(m);
        };
        int y = task * 32;
        if (vector_rows) {
            // Rows that are one colour throughout (much of a page) take a
            // single probe; the others go to the rolling search in groups of
            // eight or sixteen, whichever rows they are, and a group rolls
            // only between its rows' one-coloured margins, each margin
            // taking one probe. Matches are held by row and kept in row
            // order, as one row at a time keeps them.
            const int first = y, count = y_end - y;
            HeldMatches held[32];
            const uint32_t* busy[32 + 8];
            HeldMatches* busy_held[32 + 8];
            int left[32 + 8], right[32 + 8];
            int n_busy = 0;
            // Positions from to before to of a one-coloured stretch starting at
            // p: all share the hash of the 32 pixels at p.
            auto all_along = [&](HeldMatches& to_row, const uint32_t* p, int from, int to) {
                const uint32_t h = run_hash(p);
                const Slot& slot = table[h >> 22];
                if (slot.hash != h) return;
                // No more than a task keeps are worth holding.
                for (int x = from; x < to && to_row.size() < kHeld; ++x) to_row.push_back({x, &slot});
            };
            for (int r = 0; r < count; ++r) {
                const uint32_t* p = &previous.pixels[size_t(first + r) * size_t(width)];
                const int l = same_from_left(p, width);
                if (l == width) {
                    all_along(held[r], p, 0, width - kRun + 1);
                } else {
                    busy[n_busy] = p;
                    busy_held[n_busy] = &held[r];
                    left[n_busy] = l;
                    right[n_busy++] = same_from_right(p, width);
                }
            }
            uint32_t hashes[16];
            int done = 0;
            auto rows_of = [&](auto group) {
                constexpr int n = 8 * decltype(group)::value;
                for (; done + n <= n_busy; done += n) {
                    // Positions before from lie in every row's left margin,
                    // those from end on in every row's right margin; a row
                    // not one colour throughout has from < end.
                    int from = width, end = 0;
                    for (int r = done; r < done + n; ++r) {
                        from = std::min(from, std::max(0, left[r] - kRun + 1));
                        end = std::max(end, right[r]);
                    }
                    end = std::min(end, width - kRun + 1);
                    for (int r = done; r < done + n; ++r) all_along(*busy_held[r], busy[r], 0, from);
                    int x = roll_rows<decltype(group)::value>(busy + done, width, table.data(), k31, busy_held + done,
                                                              from, end, hashes);
                    // The last few positions of each row, one row at a time.
                    for (int r = 0; r < n; ++r) {
                        const uint32_t* p = busy[done + r];
                        uint32_t h = hashes[r];
                        for (int at = x; at < end; ++at) {
                            const Slot& slot = table[h >> 22];
                            if (slot.hash == h) busy_held[done + r]->push_back({at, &slot});
                            if (at + 1 < end) h = (h - k31 * p[at]) * kHashK + p[at + kRun];
                        }
                    }
                    for (int r = done; r < done + n; ++r)
                        all_along(*busy_held[r], busy[r] + (width - kRun), end, width - kRun + 1);
                }
            };
            rows_of(std::integral_constant<int, 2>{});
            // A short last group is filled out with repeats of its first row,
            // whose matches are dropped: eight rows rolled together cost less
            // than two rolled alone.
            HeldMatches dropped;
            if ((n_busy - done) % 8 >= 2) {
                const int padded = n_busy + 8 - (n_busy - done) % 8;
                for (int r = n_busy; r < padded; ++r) {
                    busy[r] = busy[done];
                    busy_held[r] = &dropped;
                    left[r] = left[done];
                    right[r] = right[done];
                }
                n_busy = padded;
            }
            rows_of(std::integral_constant<int, 1>{});
            for (; done < n_busy; ++done) {
                const uint32_t* p = busy[done];
                uint32_t h = run_hash(p);
                for (int x = 0; x + kRun <= width; ++x) {
                    const Slot& slot = table[h >> 22];
                    if (slot.hash == h) busy_held[done]->push_back({x, &slot});
                    if (x + kRun < width) h = (h - k31 * p[x]) * kHashK + p[x + kRun];
                }
            }
            for (int r = 0; r < count; ++r)
                for (auto& [at, slot] : held[r]) keep(at, first + r, *slot);
            y = y_end;
        }
        // Four rows at a time: their hash chains are independent, so the
        // multiplies of one overlap those of the others. Matches are held by
        // row and kept in row order, as one row at a time would keep them.
        std::vector<std::pair<int, const Slot*>> held[4];
        for (; y + 4 <= y_end; y += 4) {
            const uint32_t* row = &previous.pixels[size_t(y) * size_t(width)];
            const size_t w = size_t(width);
            uint32_t h0 = run_hash(row), h1 = run_hash(row + w), h2 = run_hash(row + 2 * w), h3 = run_hash(row + 3 * w);
            for (auto& v : held) v.clear();
            for (int x = 0;; ++x) {
                const Slot& s0 = table[h0 >> 22];
                const Slot& s1 = table[h1 >> 22];
                const Slot& s2 = table[h2 >> 22];
                const Slot& s3 = table[h3 >> 22];
                if (s0.hash == h0) held[0].push_back({x, &s0});
                if (s1.hash == h1) held[1].push_back({x, &s1});
                if (s2.hash == h2) held[2].push_back({x, &s2});
                if (s3.hash == h3) held[3].push_back({x, &s3});
                if (x + kRun >= width) break;
                h0 = (h0 - k31 * row[x]) * kHashK + row[x + kRun];
                h1 = (h1 - k31 * row[w + size_t(x)]) * kHashK + row[w + size_t(x + kRun)];
                h2 = (h2 - k31 * row[2 * w + size_t(x)]) * kHashK + row[2 * w + size_t(x + kRun)];
                h3 = (h3 - k31 * row[3 * w + size_t(x)]) * kHashK + row[3 * w + size_t(x + kRun)];
            }
            for (int r = 0; r < 4; ++r)
                for (auto& [x, slot] : held[r]) keep(x, y + r, *slot);
        }
        for (; y < y_end; ++y) {
            const uint32_t* row = &previous.pixels[size_t(y) * size_t(width)];
            uint32_t h = run_hash(row);
            for (int x = 0; x + kRun <= width; ++x) {
                const Slot& slot = table[h >> 22];
                if (slot.hash == h) keep(x, y, slot);
                if (x + kRun < width) h = (h - k31 * row[x]) * kHashK + row[x + kRun];
            }
        }
        found[size_t(task)] = std::move(out);
    });
    std::vector<Move> all;
    for (size_t t = 0; t < found.size(); t += 2) {
        all.insert(all.end(), found[t].begin(), found[t].end());
        if (t + 1 == found.size()) break;
        const size_t room = kHeld - found[t].size();
        const auto& second = found[t + 1];
        all.insert(all.end(), second.begin(), second.begin() + ptrdiff_t(std::min(room, second.size())));
    }
    return rank_moves(std::move(all));
}

}  // namespace ovex::vistarune
