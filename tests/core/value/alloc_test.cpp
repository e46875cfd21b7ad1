// The process allocator: exact per-thread counts, sound blocks of every
// size, and blocks that move between threads.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "core/vm/vm.h"

using namespace ovex::userland::velth;

namespace {

// Fills a block with a pattern of its owner and size, so that two live
// allocations sharing memory show as a mismatch.
void fill(void* p, size_t n, uint32_t tag) {
    auto* b = static_cast<unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(tag * 31 + i);
}

bool intact(const void* p, size_t n, uint32_t tag) {
    auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != static_cast<unsigned char>(tag * 31 + i)) return false;
    return true;
}

std::string numbered(const char* prefix, int i) {
    std::string s(prefix);
    s += std::to_string(i);
    return s;
}

struct Held {
    void* p;
    size_t n;
    uint32_t tag;
};

}  // namespace

TEST(Allocation, EveryRequestCountsOnceWithItsSize) {
    // Sizes on both sides of each boundary the allocator has: empty, the
    // first class, a class edge, the largest small block, the C heap.
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 100u, 255u, 256u, 257u, 4096u, 1u << 20}) {
        SCOPED_TRACE(n);
        auto before = thread_alloc_counts();
        void* p = ::operator new(n);
        auto after = thread_alloc_counts();
        EXPECT_EQ(after.first - before.first, 1u);
        EXPECT_EQ(after.second - before.second, n);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        fill(p, n, 7);
        EXPECT_TRUE(intact(p, n, 7));
        // Freeing is not counted; a block reused from a free list still is.
        ::operator delete(p);
        EXPECT_EQ(thread_alloc_counts().first, after.first);
        void* q = ::operator new(n);
        EXPECT_EQ(thread_alloc_counts().first - after.first, 1u);
        EXPECT_EQ(thread_alloc_counts().second - after.second, n);
        ::operator delete(q);
    }
}

TEST(Allocation, ManyLiveBlocksNeverOverlap) {
    // More blocks than a thread keeps per size, freed in a shuffled order
    // and allocated again, while every live block keeps its own bytes.
    std::mt19937 rng(5);
    std::vector<Held> live;
    for (int round = 0; round < 3; ++round) {
        for (uint32_t i = 0; i < 20000; ++i) {
            size_t n = 1 + rng() % 300;
            void* p = ::operator new(n);
            fill(p, n, i);
            live.push_back({p, n, i});
        }
        std::shuffle(live.begin(), live.end(), rng);
        size_t keep = live.size() / 3;
        for (size_t i = keep; i < live.size(); ++i) {
            ASSERT_TRUE(intact(live[i].p, live[i].n, live[i].tag));
            ::operator delete(live[i].p);
        }
        live.resize(keep);
    }
    for (auto& h : live) {
        ASSERT_TRUE(intact(h.p, h.n, h.tag));
        ::operator delete(h.p);
    }
}

TEST(Allocation, BlocksFreedOnOtherThreadsAreSound) {
    // Producers allocate, consumers free: blocks pile up on the consumers'
    // lists and travel back through the shared batches. Threads end while
    // holding free blocks; what they leave is used by the next ones.
    for (int generation = 0; generation < 3; ++generation) {
        std::mutex m;
        std::condition_variable cv;
        std::deque<Held> queue;
        int producers_left = 2;  // under m, so a consumer cannot miss the last one's notice
        std::atomic<bool> bad{false};
        auto producer = [&](uint32_t seed) {
            std::mt19937 rng(seed);
            std::vector<Held> mine;
            for (uint32_t i = 0; i < 30000; ++i) {
                size_t n = 1 + rng() % 260;
                void* p = ::operator new(n);
                fill(p, n, seed + i);
                // Keep a few of our own, freed here at the end.
                if (i % 7 == 0) {
                    mine.push_back({p, n, seed + i});
                    continue;
                }
                std::lock_guard<std::mutex> lock(m);
                queue.push_back({p, n, seed + i});
                cv.notify_one();
            }
            for (auto& h : mine) {
                if (!intact(h.p, h.n, h.tag)) bad = true;
                ::operator delete(h.p);
            }
            {
                std::lock_guard<std::mutex> lock(m);
                --producers_left;
            }
            cv.notify_all();
        };
        auto consumer = [&] {
            for (;;) {
                Held h;
                {
                    std::unique_lock<std::mutex> lock(m);
                    cv.wait(lock, [&] { return !queue.empty() || producers_left == 0; });
                    if (queue.empty()) return;
                    h = queue.front();
                    queue.pop_front();
                }
                if (!intact(h.p, h.n, h.tag)) bad = true;
                ::operator delete(h.p);
            }
        };
        std::thread p1(producer, 1000u * generation + 1), p2(producer, 1000u * generation + 500);
        std::thread c1(consumer), c2(consumer);
        p1.join();
        p2.join();
        c1.join();
        c2.join();
        EXPECT_FALSE(bad) << "generation " << generation;
    }
}

TEST(Allocation, ScriptValuesReleasedOnAnotherThread) {
    // Lists, maps and strings made by one thread and dropped by another
    // (as task results are).
    std::vector<Value> made;
    std::thread maker([&] {
        for (int i = 0; i < 5000; ++i) {
            auto m = new_map();
            m->set(numbered("k", i), make_list({make_int(i), make_string(numbered("text number ", i))}));
            made.push_back(make_map_value(m));
        }
    });
    maker.join();
    for (int i = 0; i < 5000; ++i) {
        const Value* v = made[i].map_obj()->find(numbered("k", i));
        ASSERT_TRUE(v);
        ASSERT_EQ(v->as_list().at(1).as_string(), numbered("text number ", i));
    }
    made.clear();
    // The freed blocks serve this thread's next requests.
    std::vector<Value> again;
    for (int i = 0; i < 5000; ++i) again.push_back(make_list({make_int(i)}));
    for (int i = 0; i < 5000; ++i) EXPECT_EQ(again[i].as_list()[0].as_int(), i);
}
