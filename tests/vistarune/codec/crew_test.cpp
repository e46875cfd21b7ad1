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

TEST(Crew, WorkersThatNeverStartAreNotWaitedFor) {
    // Every other worker is refused: the pool runs with the rest, and a pool
    // whose workers all failed runs everything on the caller.
    static std::atomic<int> calls{0};
    calls = 0;
    Crew::Starter every_other = [](std::function<void()> body) {
        return calls.fetch_add(1) % 2 == 0 ? ovex::hal::Thread() : ovex::hal::Thread(std::move(body));
    };
    Crew half(5, every_other);
    EXPECT_EQ(half.size(), 3u);
    Crew none(4, [](std::function<void()>) { return ovex::hal::Thread(); });
    EXPECT_EQ(none.size(), 1u);
    for (Crew* crew : {&half, &none}) {
        std::atomic<int> sum{0};
        for (int job = 0; job < 50; ++job) crew->run(10, [&](int i) { sum += i; });
        EXPECT_EQ(sum.load(), 50 * 45);
    }
}
