// The memory pool against a card of numbers: slabs are address ranges that
// are never touched, so 1 GiB slabs cost nothing here.
#include <gtest/gtest.h>

#include <vector>

#include "tensor/gpu/gpu_context.h"

namespace {

using namespace ovex::userland::velth;

// The card: allocations are handed out at rising addresses, with a gap
// unless `touching` is set; sizes above `largest` and totals above `limit`
// are refused.
struct Card {
    // Checks how the pool cuts slabs into blocks, merges and reuses them, and returns slabs to the
    // driver, by comparing its counters and maps with the calls a pretend card receives. The
    // card's state is static and shared by all the tests, so it is reset before a pool starts on
    // it. Tests then set the card's limits, take buffers and drop them; dropping a buffer is what
    // gives its block back.
    static inline uint64_t next = uint64_t{1} << 40;
    static inline uint64_t used = 0;
    static inline uint64_t limit = ~uint64_t{0};
    static inline uint64_t largest = ~uint64_t{0};
    static inline bool touching = false;
    static inline bool info = true;
    static inline std::vector<uint64_t> asked, freed;
    static inline std::map<uint64_t, uint64_t> sizes;

    static void reset() {
        next = uint64_t{1} << 40;
        used = 0;
        limit = largest = ~uint64_t{0};
        touching = false;
        info = true;
        asked.clear();
        freed.clear();
        sizes.clear();
    }
    static bool alloc(uint64_t bytes, uint64_t& address, std::string& err) {
        // Recorded before the refusal check, so tests also see the sizes that were tried in vain.
        asked.push_back(bytes);
        if (bytes > largest || used + bytes > limit) {
            err = "out of memory";
            return false;
        }
        address = next;
        // The 4 GiB gap keeps separate slabs from being neighbours by address, unless a test wants
        // them to touch.
        next += bytes + (touching ? 0 : uint64_t{1} << 32);
        used += bytes;
        sizes[address] = bytes;
        return true;
    }
    static void free(uint64_t address) {
        freed.push_back(address);
        // The caller passes just an address, so the size comes from the entry alloc made.
        // Addresses only rise between resets, so an entry is not overwritten by a later slab.
        used -= sizes[address];
    }
    static bool ok(std::string&) { return true; }
    static bool mem_info(uint64_t& f, uint64_t& t) {
        if (!info) return false;
        t = limit;
        f = limit - used;
        return true;
    }
};

const GpuBackend card_backend = {
    "card", nullptr, Card::ok, Card::alloc, Card::free, nullptr, nullptr, nullptr, nullptr, Card::ok, nullptr,
    Card::mem_info};

class Pool : public ::testing::Test {
protected:
    void SetUp() override {
        Card::reset();
        pool.start_with(&card_backend, "a card of numbers");
    }
    std::shared_ptr<GpuBuffer> take(uint64_t bytes) {
        std::string err;
        auto b = pool.alloc(bytes, err);
        EXPECT_TRUE(b) << err;
        return b;
    }
    size_t free_blocks() const { return pool.free_by_size.size(); }
    // Buffers are locals of the test bodies, so they are released while this pool still exists.
    GpuContext pool;
};

constexpr uint64_t GiB = uint64_t{1} << 30, MiB = uint64_t{1} << 20;

TEST_F(Pool, RequestsRoundToWholeBlocks) {
    // Sizes round up to multiples of 512, and a request for 0 bytes still takes one block.
    struct Case {
        uint64_t asked, taken;
    } cases[] = {{0, 512}, {4, 512}, {512, 512}, {513, 1024}, {MiB + 1, MiB + 512}};
    for (const auto& c : cases) EXPECT_EQ(take(c.asked)->bytes, c.taken) << c.asked;
}

TEST_F(Pool, FirstTakeCutsOneLargeSlab) {
    auto b = take(512);
    EXPECT_EQ(pool.slabs.size(), 1u);
    EXPECT_EQ(pool.live_bytes, 512u);
    EXPECT_EQ(pool.cached_bytes, GiB - 512);
    EXPECT_EQ(pool.driver_allocs, 1u);
    EXPECT_EQ(b->address, pool.slabs.begin()->first);
}

TEST_F(Pool, NeighboursMergeInEitherReleaseOrder) {
    for (bool small_first : {true, false}) {
        auto a = take(512);
        auto b = take(1024);
        ASSERT_EQ(b->address, a->address + 512);
        EXPECT_EQ(free_blocks(), 1u);
        // Released first, a stays apart from the slab's free rest because b lies between them,
        // giving two free blocks. Released first, b borders that rest and merges at once, giving
        // one.
        if (small_first) a.reset(); else b.reset();
        EXPECT_EQ(free_blocks(), small_first ? 2u : 1u) << small_first;
        if (small_first) b.reset(); else a.reset();
        ASSERT_EQ(pool.blocks.size(), 1u) << small_first;
        EXPECT_EQ(pool.blocks.begin()->second.size, GiB);
        EXPECT_EQ(free_blocks(), 1u);
        EXPECT_EQ(pool.live_bytes, 0u);
        EXPECT_EQ(pool.cached_bytes, GiB);
    }
    // The second round reuses the merged slab, and the peak stays at 512 + 1024 bytes.
    EXPECT_EQ(pool.driver_allocs, 1u);
    EXPECT_EQ(pool.peak_bytes, 1536u);
}

TEST_F(Pool, MiddleBlockMergesBothWays) {
    auto a = take(512), b = take(512), c = take(512), d = take(512);
    a.reset();
    c.reset();
    EXPECT_EQ(free_blocks(), 3u);  // a, c, and the slab's rest after d
    b.reset();
    EXPECT_EQ(free_blocks(), 2u);
    // a, b and c are now one block of 3 * 512 bytes; d still separates it from the slab's rest.
    EXPECT_EQ(pool.blocks.begin()->second.size, 1536u);
    d.reset();
    EXPECT_EQ(pool.blocks.size(), 1u);
}

TEST_F(Pool, EqualSizesTakenInTheOrderFreed) {
    auto a = take(512), b = take(512), c = take(512), d = take(512), e = take(512);
    uint64_t bd = b->address, dd = d->address;
    // Live neighbours on both sides keep d and b from merging, so two free blocks of equal size
    // remain and only the order of release decides which goes first.
    d.reset();
    b.reset();
    EXPECT_EQ(take(512)->address, dd);
    // The block just taken went straight back and queues behind b's.
    EXPECT_EQ(take(512)->address, bd);
}

TEST_F(Pool, SmallerSlabsWhenLargeOnesAreRefusedAndNoMergeAcrossSlabs) {
    Card::largest = 2 * MiB;
    Card::touching = true;
    auto a = take(2 * MiB);
    auto b = take(2 * MiB);
    // Each new slab starts again from the largest size: 1 GiB and 256 MiB are refused, then 2 MiB
    // fits.
    EXPECT_EQ(Card::asked, (std::vector<uint64_t>{GiB, 256 * MiB, 2 * MiB, GiB, 256 * MiB, 2 * MiB}));
    ASSERT_EQ(b->address, a->address + 2 * MiB);  // the slabs touch
    a.reset();
    b.reset();
    // Blocks merge only within a slab, even when addresses adjoin, since the driver takes back
    // whole slabs.
    EXPECT_EQ(pool.blocks.size(), 2u);
    EXPECT_EQ(free_blocks(), 2u);
    // Free slabs go back only when a take fails.
    EXPECT_TRUE(Card::freed.empty());
    pool.trim();
    EXPECT_EQ(Card::freed.size(), 2u);
    EXPECT_EQ(pool.driver_frees, 2u);
    EXPECT_TRUE(pool.slabs.empty());
    EXPECT_EQ(pool.cached_bytes, 0u);
}

TEST_F(Pool, TrimAfterAFailedTakeMakesRoom) {
    Card::limit = 4 * MiB;
    auto a = take(MiB);
    a.reset();
    // With the 2 MiB slab still held, 2 + 4 MiB would pass the card's 4 MiB limit; once it is
    // trimmed, the second attempt fits.
    auto b = take(3 * MiB);  // the 2 MiB slab must go before a 4 MiB one fits
    EXPECT_EQ(pool.driver_frees, 1u);
    EXPECT_EQ(pool.slabs.size(), 1u);
    EXPECT_EQ(pool.slabs.begin()->second, 4 * MiB);
}

TEST_F(Pool, OutOfMemoryTextWordForWord) {
    for (bool info : {true, false}) {
        Card::reset();
        // A fresh context each round starts its counters, such as the peak, from zero.
        GpuContext p;
        p.start_with(&card_backend, "");
        Card::limit = 4 * MiB;
        Card::info = info;
        std::string err;
        auto a = p.alloc(MiB, err);
        ASSERT_TRUE(a);
        // The first take holds 1 MiB of a 2 MiB slab, so that slab cannot be trimmed, and the card
        // has 4 - 2 = 2 MiB left, too little for a 4 MiB slab.
        auto b = p.alloc(3 * MiB, err);
        EXPECT_FALSE(b);
        std::string card = info ? ", the card has 2 MB of 4 MB free" : "";
        EXPECT_EQ(err, "the GPU is out of memory for 3 MB (3145728 bytes): tensors in use hold 1 MB, 1 MB more is "
                       "free between them (the largest free piece 1 MB)" + card + "; the most in use at once 1 MB");
        // The failed take must leave the live slab and its count as they were.
        EXPECT_EQ(p.slabs.size(), 1u);
        EXPECT_EQ(p.live_bytes, MiB);
    }
}

TEST(PoolText, WholeMegabytesRoundedToNearest) {
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {{0, "0 MB"}, {524287, "0 MB"}, {524288, "1 MB"}, {1572863, "1 MB"}, {1572864, "2 MB"}};
    for (const auto& c : cases) EXPECT_EQ(mb_text(c.bytes), c.text) << c.bytes;
}

}  // namespace
