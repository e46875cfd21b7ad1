// Objects a thread owns are made once per thread and destroyed on that
// thread as it ends, whichever kind of thread it is.
#include "hal/thread_exit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hal/thread.h"

using ovex::hal::at_thread_exit;
using ovex::hal::thread_owned;

namespace {

std::atomic<int> g_made{0}, g_destroyed{0}, g_destroyed_elsewhere{0};

// Remembers the thread that made it and checks it is destroyed there, with
// its heap-held contents intact.
struct Tracked {
    std::thread::id owner = std::this_thread::get_id();
    std::vector<std::string> filled;
    Tracked() { ++g_made; }
    ~Tracked() {
        if (owner != std::this_thread::get_id()) ++g_destroyed_elsewhere;
        for (const std::string& s : filled)
            if (s != std::string(100, 'x')) ++g_destroyed_elsewhere;
        ++g_destroyed;
    }
};

void reset_counts() { g_made = 0, g_destroyed = 0, g_destroyed_elsewhere = 0; }

using Starter = std::function<void(std::function<void()>)>;
struct ThreadKind {
    const char* name;
    Starter run;  // runs fn on a new thread and waits for it to end
};

std::vector<ThreadKind> thread_kinds() {
    return {
        {"hal::Thread", [](std::function<void()> fn) { ovex::hal::Thread(std::move(fn)).join(); }},
        {"std::thread", [](std::function<void()> fn) { std::thread(std::move(fn)).join(); }},
    };
}

}  // namespace

TEST(ThreadOwned, OneObjectPerThreadDestroyedOnItAtItsEnd) {
    for (const ThreadKind& kind : thread_kinds()) {
        reset_counts();
        kind.run([&] {
            Tracked& t = thread_owned<Tracked>();
            EXPECT_EQ(&thread_owned<Tracked>(), &t);  // the same one again
            for (int i = 0; i < 1000; ++i) t.filled.push_back(std::string(100, 'x'));
        });
        EXPECT_EQ(g_made.load(), 1) << kind.name;
        EXPECT_EQ(g_destroyed.load(), 1) << kind.name;
        // Two threads at once have one each.
        std::atomic<Tracked*> seen[2] = {nullptr, nullptr};
        std::vector<std::thread> pair;
        std::atomic<int> ready{0};
        for (int i = 0; i < 2; ++i)
            pair.emplace_back([&, i] {
                seen[i] = &thread_owned<Tracked>();
                ++ready;
                while (ready.load() < 2) std::this_thread::yield();
            });
        for (auto& t : pair) t.join();
        EXPECT_NE(seen[0].load(), seen[1].load()) << kind.name;
        EXPECT_EQ(g_destroyed.load(), 3) << kind.name;
        EXPECT_EQ(g_destroyed_elsewhere.load(), 0) << kind.name;
    }
}

TEST(ThreadOwned, TagsTellApartObjectsOfOneType) {
    struct A {};
    struct B {};
    std::thread([] {
        auto& a = thread_owned<std::vector<int>, A>();
        auto& b = thread_owned<std::vector<int>, B>();
        EXPECT_NE(&a, &b);
        a.assign(10, 1);
        EXPECT_TRUE(b.empty());
    }).join();
}

TEST(ThreadExit, CallbacksRunLatestFirstIncludingOnesAddedWhileTheyRun) {
    static std::mutex lock;
    static std::vector<std::string> order;
    order.clear();
    auto note = [](void* text) {
        std::lock_guard<std::mutex> g(lock);
        order.push_back(static_cast<const char*>(text));
    };
    for (const ThreadKind& kind : thread_kinds()) {
        order.clear();
        kind.run([note] {
            at_thread_exit(note, const_cast<char*>("first"));
            // Registers another while the thread is ending.
            at_thread_exit(
                [](void*) {
                    {
                        std::lock_guard<std::mutex> g(lock);
                        order.push_back("second");
                    }
                    at_thread_exit(
                        [](void*) {
                            std::lock_guard<std::mutex> g(lock);
                            order.push_back("added at exit");
                        },
                        nullptr);
                },
                nullptr);
            at_thread_exit(note, const_cast<char*>("third"));
        });
        EXPECT_EQ(order, (std::vector<std::string>{"third", "second", "added at exit", "first"})) << kind.name;
    }
}

namespace {
// Its destructor asks for another owned object, as a cache whose entries
// hold objects of another cache does.
struct UsesOthers {
    ~UsesOthers() { thread_owned<Tracked>().filled.push_back(std::string(100, 'x')); }
};
}  // namespace

TEST(ThreadOwned, ADestructorMayUseOtherOwnedObjects) {
    reset_counts();
    std::thread([] {
        thread_owned<Tracked>();
        thread_owned<UsesOthers>();  // destroyed first, and uses the Tracked
    }).join();
    std::thread([] {
        thread_owned<UsesOthers>();  // destroyed first, and makes a Tracked
    }).join();
    EXPECT_EQ(g_made.load(), 2);
    EXPECT_EQ(g_destroyed.load(), 2);
    EXPECT_EQ(g_destroyed_elsewhere.load(), 0);
}

TEST(ThreadOwned, ManyShortThreadsFreeEverything) {
    reset_counts();
    const int rounds = 50, width = 8;
    for (int r = 0; r < rounds; ++r) {
        std::vector<ovex::hal::Thread> threads;
        for (int i = 0; i < width; ++i)
            threads.emplace_back([] {
                Tracked& t = thread_owned<Tracked>();
                for (int k = 0; k < 50; ++k) t.filled.push_back(std::string(100, 'x'));
            });
        for (auto& t : threads) t.join();
    }
    EXPECT_EQ(g_made.load(), rounds * width);
    EXPECT_EQ(g_destroyed.load(), rounds * width);
    EXPECT_EQ(g_destroyed_elsewhere.load(), 0);
}
