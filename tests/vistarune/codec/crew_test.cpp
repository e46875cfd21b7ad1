#include "vistarune/codec/crew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace ovex::vistarune;

TEST(Crew, DefaultSizeFollowsProcessors) {
    const std::pair<uint32_t, unsigned> cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {9, 4}, {16, 8}, {64, 8}};
    for (auto [cpus, size] : cases) EXPECT_EQ(Crew::default_size(cpus), size) << cpus;
}

TEST(Crew, RunsEveryIndexOnceWhateverTheSize) {
    for (unsigned n : {1u, 2u, 4u, 0u}) {
        Crew crew(n);
        for (int count : {0, 1, 2, 7, 100}) {
            std::vector<std::atomic<int>> hits(size_t(count) + 1);
            crew.run(count, [&](int i) { hits[size_t(i)].fetch_add(1); });
            for (int i = 0; i < count; ++i) EXPECT_EQ(hits[size_t(i)].load(), 1) << n << " " << count;
            EXPECT_EQ(hits[size_t(count)].load(), 0);
        }
    }
}

TEST(Crew, SmallJobsStayOnTheCaller) {
    Crew crew(4);
    std::thread::id caller = std::this_thread::get_id(), ran;
    crew.run(1, [&](int) { ran = std::this_thread::get_id(); });
    EXPECT_EQ(ran, caller);
}

TEST(Crew, ManyJobsInARowAndPromptShutdown) {
    // Back-to-back jobs catch a worker that misses a generation or a
    // pending count that never reaches zero; destruction must not hang.
    for (int round = 0; round < 20; ++round) {
        Crew crew(4);
        std::atomic<long> sum{0};
        for (int job = 0; job < 200; ++job) crew.run(16, [&](int i) { sum += i; });
        EXPECT_EQ(sum.load(), 200L * 120);
    }
}
