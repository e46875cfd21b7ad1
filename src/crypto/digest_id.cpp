/*
 * Runs a hash chosen at run time by its id and builds HMAC on top of it. AnyDigest carries both
 * hash states but initialises, feeds and finishes only the one its id selects; digest_by_id() uses
 * one such object and hmac_by_id() two.
 */
#include "crypto/digest_id.h"

#include "crypto/sha256.h"
#include "crypto/sha512.h"

namespace ovex::crypto {
namespace {

// One streaming digest over the named function.
struct AnyDigest {
    DigestId id;
    Sha256 s256;
    Sha512 s512;

    explicit AnyDigest(DigestId d) : id(d) {
        if (id == kSha256) {
            s256.init();
        } else {
            // Decided before init() runs; an id that is neither kSha256 nor kSha384 clears the
            // flag, in step with digest_length(), which gives 64 for it.
            s512.is384 = id == kSha384 ? 1 : 0;
            s512.init();
        }
    }
    void update(std::span<const std::uint8_t> d) {
        if (id == kSha256)
            s256.update(d);
        else
            s512.update(d);
    }
    std::vector<std::uint8_t> final() {
        std::uint8_t out[64];
        if (id == kSha256)
            s256.final(out);
        else
            s512.final(out);
        return std::vector<std::uint8_t>(out, out + digest_length(id));
    }
};

}  // namespace

std::size_t digest_length(DigestId id) {
    if (id == kSha256) return 32;
    if (id == kSha384) return 48;
    return 64;
}

std::vector<std::uint8_t> digest_by_id(DigestId id, std::span<const std::uint8_t> data) {
    AnyDigest d(id);
    d.update(data);
    return d.final();
}

std::vector<std::uint8_t> hmac_by_id(DigestId id, std::span<const std::uint8_t> key,
                                     std::span<const std::uint8_t> message) {
    const std::size_t block = id == kSha256 ? 64 : 128;
    std::vector<std::uint8_t> k(block, 0);
    // A key longer than the block is replaced by its digest, then zero-padded: 100 key bytes
    // become 32 plus 32 zeros under SHA-256, but are copied whole into SHA-512's 128-byte block.
    if (key.size() > block) {
        const auto h = digest_by_id(id, key);
        std::copy(h.begin(), h.end(), k.begin());
    } else {
        std::copy(key.begin(), key.end(), k.begin());
    }
    std::vector<std::uint8_t> pad(block);
    for (std::size_t i = 0; i < block; ++i) pad[i] = k[i] ^ 0x36;
    AnyDigest inner(id);
    inner.update(pad);
    inner.update(message);
    const auto ih = inner.final();
    // Rebuilt from k, not from pad, which still holds the inner mask.
    for (std::size_t i = 0; i < block; ++i) pad[i] = k[i] ^ 0x5c;
    AnyDigest outer(id);
    outer.update(pad);
    outer.update(ih);
    return outer.final();
}

}  // namespace ovex::crypto
