// ScreenDecoder: a frame's bands decoded back into the picture.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "vistarune/codec/block_codes.h"
#include "vistarune/codec/context_set.h"
#include "vistarune/codec/crew.h"
#include "vistarune/codec/screen_codec.h"
#include "vistarune/codec/transform.h"
#include "vistarune/session/wire.h"

namespace ovex::vistarune {

namespace {
constexpr int kMaxSide = 16384;
// Bytes a band may read past its end before it counts as damaged: the coder
// reads a few zero bytes ahead while finishing a valid stream.
constexpr uint64_t kOverrunAllowed = 8;
}  // namespace

// Decoding state kept between frames. While bands decode, reference is only read and each band
// works on its own rows of picture and its own entries of written, so bands need no lock; damaged
// is the flag they share.
struct ScreenDecoder::Impl {
    explicit Impl(unsigned workers) : crew(workers) {}

    Crew crew;
    Image reference;
    Image picture;
    uint32_t last_number = 0;
    bool has_previous = false;

    // Per frame.
    int quality = 0;
    int tiles_across = 0;
    std::vector<std::span<const uint8_t>> bands;
    std::atomic<bool> damaged{false};
    // Tiles the last frame wrote: outside them picture and reference are
    // equal, so taking the next reference copies only these.
    std::vector<uint8_t> written;

    void decode_band(int band);
    bool read_move(RangeDecoder& coder, ContextSet& ctx, int x, int y, int w, int h, int32_t& dx, int32_t& dy);
    void set_damaged() { damaged.exchange(true); }
};

ScreenDecoder::ScreenDecoder(unsigned workers) : impl_(std::make_unique<Impl>(workers)) {}
ScreenDecoder::~ScreenDecoder() = default;

const Image& ScreenDecoder::image() const { return impl_->picture; }

// The move of a copy or a predicted block; false when its rectangle leaves
// the picture.
bool ScreenDecoder::Impl::read_move(RangeDecoder& coder, ContextSet& ctx, int x, int y, int w, int h, int32_t& dx,
                                    int32_t& dy) {
    // A set bit repeats the band's last move and reads nothing more. Otherwise both parts are
    // read, x before y, and stay in the context for the next copied or predicted block, even
    // across tiles.
    if (!coder.decode_bit(ctx.same_move)) {
        ctx.last_dx = coder.decode_signed_gamma(ctx.move_x_gamma, ctx.move_x_sign);
        ctx.last_dy = coder.decode_signed_gamma(ctx.move_y_gamma, ctx.move_y_sign);
    }
    dx = ctx.last_dx;
    dy = ctx.last_dy;
    // Widened to 64 bits because a decoded move may be large enough to overflow an int sum. With x
    // = 64 and dx = -65, sx is -1 and the move is refused before any pointer is formed from it.
    int64_t sx = int64_t(x) + dx, sy = int64_t(y) + dy;
    return sx >= 0 && sy >= 0 && sx + w <= picture.width && sy + h <= picture.height;
}

void ScreenDecoder::Impl::decode_band(int band) {
    std::span<const uint8_t> bytes = bands[size_t(band)];
    // An empty band means none of its tiles were sent: no models are built, and its entries in
    // written stay 0.
    if (bytes.empty()) return;
    auto ctx = std::make_unique<ContextSet>();
    RangeDecoder coder(bytes.data(), bytes.size());
    const int W = picture.width, H = picture.height;
    // Context 0 serves the band's first tile, 1 follows a sent tile and 2 a skipped one. The
    // encoder steps through the same values; any difference would put the two sides' models out of
    // step.
    int flag_context = 0;
    for (int tx = 0; tx < tiles_across; ++tx) {
        // Checked once a tile, so damage found in one band soon stops the others as well.
        if (damaged.load(std::memory_order_relaxed)) return;
        bool sent = coder.decode_bit(ctx->tile_flag[flag_context]);
        flag_context = sent ? 1 : 2;
        if (!sent) continue;
        written[size_t(band * tiles_across + tx)] = 1;
        const int tile_x = tx * 64, tile_y = band * 64;
        for (int y = tile_y; y < std::min(tile_y + 64, H); y += 16) {
            for (int x = tile_x; x < std::min(tile_x + 64, W); x += 16) {
                // Blocks at the right and bottom edges are clipped: in a picture 1000 wide the
                // last block starts at x = 992 and has w = 8.
                const int w = std::min(16, W - x), h = std::min(16, H - y);
                BitModel* mode_models = ctx->block_mode[ctx->previous_mode];
                int mode = kCopy;
                // The mode is one to three bits: 0 is copy, 10 palette, 110 transform and 111
                // exact. Each bit has its own model, chosen by the previous block's mode.
                if (coder.decode_bit(mode_models[0]))
                    mode = !coder.decode_bit(mode_models[1]) ? kPalette : kTransform + coder.decode_bit(mode_models[2]);
                ctx->previous_mode = mode;
                if (coder.overrun() > kOverrunAllowed) return set_damaged();
                uint32_t* out = &picture.pixels[size_t(y) * size_t(W) + size_t(x)];
                switch (mode) {
                    case kCopy: {
                        int32_t dx, dy;
                        if (!read_move(coder, *ctx, x, y, w, h, dx, dy)) return set_damaged();
                        // Copies come from reference, never from picture, so a block may point
                        // into another band's rows whatever order the bands run in.
                        const uint32_t* src = &reference.pixels[size_t(y + dy) * size_t(W) + size_t(x + dx)];
                        copy_rect(out, size_t(W), src, size_t(W), w, h);
                        break;
                    }
                    case kPalette:
                        decode_palette_block(coder, *ctx, out, W, w, h);
                        break;
                    case kTransform: {
                        int P = coder.decode_bit(ctx->transform_fine) ? 10 : quality;
                        const uint32_t* pred = nullptr;
                        if (coder.decode_bit(ctx->transform_reference)) {
                            int32_t dx, dy;
                            if (!read_move(coder, *ctx, x, y, w, h, dx, dy)) return set_damaged();
                            pred = &reference.pixels[size_t(y + dy) * size_t(W) + size_t(x + dx)];
                        }
                        decode_transform_block(coder, *ctx, P, pred, W, out, W, w, h);
                        break;
                    }
                    default:
                        decode_exact_block(coder, *ctx, out, W, w, h);
                        break;
                }
            }
        }
    }
    // The check in the loop comes before a block's content is read, so the last block's content is
    // covered only here.
    if (coder.overrun() > kOverrunAllowed) set_damaged();
}

bool ScreenDecoder::decode(std::span<const uint8_t> frame, std::string& error) {
    Impl& s = *impl_;
    ByteReader r(frame);
    uint8_t magic = r.get_u8();
    uint8_t full = r.get_u8();
    int width = r.get_u16();
    int height = r.get_u16();
    int quality = r.get_u8();
    uint32_t number = r.get_u32();
    if (!r.ok() || magic != 0xA7 || full > 1 || width == 0 || width > kMaxSide || height == 0 ||
        height > kMaxSide || quality > 47) {
        error = "not a screen frame";
        return false;
    }
    // A partial frame builds on the picture already held, so it must have the same size and the
    // very next number; the unsigned sum wraps, so 0 follows 0xFFFFFFFF. Refusal here leaves the
    // held state untouched.
    if (!full && (!s.has_previous || width != s.picture.width || height != s.picture.height ||
                  number != s.last_number + 1)) {
        error = "a screen frame that does not follow the last one";
        return false;
    }
    const int tiles_down = (height + 63) / 64;
    std::vector<uint32_t> lengths(static_cast<size_t>(tiles_down));
    for (auto& len : lengths) len = r.get_u32();
    // Summed in 64 bits so large lengths cannot wrap round to a matching total. The exact match
    // with the remaining bytes is what keeps every span built below inside the frame.
    uint64_t total = 0;
    for (uint32_t len : lengths) total += len;
    if (!r.ok() || total != r.remaining()) {
        error = "a screen frame cut short";
        return false;
    }
    s.bands.assign(size_t(tiles_down), {});
    const uint8_t* at = r.current();
    for (int b = 0; b < tiles_down; ++b) {
        // The spans borrow the caller's bytes, which is why they are cleared once the crew has
        // finished.
        s.bands[size_t(b)] = {at, lengths[size_t(b)]};
        at += lengths[size_t(b)];
    }

    const int tiles_across = (width + 63) / 64;
    // Brings reference up to the last decoded picture before any band writes to picture. This
    // needs the previous frame's written flags, so they are zeroed only afterwards.
    if (full) {
        s.reference.reset(width, height);
        s.picture.reset(width, height);
    } else if (s.written.size() == size_t(tiles_across) * size_t(tiles_down)) {
        // A row of tiles a task: a whole screen of tiles is megabytes to move.
        s.crew.run(tiles_down, [&](int ty) {
            for (int tx = 0; tx < tiles_across; ++tx) {
                if (!s.written[size_t(ty) * size_t(tiles_across) + size_t(tx)]) continue;
                const int x0 = tx * 64, y0 = ty * 64;
                const int cols = std::min(64, width - x0), rows = std::min(64, height - y0);
                for (int r = 0; r < rows; ++r) {
                    size_t at = size_t(y0 + r) * size_t(width) + size_t(x0);
                    std::memcpy(&s.reference.pixels[at], &s.picture.pixels[at], size_t(cols) * 4);
                }
            }
        });
    }
    s.written.assign(size_t(tiles_across) * size_t(tiles_down), 0);
    s.has_previous = true;
    s.last_number = number;
    s.quality = quality;
    s.tiles_across = tiles_across;
    s.damaged.store(false);
    // The longest bands first, so no long one is left to run alone at the end.
    std::vector<int> weight(static_cast<size_t>(tiles_down));
    // Capped so that a length above the int range cannot turn negative and sort last.
    for (int b = 0; b < tiles_down; ++b) weight[size_t(b)] = int(std::min<uint32_t>(lengths[size_t(b)], 1u << 30));
    const std::vector<int> order = busiest_first(weight);
    s.crew.run(tiles_down, [&s, &order](int k) { s.decode_band(order[size_t(k)]); });
    s.bands.clear();
    if (s.damaged.load()) {
        // The picture may be partly overwritten by now, so partial frames are refused until a full
        // one resets both images.
        s.has_previous = false;
        error = "a damaged screen frame";
        return false;
    }
    return true;
}

}  // namespace ovex::vistarune
