// ScreenEncoder: the changed tiles of each band found and encoded within a
// byte budget.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vistarune/codec/encoder_impl.h"
#include "vistarune/session/wire.h"

namespace ovex::vistarune {

namespace {
constexpr int kMaxSide = 16384;
constexpr uint64_t kMinBudget = 1500;
}  // namespace

ScreenEncoder::ScreenEncoder(unsigned workers) : impl_(std::make_unique<Impl>(workers)) {}
ScreenEncoder::~ScreenEncoder() = default;

std::vector<uint8_t> ScreenEncoder::encode(const Image& picture, uint64_t budget, EncodeStats* stats) {
    return impl_->encode(picture, budget, stats);
}

void ScreenEncoder::reset() { impl_->next_full = true; }

void ScreenEncoder::set_quality_range(int min, int max) {
    Impl& s = *impl_;
    s.min_quality = std::clamp(min, 0, 47);
    s.max_quality = max > 47 ? 47 : std::max(max, s.min_quality);
    s.quality = std::clamp(s.quality, s.min_quality, s.max_quality);
}

const Image& ScreenEncoder::rebuilt() const { return impl_->rebuilt; }
int ScreenEncoder::quality() const { return impl_->quality; }

void ScreenEncoder::Impl::copy_tiles(const std::vector<uint32_t>& from, std::vector<uint32_t>& to,
                                     const std::vector<uint8_t>& tiles) {
    // A row of tiles a task: a whole screen of tiles is megabytes to move.
    crew.run(tiles_down, [&](int ty) { copy_tile_row(from, to, tiles, ty); });
}

void ScreenEncoder::Impl::copy_tile_row(const std::vector<uint32_t>& from, std::vector<uint32_t>& to,
                                        const std::vector<uint8_t>& tiles, int ty) {
    const int width = rebuilt.width, height = rebuilt.height;
    for (int tx = 0; tx < tiles_across; ++tx) {
        if (!tiles[size_t(ty) * size_t(tiles_across) + size_t(tx)]) continue;
        const int x0 = tx * 64, y0 = ty * 64;
        const int cols = std::min(64, width - x0), rows = std::min(64, height - y0);
        for (int r = 0; r < rows; ++r) {
            size_t at = size_t(y0 + r) * size_t(width) + size_t(x0);
            std::memcpy(&to[at], &from[at], size_t(cols) * 4);
        }
    }
}

void ScreenEncoder::Impl::find_changed_tiles(int band) {
    const int width = input->width, height = input->height;
    const int y0 = band * 64, rows = std::min(64, height - y0);
    uint8_t* differs = &changed[size_t(band * tiles_across)];
    std::fill(differs, differs + tiles_across, 0);
    // Row by row across the band, so both pictures are read as plain
    // streams; a tile found changed is not read further.
    int left = tiles_across;
    for (int r = 0; r < rows && left > 0; ++r) {
        const size_t row = size_t(y0 + r) * size_t(width);
        for (int tx = 0; tx < tiles_across; ++tx) {
            if (differs[tx]) continue;
            const int x0 = tx * 64, cols = std::min(64, width - x0);
            if (std::memcmp(&input->pixels[row + size_t(x0)], &last_input.pixels[row + size_t(x0)], size_t(cols) * 4) !=
                0) {
                differs[tx] = 1;
                --left;
            }
        }
    }
}

void ScreenEncoder::Impl::encode_band(int band) {
    band_bytes[size_t(band)].clear();
    band_counters[size_t(band)] = {};
    const int row0 = band * tiles_across;
    bool any = false;
    for (int tx = 0; tx < tiles_across; ++tx) any |= changed[size_t(row0 + tx)] || sharpen[size_t(row0 + tx)];
    if (!any) return;
    // The band's bytes and counters grow in a vector and a struct of its
    // own, moved in at the end: the shared arrays hold several bands' in one
    // cache line, which every output byte would pull between processors.
    std::vector<uint8_t> out;
    BandCounters counters;

    auto ctx = std::make_unique<ContextSet>();
    RangeEncoder coder(out);
    const int width = input->width, height = input->height;
    int flag_context = 0;
    for (int tx = 0; tx < tiles_across; ++tx) {
        bool is_changed = changed[size_t(row0 + tx)] != 0;
        bool sent = is_changed || sharpen[size_t(row0 + tx)];
        coder.encode_bit(ctx->tile_flag[flag_context], sent);
        flag_context = sent ? 1 : 2;
        if (!sent) continue;
        if (is_changed)
            ++counters.changed_tiles;
        else
            ++counters.sharpened_tiles;
        const int tile_x = tx * 64, tile_y = band * 64;
        for (int by = tile_y; by < std::min(tile_y + 64, height); by += 16) {
            for (int bx = tile_x; bx < std::min(tile_x + 64, width); bx += 16) {
                BlockRect r{bx, by, std::min(16, width - bx), std::min(16, height - by)};
                uint8_t& qb = block_quality[size_t(by / 16) * size_t(blocks_across) + size_t(bx / 16)];
                encode_block(coder, *ctx, r, qb, !is_changed, counters);
            }
        }
    }
    coder.flush();
    band_bytes[size_t(band)] = std::move(out);
    band_counters[size_t(band)] = counters;
}

std::vector<uint8_t> ScreenEncoder::Impl::encode(const Image& picture, uint64_t budget, EncodeStats* stats) {
    const int width = picture.width, height = picture.height;
    if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide ||
        picture.pixels.size() != size_t(width) * size_t(height))
        return {};
    tiles_across = (width + 63) / 64;
    tiles_down = (height + 63) / 64;
    blocks_across = (width + 15) / 16;
    const int blocks_down = (height + 15) / 16;
    const int tiles = tiles_across * tiles_down;

    if (next_full || width != last_input.width || height != last_input.height) {
        next_full = true;
        last_input.reset(width, height);
        reference.reset(width, height);
        rebuilt.reset(width, height);
        block_quality.assign(size_t(blocks_across) * size_t(blocks_down), 255);
    }
    const bool full = next_full;
    budget = std::max(budget, kMinBudget);
    input = &picture;

    changed.assign(size_t(tiles), 1);
    if (!full) crew.run(tiles_down, [this](int band) { find_changed_tiles(band); });
    int m = 0;
    for (uint8_t c : changed) m += c;

    // Spare budget goes to re-sending tiles that still hold lossy blocks, but
    // only while little of the screen is changing.
    sharpen.assign(size_t(tiles), 0);
    uint64_t allowance = uint64_t(20) * uint64_t(m) <= uint64_t(tiles) ? budget : 0;
    int pending = 0, marked = 0;
    for (int t = 0; t < tiles; ++t) {
        if (changed[size_t(t)]) continue;
        int tx = t % tiles_across, ty = t / tiles_across;
        int worst = 0;
        for (int by = ty * 4; by < std::min(ty * 4 + 4, blocks_down); ++by)
            for (int bx = tx * 4; bx < std::min(tx * 4 + 4, blocks_across); ++bx)
                worst = std::max(worst, int(block_quality[size_t(by) * size_t(blocks_across) + size_t(bx)]));
        if (worst == 0) continue;
        ++pending;
        if (allowance > 0) {
            sharpen[size_t(t)] = 1;
            ++marked;
            uint64_t cost = worst > 10 ? 1500 : 6000;
            allowance -= std::min(cost, allowance);
        }
    }

    if (m == 0 && marked == 0) {
        if (stats) {
            *stats = {};
            stats->settled = pending == 0;
        }
        input = nullptr;
        return {};
    }

    moves = {};
    if (!full && m > 0) moves = find_moves(picture, last_input, changed.data(), tiles_across, crew);
    // reference := rebuilt by trading the two: the old reference becomes the
    // picture to rebuild into, and differs from what it must start as only
    // in the tiles the last frame sent. Of those, the ones this frame sends
    // are written whole by their blocks; the rest are copied back, each
    // with its band's task.
    restore.assign(size_t(tiles), 0);
    if (!full) {
        std::swap(rebuilt.pixels, reference.pixels);
        for (size_t t = 0; t < size_t(tiles); ++t) restore[t] = sent_before[t] & uint8_t(!(changed[t] | sharpen[t]));
    }
    block_quality_before = block_quality;
    tight = uint64_t(900) * uint64_t(m) > uint64_t(6) * budget;

    band_bytes.resize(size_t(tiles_down));
    band_counters.assign(size_t(tiles_down), {});
    // The crew takes bands in the order given, so the busiest go first: a
    // heavy band started last would keep every other participant waiting.
    // Each band codes alone, so the order leaves the bytes as they are.
    std::vector<int> sent_in(size_t(tiles_down), 0);
    for (int t = 0; t < tiles; ++t) sent_in[size_t(t / tiles_across)] += changed[size_t(t)] | sharpen[size_t(t)];
    const std::vector<int> order = busiest_first(sent_in);
    crew.run(tiles_down, [this, &order](int k) {
        copy_tile_row(reference.pixels, rebuilt.pixels, restore, order[size_t(k)]);
        encode_band(order[size_t(k)]);
    });

    size_t total = 11 + 4 * size_t(tiles_down);
    for (auto& b : band_bytes) total += b.size();
    std::vector<uint8_t> frame;
    frame.reserve(total);
    ByteWriter w(frame);
    w.put_u8(0xA7);
    w.put_u8(full ? 1 : 0);
    w.put_u16(uint16_t(width));
    w.put_u16(uint16_t(height));
    w.put_u8(uint8_t(quality));
    frame_number += 1;
    w.put_u32(frame_number);
    for (auto& b : band_bytes) w.put_u32(uint32_t(b.size()));
    for (auto& b : band_bytes) w.put_raw(b);
    band_bytes.assign(band_bytes.size(), {});

    // last_input := picture; unchanged tiles are byte-identical already.
    if (full)
        last_input.pixels = picture.pixels;
    else
        copy_tiles(picture.pixels, last_input.pixels, changed);
    sent_before.resize(size_t(tiles));
    for (size_t t = 0; t < size_t(tiles); ++t) sent_before[t] = changed[t] | sharpen[t];
    input = nullptr;

    EncodeStats s;
    for (const BandCounters& c : band_counters) {
        s.changed_tiles += c.changed_tiles;
        s.sharpened_tiles += c.sharpened_tiles;
        s.copied_blocks += c.copied;
        s.palette_blocks += c.palette;
        s.transform_blocks += c.transform;
        s.exact_blocks += c.exact;
    }
    s.settled = std::all_of(block_quality.begin(), block_quality.end(), [](uint8_t q) { return q == 0; });

    // Steer the quality toward the budget, only when enough lossy blocks
    // were coded for the size to say something about it.
    if (s.transform_blocks > 40 && s.changed_tiles > 0) {
        double r = double(frame.size()) / double(budget);
        double step = std::clamp(3.0 * std::log2(r), -2.0, 8.0);
        quality = std::clamp(quality + int(std::lround(step)), min_quality, max_quality);
    }

    next_full = false;
    if (stats) *stats = s;
    return frame;
}

}  // namespace ovex::vistarune
