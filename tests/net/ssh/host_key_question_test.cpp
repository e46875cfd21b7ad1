// Two connections asking about host keys at once: each conversation, re-asks
// included, has the console to itself.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "net/ssh/console_lock.h"
#include "net/ssh/host_key_question.h"

using namespace ovex;
using namespace ovex::net;

TEST(HostKeyQuestion, ConcurrentQuestionsDoNotInterleave) {
    Bytes blob;
    put_string(blob, "ssh-ed25519");
    put_bytes(blob, Bytes(32, 9));
    HostKeyPolicy policy;  // no files: every host is unknown, and nothing is stored
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> log;
    bool first_waiting = false, release = false;
    auto first = [&](const std::string& question, bool) -> Result<std::string> {
        std::unique_lock lock(m);
        log.push_back("a:" + question.substr(0, 10));
        if (log.size() == 1) {
            // Hold the first answer until the second connection is trying to ask.
            first_waiting = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
            return std::string("maybe");
        }
        return std::string("no");
    };
    auto second = [&](const std::string& question, bool) -> Result<std::string> {
        std::lock_guard lock(m);
        log.push_back("b:" + question.substr(0, 10));
        return std::string("no");
    };
    std::thread a([&] { verify_known_host(hal::platform_host(), policy, "a", "a", "ssh-ed25519", blob, nullptr, first); });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return first_waiting; });
    }
    std::atomic<bool> b_done{false};
    std::thread b([&] {
        verify_known_host(hal::platform_host(), policy, "b", "b", "ssh-ed25519", blob, nullptr, second);
        b_done = true;
    });
    // The second question waits for the console while the first is open.
    for (int i = 0; i < 50 && !b_done; ++i) std::this_thread::yield();
    {
        std::lock_guard lock(m);
        EXPECT_EQ(log.size(), 1u);
        release = true;
    }
    cv.notify_all();
    a.join();
    b.join();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "a:The authen");
    EXPECT_EQ(log[1], "a:Please typ");
    EXPECT_EQ(log[2], "b:The authen");
    // Free again once both are done.
    EXPECT_TRUE(console_question_mutex().try_lock());
    console_question_mutex().unlock();
}
