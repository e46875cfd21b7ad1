#include "hal/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

using ovex::hal::CondVar;
using ovex::hal::Mutex;
using ovex::hal::processor_count;
using ovex::hal::sleep_ms;
using ovex::hal::Thread;

namespace {

using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Polls until pred holds or about two seconds pass.
template <class Pred>
bool eventually(Pred pred) {
    for (int i = 0; i < 400; ++i) {
        if (pred()) return true;
        sleep_ms(5);
    }
    return pred();
}

}  // namespace

TEST(Mutex, ManyThreadsIncrementUnderTheLock) {
    Mutex m;
    long long counter = 0;  // deliberately not atomic
    const int threads = 8, rounds = 50000;
    {
        std::vector<Thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                for (int i = 0; i < rounds; ++i) {
                    m.lock();
                    ++counter;
                    m.unlock();
                }
            });
    }  // the destructors join
    EXPECT_EQ(counter, static_cast<long long>(threads) * rounds);
}

TEST(Mutex, IsReentrantForItsHolder) {
    Mutex m;
    m.lock();
    m.lock();
    m.unlock();
    std::atomic<bool> got{false};
    Thread other([&] {
        m.lock();
        got = true;
        m.unlock();
    });
    sleep_ms(30);
    EXPECT_FALSE(got.load());  // still held once by this thread
    m.unlock();
    other.join();
    EXPECT_TRUE(got.load());
}

TEST(CondVar, WakesOneAndAll) {
    Mutex m;
    CondVar cv;
    int queue = 0, taken = 0;
    bool done = false;
    {
        std::vector<Thread> consumers;
        for (int i = 0; i < 4; ++i)
            consumers.emplace_back([&] {
                m.lock();
                for (;;) {
                    while (queue == 0 && !done) cv.wait(m);
                    if (queue > 0) {
                        --queue;
                        ++taken;
                        continue;
                    }
                    break;
                }
                m.unlock();
            });
        for (int i = 0; i < 1000; ++i) {
            m.lock();
            ++queue;
            cv.notify_one();
            m.unlock();
        }
        m.lock();
        done = true;
        cv.notify_all();  // every consumer must wake to see it
        m.unlock();
    }
    EXPECT_EQ(taken, 1000);
}

TEST(CondVar, WaitForTimesOutOrReportsTheWakeUp) {
    Mutex m;
    CondVar cv;
    m.lock();
    auto t0 = Clock::now();
    EXPECT_FALSE(cv.wait_for(m, 0));
    // A zero wait returns at once; the bound only allows for a busy machine.
    EXPECT_LT(ms_since(t0), 1000);
    t0 = Clock::now();
    EXPECT_FALSE(cv.wait_for(m, 60));
    EXPECT_GE(ms_since(t0), 50);
    m.unlock();

    bool ready = false, waiting = false, woken = false;
    Thread waiter([&] {
        m.lock();
        while (!ready) {
            waiting = true;
            if (cv.wait_for(m, 5000)) woken = true;
        }
        m.unlock();
    });
    // Notify only once the waiter is inside its wait: it set the flag with
    // the lock held, and the wait gave the lock up.
    for (;;) {
        m.lock();
        if (waiting) break;
        m.unlock();
        sleep_ms(5);
    }
    ready = true;
    cv.notify_one();
    m.unlock();
    waiter.join();
    EXPECT_TRUE(woken);
}

TEST(Thread, JoinDetachAndOwnership) {
    // Joining a thread whose callable already returned frees the callable.
    auto token = std::make_shared<int>(1);
    Thread quick([token] {});
    sleep_ms(20);
    quick.join();
    EXPECT_FALSE(quick.joinable());
    EXPECT_EQ(token.use_count(), 1);
    quick.join();  // empty: nothing happens
    quick.detach();

    // A detached thread runs on; its callable goes when it returns.
    std::atomic<bool> ran{false};
    {
        Thread t([token, &ran] {
            sleep_ms(30);
            ran = true;
        });
        t.detach();
        EXPECT_FALSE(t.joinable());
    }
    EXPECT_TRUE(eventually([&] { return ran.load() && token.use_count() == 1; }));

    // Move-assigning onto an owning Thread first waits for its thread.
    std::atomic<bool> first_done{false};
    Thread a([&] {
        sleep_ms(50);
        first_done = true;
    });
    Thread b([] {});
    a = std::move(b);
    EXPECT_TRUE(first_done.load());
    EXPECT_TRUE(a.joinable());
    EXPECT_FALSE(b.joinable());
    Thread& self = a;
    a = std::move(self);  // self-assignment keeps the thread
    EXPECT_TRUE(a.joinable());

    Thread moved(std::move(a));
    EXPECT_TRUE(moved.joinable());
    EXPECT_FALSE(a.joinable());
    Thread empty;
    EXPECT_FALSE(empty.joinable());
}

TEST(Thread, ProcessorsAndSleep) {
    EXPECT_GT(processor_count(), 0u);
    auto t0 = Clock::now();
    sleep_ms(40);
    long long took = ms_since(t0);
    EXPECT_GE(took, 35);
    EXPECT_LT(took, 2000);
}
