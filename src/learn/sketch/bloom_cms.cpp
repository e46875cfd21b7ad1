/*
 * Remembers string keys in fixed memory by hashing them to bits (has this key been added?) and to
 * counters (about how often?). Adding and asking go through the same position functions, and must,
 * or a stored key would be missed. The creating builtins hand the script an integer; each later
 * call looks the model up by it, checks the key and works under that model's own lock. Colliding
 * keys share bits and counters, so a filter can claim a key it never saw and a sketch can count
 * too high.
 */
#include "learn/sketch/bloom_cms.h"

#include <algorithm>
#include <memory>
#include <string>

#include "core/lang/builtin_args.h"
#include "learn/sketch/sketch_builtins.h"
#include "learn/sketch/sketch_common.h"

namespace ovex::userland::velth {

uint64_t keyed_hash(std::string_view text, uint64_t seed) {
    uint64_t h = mix64(seed) ^ 0x14650FB0739D0383ULL;
    // Reading through unsigned char keeps a byte of 0x80 or more from being sign-extended into the
    // upper bits of the hash.
    for (unsigned char c : text) h = (h ^ c) * 0x100000001B3ULL;
    return mix64(h);
}

// Two hashes stand in for as many as 32: position i is h1 + i * h2, wrapped at 64 bits and then
// reduced. With h1 = 10, h2 = 7 and 64 bits, three hashes give 10, 17 and 24. The odd step cannot
// be zero, so the positions do not all collapse onto one. `bits` must not be 0.
std::vector<uint64_t> bloom_positions(std::string_view key, uint64_t bits, int32_t hashes) {
    uint64_t h1 = keyed_hash(key, 1), h2 = keyed_hash(key, 2) | 1;
    std::vector<uint64_t> out(size_t(std::max(hashes, 0)));
    for (size_t i = 0; i < out.size(); ++i) out[i] = (h1 + uint64_t(i) * h2) % bits;
    return out;
}

// Each row hashes with its own seed, so two keys that share a column in one row will usually part
// in another.
uint64_t cms_column(std::string_view key, uint64_t row, uint64_t width) {
    return keyed_hash(key, 100 + row) % width;
}

namespace {

ModelTable<Bloom>& bloom_table() {
    static ModelTable<Bloom> t;
    return t;
}
ModelTable<Cms>& cms_table() {
    static ModelTable<Cms> t;
    return t;
}

// The builtins read args[1] as a string without a check of their own, relying on this one.
std::shared_ptr<Bloom> bloom_key_args(std::vector<Value>& args, std::string& err, const char* name) {
    auto f = find_model(bloom_table(), args[0]);
    if (!f) {
        err = std::string(name) + "(): not a filter from bloom_new";
        return nullptr;
    }
    if (!want_string_arg(args[1], err, name)) return nullptr;
    return f;
}

std::shared_ptr<Cms> cms_key_args(std::vector<Value>& args, std::string& err, const char* name) {
    auto s = find_model(cms_table(), args[0]);
    if (!s) {
        err = std::string(name) + "(): not a sketch from cms_new";
        return nullptr;
    }
    if (!want_string_arg(args[1], err, name)) return nullptr;
    return s;
}

// The smallest of the key's counters, after adding `amount` to each.
uint64_t cms_walk(Cms& s, const std::string& key, uint64_t amount) {
    // Starts at the maximum so the first row replaces it; this needs a depth of at least 1, which
    // cms_new enforces.
    uint64_t least = UINT64_MAX;
    for (uint64_t r = 0; r < s.depth; ++r) {
        uint64_t& c = s.counters[size_t(r * s.width + cms_column(key, r, s.width))];
        // An amount of 0 turns the walk into a plain lookup, which is how cms_count uses it.
        c += amount;
        least = std::min(least, c);
    }
    return least;
}

}  // namespace

Value bi_bloom_new(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_number_arg(args[0], err, "bloom_new") || !want_number_arg(args[1], err, "bloom_new")) return make_nil();
    int64_t bits = whole_number(args[0]), hashes = whole_number(args[1]);
    if (bits < 64 || bits > (int64_t(1) << 36) || hashes < 1 || hashes > 32) {
        err = "bloom_new(): 64 bits to 2^36, 1 to 32 hashes";
        return make_nil();
    }
    auto f = std::make_shared<Bloom>();
    f->bits = uint64_t(bits);
    f->hashes = int32_t(hashes);
    // Rounds up to whole words: 64 bits take one word, 65 take two.
    f->words.assign(size_t((f->bits + 63) / 64), 0);
    return make_int(register_model(bloom_table(), std::move(f)));
}

Value bi_bloom_add(Vm&, std::vector<Value>& args, std::string& err) {
    auto f = bloom_key_args(args, err, "bloom_add");
    if (!f) return make_nil();
    // The width and hash count are fixed at creation, so the hashing can stay outside the lock.
    auto pos = bloom_positions(args[1].as_string(), f->bits, f->hashes);
    std::lock_guard<std::mutex> g(f->lock);
    // Stays true only if every bit was already set, so the result tells whether the key seemed
    // present before this call.
    bool seen = true;
    for (uint64_t b : pos) {
        uint64_t& w = f->words[size_t(b / 64)];
        uint64_t bit = uint64_t(1) << (b % 64);
        if (!(w & bit)) seen = false;
        w |= bit;
    }
    return make_bool(seen);
}

Value bi_bloom_has(Vm&, std::vector<Value>& args, std::string& err) {
    auto f = bloom_key_args(args, err, "bloom_has");
    if (!f) return make_nil();
    auto pos = bloom_positions(args[1].as_string(), f->bits, f->hashes);
    // A single clear bit proves the key was not added; all bits set means only that it probably
    // was.
    std::lock_guard<std::mutex> g(f->lock);
    for (uint64_t b : pos)
        if (!(f->words[size_t(b / 64)] & (uint64_t(1) << (b % 64)))) return make_bool(false);
    return make_bool(true);
}

Value bi_cms_new(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_number_arg(args[0], err, "cms_new") || !want_number_arg(args[1], err, "cms_new")) return make_nil();
    int64_t width = whole_number(args[0]), depth = whole_number(args[1]);
    // The lower bounds matter to cms_walk: a width of 0 would divide by zero.
    if (width < 1 || width > (int64_t(1) << 30) || depth < 1 || depth > 16) {
        err = "cms_new(): width 1 to 2^30, depth 1 to 16";
        return make_nil();
    }
    auto s = std::make_shared<Cms>();
    s->width = uint64_t(width);
    s->depth = uint64_t(depth);
    s->counters.assign(size_t(s->width * s->depth), 0);
    return make_int(register_model(cms_table(), std::move(s)));
}

Value bi_cms_add(Vm&, std::vector<Value>& args, std::string& err) {
    auto s = cms_key_args(args, err, "cms_add");
    if (!s) return make_nil();
    int64_t amount = 1;
    // A negative amount counts as 0, so counters are not lowered, and the call then just returns
    // the present estimate.
    if (args.size() > 2 && args[2].is_number()) amount = std::max<int64_t>(whole_number(args[2]), 0);
    std::lock_guard<std::mutex> g(s->lock);
    return make_int(int64_t(cms_walk(*s, args[1].as_string(), uint64_t(amount))));
}

Value bi_cms_count(Vm&, std::vector<Value>& args, std::string& err) {
    auto s = cms_key_args(args, err, "cms_count");
    if (!s) return make_nil();
    // The lock is needed even for a lookup, since cms_walk writes each counter back.
    std::lock_guard<std::mutex> g(s->lock);
    return make_int(int64_t(cms_walk(*s, args[1].as_string(), 0)));
}

}  // namespace ovex::userland::velth
