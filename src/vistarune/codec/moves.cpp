#include "vistarune/codec/moves.h"

#include <algorithm>
#include <utility>
#include <vector>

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

MoveList find_moves(const Image& picture, const Image& previous, const uint8_t* changed, int tiles_across,
                    Crew& crew) {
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
    // hash; each task keeps its own list, joined in task order.
    const int rows = std::min(height, 4096);
    const int tasks = (rows + 63) / 64;
    const uint32_t k31 = hash_k31();
    std::vector<std::vector<Move>> found(static_cast<size_t>(tasks));
    crew.run(tasks, [&](int task) {
        std::vector<Move>& out = found[size_t(task)];
        const int y_end = std::min(rows, (task + 1) * 64);
        auto keep = [&](int x, int y, const Slot& slot) {
            Move m{x - slot.x, y - slot.y};
            if ((m.dx != 0 || m.dy != 0) && out.size() < 4000) out.push_back(m);
        };
        int y = task * 64;
        // Four rows at a time: their hash chains are independent, so the
        // multiplies of one overlap those of the others. Matches are held by
        // row and kept in row order, as one row at a time would keep them.
        std::vector<std::pair<int, const Slot*>> held[4];
        for (; y + 4 <= y_end; y += 4) {
            const uint32_t* row = &previous.pixels[size_t(y) * size_t(width)];
            const size_t w = size_t(width);
            uint32_t h0 = run_hash(row), h1 = run_hash(row + w), h2 = run_hash(row + 2 * w),
                     h3 = run_hash(row + 3 * w);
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
    });
    std::vector<Move> all;
    for (auto& f : found) all.insert(all.end(), f.begin(), f.end());
    return rank_moves(std::move(all));
}

}  // namespace ovex::vistarune
