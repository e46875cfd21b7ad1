// The tensor pool: every piece exactly once, nested and concurrent jobs
// complete without deadlock.
#include <atomic>
#include <thread>

#include "tensor_call.h"

using namespace tensor_test;

TEST(TensorPool, PiecesFollowTheThresholdAndTheItemCount) {
    EXPECT_EQ(pool_pieces(1000, 10, 100), 1u);
    size_t lanes = tensor_pool().worker_count() + 1;
    EXPECT_LE(lanes, 16u);
    EXPECT_EQ(pool_pieces(1000, 100, 100), std::min<uint64_t>(lanes, 16));
    EXPECT_EQ(pool_pieces(1, 100, 100), 1u) << "never more pieces than items";
    set_tensor_pool_lanes_for_test(1);
    EXPECT_EQ(pool_pieces(1000, 100, 100), 1u);
    set_tensor_pool_lanes_for_test(0);
}

TEST(TensorPool, EveryElementOnceEvenWhenPiecesAreEmpty) {
    // 17 elements cut into up to 16 pieces leaves some empty.
    for (uint64_t count : {uint64_t(17), uint64_t(1), uint64_t(1000003)}) {
        std::vector<std::atomic<int>> hits(count);
        parallel_elements(count, [&](uint64_t b, uint64_t e) {
            for (uint64_t i = b; i < e; ++i) hits[i].fetch_add(1);
        }, uint64_t{1} << 22);
        for (uint64_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << count << " at " << i;
    }
}

TEST(TensorPool, NestedAndConcurrentJobsFinish) {
    std::atomic<int> inner{0};
    tensor_pool().run(4, [&](unsigned) {
        // A job from inside a piece runs its pieces on this thread.
        tensor_pool().run(3, [&](unsigned) { inner.fetch_add(1); });
    });
    EXPECT_EQ(inner.load(), 12);

    std::atomic<int> total{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int k = 0; k < 200; ++k) tensor_pool().run(8, [&](unsigned) { total.fetch_add(1); });
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(total.load(), 4 * 200 * 8);
}
