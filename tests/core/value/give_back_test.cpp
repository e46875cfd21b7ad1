// Giving object memory back: slabs whose every block is free go, slabs that
// still hold a live block give back the pages between and keep the block
// intact, and the allocator goes on serving afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/value/give_back.h"
#include "core/vm/vm.h"

using namespace ovex::userland::velth;

namespace {


constexpr size_t kBlocks = 200000;
constexpr size_t kSize = 64;  // 80 bytes with its header

// On a thread of its own, as a served program runs: it allocates, keeps
// every `keep_every`-th block (0: none), frees the rest and ends.
std::vector<void*> run_and_end(size_t keep_every) {
    std::vector<void*> kept;
    std::thread t([&] {
        std::vector<void*> all(kBlocks);
        for (size_t i = 0; i < kBlocks; ++i) {
            all[i] = counted_alloc(kSize);
            std::memset(all[i], static_cast<int>(i & 0x7f), kSize);
        }
        for (size_t i = 0; i < kBlocks; ++i) {
            if (keep_every && i % keep_every == 0)
                kept.push_back(all[i]);
            else
                counted_free(all[i]);
        }
    });
    t.join();
    return kept;
}

}  // namespace

TEST(GiveBack, FreeSlabsGoAndLiveBlocksKeepTheirs) {
    if (!object_blocks_pooled()) GTEST_SKIP() << "no block pool in this build";
    give_back_free_memory();  // what earlier tests left

    run_and_end(0);
    const size_t all_free = give_back_free_memory();
    // Nearly all of the ~16 MB: only the slab this thread is carving stays.
    EXPECT_GE(all_free, kBlocks * (kSize + 16) * 9 / 10);

    // One live block in every slab (a slab holds 819 such blocks): no slab
    // can go, but the pages between the live blocks do, and the live blocks
    // stay as they were.
    const std::vector<void*> kept = run_and_end(500);
    const size_t pages = give_back_free_memory();
    EXPECT_GE(pages, kBlocks * (kSize + 16) / 2);
    EXPECT_LT(pages, kBlocks * (kSize + 16));
    for (size_t k = 0; k < kept.size(); ++k) {
        const auto* b = static_cast<const unsigned char*>(kept[k]);
        const auto want = static_cast<unsigned char>((k * 500) & 0x7f);
        for (size_t i = 0; i < kSize; ++i) ASSERT_EQ(b[i], want) << "kept block " << k << " changed";
    }
    // Once the live blocks go too, the slabs go whole.
    for (void* p : kept) counted_free(p);
    EXPECT_GE(give_back_free_memory(), kBlocks * (kSize + 16) * 9 / 10);

    // The allocator serves from what is left, and gives it back again.
    run_and_end(0);
    EXPECT_GE(give_back_free_memory(), kBlocks * (kSize + 16) * 9 / 10);
}

namespace {

// Blocks of every class, as a program copy makes them: mostly small, some
// medium (a vector's buffer), a few on pages of their own (a canvas).
size_t group_size(size_t i) {
    if (i % 997 == 0) return 40000 + i % 5000;
    if (i % 11 == 0) return 257 + (i * 131) % 16128;
    return 16 + (i * 37) % 241;
}

}  // namespace

// A group's blocks come from its own slabs, whichever thread frees them;
// its end gives back every slab at once, except those holding a block that
// outlived it, which stay intact and go with their last block.
TEST(GiveBack, AGroupsSlabsGoWithIt) {
    if (!object_blocks_pooled()) GTEST_SKIP() << "no block pool in this build";
    const size_t before = slab_group_bytes();
    constexpr size_t kMany = 50000;
    std::vector<void*> blocks(kMany);
    std::vector<void*> kept;
    {
        SlabGroup group;
        {
            SlabGroupScope in(group);
            for (size_t i = 0; i < kMany; ++i) {
                blocks[i] = counted_alloc(group_size(i));
                std::memset(blocks[i], static_cast<int>(i & 0x7f), group_size(i));
            }
        }
        const size_t held = slab_group_bytes() - before;
        EXPECT_GE(held, kMany * 16);
        // Outside the scope the thread's own lists serve again.
        void* outside = counted_alloc(40);
        EXPECT_EQ(slab_group_bytes() - before, held);
        // Freed on another thread, as a session's machine is; what is freed
        // serves the group again instead of growing it.
        std::thread([&] {
            for (size_t i = 0; i < kMany; ++i) {
                if (i % 400 == 0)
                    kept.push_back(blocks[i]);
                else
                    counted_free(blocks[i]);
            }
        }).join();
        {
            SlabGroupScope in(group);
            for (size_t i = 0; i < kMany / 2; ++i) blocks[i] = counted_alloc(group_size(i + 1));
            for (size_t i = 0; i < kMany / 2; ++i) counted_free(blocks[i]);
            // A block from outside freed inside goes back to the thread.
            counted_free(outside);
        }
        EXPECT_EQ(slab_group_bytes() - before, held);
    }
    // Only the slabs under the kept blocks stay, and those blocks are intact.
    const size_t staying = slab_group_bytes() - before;
    EXPECT_GT(staying, 0u);
    EXPECT_LE(staying, kept.size() * 64 * 1024);
    for (size_t k = 0; k < kept.size(); ++k) {
        const size_t i = k * 400;
        const auto* b = static_cast<const unsigned char*>(kept[k]);
        for (size_t j = 0; j < group_size(i); ++j)
            ASSERT_EQ(b[j], static_cast<unsigned char>(i & 0x7f)) << "kept block " << k << " changed";
    }
    for (void* p : kept) counted_free(p);
    EXPECT_EQ(slab_group_bytes(), before);
}

// Scopes nest: an inner group's blocks are its own, and the outer group is
// current again after it; ending one group leaves the other's blocks alone.
TEST(GiveBack, GroupScopesNest) {
    if (!object_blocks_pooled()) GTEST_SKIP() << "no block pool in this build";
    const size_t before = slab_group_bytes();
    auto outer = std::make_unique<SlabGroup>();
    std::vector<void*> outer_blocks;
    outer_blocks.reserve(1001);  // its buffer is no block of the group
    {
        SlabGroupScope a(*outer);
        outer_blocks.push_back(counted_alloc(24));
        {
            SlabGroup inner;
            {
                SlabGroupScope b(inner);
                for (int i = 0; i < 5000; ++i) counted_free(counted_alloc(100));
            }
            EXPECT_EQ(slab_group_bytes() - before, 2 * 64 * 1024u);
        }
        EXPECT_EQ(slab_group_bytes() - before, 64 * 1024u) << "the inner group went whole";
        for (int i = 0; i < 1000; ++i) outer_blocks.push_back(counted_alloc(200));
    }
    std::memset(outer_blocks[0], 7, 24);
    EXPECT_GT(slab_group_bytes() - before, 64 * 1024u);
    for (void* p : outer_blocks) counted_free(p);
    outer.reset();
    EXPECT_EQ(slab_group_bytes(), before);
}
