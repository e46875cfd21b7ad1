// Giving object memory back: slabs whose every block is free go, slabs that
// still hold a live block give back the pages between and keep the block
// intact, and the allocator goes on serving afterwards.
#include <gtest/gtest.h>

#include <cstring>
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
