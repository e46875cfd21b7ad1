// The chunk pool: every index exactly once whatever the thread count,
// small loops stay inline, failures leave the pool sound, nested loops
// keep their thread's worker index.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/parallel/chunk_pool.h"

namespace ovex::userland::velth {
namespace {

// Pools are never destroyed (their threads run on), so each is made once.
ChunkPool& pool_of(uint64_t workers) {
    static std::mutex lock;
    static auto* pools = new std::vector<std::pair<uint64_t, ChunkPool*>>();
    std::lock_guard<std::mutex> hold(lock);
    for (auto& [n, p] : *pools) {
        if (n == workers) return *p;
    }
    pools->emplace_back(workers, new ChunkPool(workers));
    return *pools->back().second;
}

TEST(ChunkWorkerCount, FromHardwareThreadsAndVelthThreads) {
    struct Row {
        uint64_t hw;
        const char* env;
        uint64_t workers;
    } rows[] = {
        {32, nullptr, 15}, {32, "4", 3},   {16, nullptr, 15}, {8, "1", 0},     {8, "0", 7},
        {8, "abc", 7},     {8, "-3", 7},   {8, " +2x", 1},    {8, "100", 7},   {0, nullptr, 0},
        {0, "6", 5},       {1, nullptr, 0}, {2, nullptr, 1},  {64, "16", 15},  {64, "17", 15},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(chunk_worker_count_for(r.hw, r.env), r.workers)
            << "hw " << r.hw << " env " << (r.env ? r.env : "(unset)");
    }
}

// VELTH_THREADS = 1, 2, 4 and 16 give 0, 1, 3 and 15 workers.
class ChunkLoops : public ::testing::TestWithParam<uint64_t> {};

TEST_P(ChunkLoops, RandomLoopsVisitEveryIndexOnce) {
    const uint64_t threads = GetParam();
    ChunkPool& pool = pool_of(chunk_worker_count_for(64, std::to_string(threads).c_str()));
    std::mt19937_64 rng(1234 + threads);
    for (int round = 0; round < 60; ++round) {
        const uint64_t total = rng() % 5000;
        const uint64_t chunk = rng() % 70;
        const uint64_t work = round % 3 == 0 ? rng() % 20000 : 16384 + rng() % 100000;
        std::vector<std::atomic<uint32_t>> seen(total);
        std::atomic<uint64_t> bad_range{0};
        std::atomic<uint64_t> calls{0};
        velth_for_chunks_on(&pool, total, chunk, work, [&](uint64_t b, uint64_t e, uint64_t w) {
            calls.fetch_add(1);
            if (b >= e || e > total || w > pool.configured_workers()) bad_range.fetch_add(1);
            for (uint64_t i = b; i < e && i < total; ++i) seen[i].fetch_add(1);
        });
        EXPECT_EQ(bad_range.load(), 0u);
        uint64_t wrong = 0;
        for (auto& s : seen) wrong += s.load() != 1;
        EXPECT_EQ(wrong, 0u) << "total " << total << " chunk " << chunk << " work " << work;
        if (total == 0) {
            EXPECT_EQ(calls.load(), 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(VelthThreads, ChunkLoops, ::testing::Values(1, 2, 4, 16));

TEST(ChunkPool, SmallLoopsRunInlineAndStartNoThread) {
    ChunkPool pool(3);  // never started below, so it may live on the stack
    const auto me = std::this_thread::get_id();
    struct Call {
        uint64_t b, e, w;
        std::thread::id id;
    };
    std::vector<Call> calls;
    auto record = [&](uint64_t b, uint64_t e, uint64_t w) { calls.push_back({b, e, w, std::this_thread::get_id()}); };

    velth_for_chunks_on(&pool, 1000, 10, min_parallel_work - 1, record);
    EXPECT_EQ(calls.size(), 100u);
    for (const Call& c : calls) {
        EXPECT_EQ(c.w, 0u);
        EXPECT_EQ(c.id, me);
    }
    calls.clear();
    velth_for_chunks_on(&pool, 10, 16, 1u << 30, record);  // one chunk: inline whatever the work
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].b, 0u);
    EXPECT_EQ(calls[0].e, 10u);
    calls.clear();
    velth_for_chunks_on(&pool, 500, 0, 100, record);  // chunk 0 inline: one call over everything
    velth_for_chunks_on(&pool, 500, 1, 100, record);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].e, 500u);
    calls.clear();
    velth_for_chunks_on(&pool, 0, 1, 1u << 30, record);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(pool.started());

    ChunkPool& none = pool_of(0);
    velth_for_chunks_on(&none, 1000, 1, 1u << 30, record);
    EXPECT_FALSE(none.started());
    EXPECT_EQ(calls.size(), 1u);
}

TEST(ChunkPool, AtTheThresholdThePoolStarts) {
    ChunkPool& pool = pool_of(2);
    std::atomic<uint64_t> n{0};
    velth_for_chunks_on(&pool, 64, 1, min_parallel_work, [&](uint64_t b, uint64_t e, uint64_t) { n += e - b; });
    EXPECT_EQ(n.load(), 64u);
    EXPECT_TRUE(pool.started());
}

TEST(ChunkPool, AThrowingChunkLeavesThePoolSound) {
    ChunkPool& pool = pool_of(3);
    for (int on_worker = 0; on_worker < 2; ++on_worker) {
        std::atomic<uint64_t> ran{0};
        std::atomic<bool> thrown{false};
        bool caught = false;
        try {
            velth_for_chunks_on(&pool, 256, 1, 1u << 20, [&](uint64_t, uint64_t, uint64_t w) {
                ran.fetch_add(1);
                // The first chunk to start (on a worker, in the second
                // round) fails at once; the others take a millisecond each,
                // so plenty are left when the failure is seen. Sleeps shorter
                // than that return at once on some systems.
                if ((!on_worker || w != 0) && !thrown.exchange(true))
                    throw std::runtime_error("chunk failed");
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        } catch (const std::runtime_error& e) {
            caught = std::string(e.what()) == "chunk failed";
        }
        EXPECT_TRUE(caught) << "on_worker " << on_worker;
        EXPECT_LT(ran.load(), 256u) << "on_worker " << on_worker;
    }
    // The failed jobs are gone from the pool: later loops run complete on
    // every worker, which would touch a dead job otherwise.
    for (int i = 0; i < 20; ++i) {
        std::vector<std::atomic<uint32_t>> seen(4096);
        velth_for_chunks_on(&pool, 4096, 8, 1u << 20, [&](uint64_t b, uint64_t e, uint64_t) {
            for (uint64_t k = b; k < e; ++k) seen[k].fetch_add(1);
        });
        for (auto& s : seen) ASSERT_EQ(s.load(), 1u);
    }
}

TEST(ChunkPool, NestedLoopsKeepTheirThreadsWorkerIndex) {
    ChunkPool& pool = pool_of(3);
    std::atomic<uint64_t> mismatched{0}, inner_total{0};
    std::atomic<bool> worker_took_part{false};
    velth_for_chunks_on(&pool, 64, 1, 1u << 20, [&](uint64_t, uint64_t, uint64_t outer) {
        const auto me = std::this_thread::get_id();
        velth_for_chunks_on(&pool, 100, 10, 1u << 20, [&](uint64_t b, uint64_t e, uint64_t inner) {
            if (inner != outer || std::this_thread::get_id() != me) mismatched.fetch_add(1);
            inner_total.fetch_add(e - b);
        });
        if (outer != 0) {
            worker_took_part = true;
            return;
        }
        // The caller holds on to its chunk until a worker has run one, so
        // the nested loops surely run on workers too.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!worker_took_part && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_EQ(mismatched.load(), 0u);
    EXPECT_EQ(inner_total.load(), 6400u);
    EXPECT_TRUE(worker_took_part.load());
}

TEST(ChunkPool, SeveralCallersShareOnePool) {
    ChunkPool& pool = pool_of(3);
    std::vector<std::thread> callers;
    std::atomic<uint64_t> sum{0};
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                velth_for_chunks_on(&pool, 1000, 7, 1u << 20, [&](uint64_t b, uint64_t e, uint64_t) {
                    sum.fetch_add(e - b);
                });
            }
        });
    }
    for (auto& c : callers) c.join();
    EXPECT_EQ(sum.load(), 4u * 50u * 1000u);
}

// A loop wakes only the workers it has chunks for, the last to fall asleep
// first: loop after loop of two chunks is shared with one and the same
// worker while the others sleep on. (Waking all, every loop went to
// whichever came first: eight or nine of the nine.) On a busy machine a
// woken worker may come only after its loop ended, and the next loop then
// wakes another, so a few are allowed.
TEST(ChunkPool, ALoopWakesOnlyTheWorkersItNeeds) {
    ChunkPool& pool = pool_of(9);
    // Workers still starting take whatever job they find; once asleep they
    // wait to be woken.
    velth_for_chunks_on(&pool, 2, 1, 1 << 20, [](uint64_t, uint64_t, uint64_t) {});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::set<uint64_t> helpers;
    for (int round = 0; round < 40; ++round) {
        std::mutex lock;
        velth_for_chunks_on(&pool, 2, 1, 1 << 20, [&](uint64_t, uint64_t, uint64_t w) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard<std::mutex> hold(lock);
            if (w != 0) helpers.insert(w);
        });
    }
    EXPECT_LE(helpers.size(), 4u);
}

}  // namespace
}  // namespace ovex::userland::velth
