// Timers driven turn by turn through run_due_timers, the argument errors of
// every, after, cancel and wait, and wait firing a repeating timer.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "stdlib/timers.h"
#include "support/script.h"

using namespace ovex::userland::velth;

namespace {

std::string outcome(velth_test::ScriptVm& s, const std::string& source) {
    auto r = s.run(source, "<test>", true);
    return r.ok ? r.value.repr() : "error: " + r.error;
}

// Runs one turn; the error string of the turn, or "" when none.
std::string turn(velth_test::ScriptVm& s, bool* fired = nullptr, double* next = nullptr) {
    // Starts empty for each turn, because run_due_timers leaves an error already in the string
    // untouched.
    std::string err;
    bool f = run_due_timers(*s.vm, err, next);
    if (fired) *fired = f;
    return err;
}

}  // namespace

TEST(Timers, ArgumentErrorsAndIds) {
    velth_test::ScriptVm s;
    // The cases share one VM and depend on their order. Refused calls use up no id, so after the
    // run of errors the next timer is 4.
    const std::pair<const char*, const char*> cases[] = {
        {"every(0.2, fn() {})", "1"},
        {"after(0.2, fn() {})", "2"},
        {"cancel(1)", "true"},
        {"cancel(1)", "false"},
        {"every(1, print)", "3"},  // natives may be timers; ids are never reused
        {"cancel(999)", "false"},
        {"every(-1, fn() {})", "error: every() wants a number of seconds"},
        {"every(real(\"nan\"), fn() {})", "error: every() wants a number of seconds"},
        {"after(real(\"nan\"), fn() {})", "error: after() wants a number of seconds"},
        {"wait(real(\"nan\"))", "error: wait() wants a number of seconds"},
        {"after(\"1\", fn() {})", "error: after() wants a number of seconds"},
        {"after(1, \"f\")", "error: after() wants a function to call"},
        {"every(1, nil)", "error: every() wants a function to call"},
        {"wait(\"x\")", "error: wait() wants a number of seconds"},
        {"wait(-0.5)", "error: wait() wants a number of seconds"},
        {"cancel(\"1\")", "error: cancel() wants a timer from every() or after()"},
        {"cancel(1.0)", "error: cancel() wants a timer from every() or after()"},
        {"after(decimal(\"0.5\"), fn() {})", "4"},
    };
    for (const auto& [src, want] : cases) EXPECT_EQ(outcome(s, src), want) << src;
    // Timers 2, 3 and 4 remain; 1 was cancelled.
    EXPECT_EQ(s.vm->timers.size(), 3u);
}

TEST(Timers, TurnsFireInCreationOrderAndRescheduleBeforeTheCall) {
    velth_test::ScriptVm s;
    ASSERT_TRUE(s.run(R"(
        let log = []
        // Made in this order, due in the opposite one: creation order wins.
        let a = after(0.002, fn() { log = push(log, "a") })
        let b = after(0, fn() { log = push(log, "b") })
        let r = every(0, fn() { log = push(log, "r") })
    )").ok);
    // Spins for 3 ms so that the 2 ms timer is due as well and all three fire in a single turn.
    for (double start = steady_ms(); steady_ms() - start < 3;) {
    }
    bool fired = false;
    EXPECT_EQ(turn(s, &fired), "");
    EXPECT_TRUE(fired);
    EXPECT_EQ(outcome(s, "log"), R"(["a", "b", "r"])");
    // The one-shot timers are gone; every(0) is now due each millisecond.
    EXPECT_EQ(s.vm->timers.size(), 1u);
    // A value that no turn should leave behind: a wait is zero or more milliseconds, and -1 means
    // that no timer is left.
    double next = -2;
    // Whether the repeating timer fires in this turn depends on how much time has passed, so fired
    // is not checked here.
    EXPECT_EQ(turn(s, &fired, &next), "");
    EXPECT_GE(next, 0);
    EXPECT_LE(next, 1.0);
    // Nothing due: the turn calls nothing.
    ASSERT_TRUE(s.run("cancel(r)\nlet log = []\nlet late = after(60, fn() { log = push(log, \"late\") })").ok);
    EXPECT_EQ(turn(s, &fired, &next), "");
    EXPECT_FALSE(fired);
    // The wait is in milliseconds: 60 s is 60000, with a second allowed for a slow machine.
    EXPECT_GT(next, 59000);
    ASSERT_TRUE(s.run("cancel(late)").ok);
    turn(s, &fired, &next);
    EXPECT_EQ(next, -1);
}

TEST(Timers, CancellingInsideATurn) {
    velth_test::ScriptVm s;
    // The functions look up self, once and second when they run, and by then the second let has
    // replaced the 0 with the real id.
    ASSERT_TRUE(s.run(R"(
        let log = []
        let self = 0
        let self = every(0, fn() { log = push(log, "self"); log = push(log, cancel(self)) })
        let once = 0
        let once = after(0, fn() { log = push(log, cancel(once)) })
        // The first cancels the second, which still runs in this turn only.
        let second = 0
        let first = after(0, fn() { log = push(log, "first"); cancel(second) })
        let second = every(0, fn() { log = push(log, "second") })
    )").ok);
    EXPECT_EQ(turn(s), "");
    // A repeating timer is still listed during its own call, so cancelling itself gives true. A
    // one-shot is taken off the list before its call, so it gets false. The timers to fire are
    // settled before the first call, which is why "second" still runs after being cancelled.
    EXPECT_EQ(outcome(s, "log"), R"(["self", true, false, "first", "second"])");
    EXPECT_TRUE(s.vm->timers.empty());
    EXPECT_EQ(turn(s), "");
    EXPECT_EQ(outcome(s, "len(log)"), "5");
}

TEST(Timers, ATimerMadeInATurnWaitsForTheNext) {
    velth_test::ScriptVm s;
    // The inner timer has no delay and is due at once, yet it must wait. If a turn picked up
    // timers made during it, a function that keeps setting after(0) would never let the turn end.
    ASSERT_TRUE(s.run(R"(
        let log = []
        after(0, fn() { log = push(log, "outer"); after(0, fn() { log = push(log, "inner") }) })
    )").ok);
    turn(s);
    EXPECT_EQ(outcome(s, "log"), R"(["outer"])");
    turn(s);
    EXPECT_EQ(outcome(s, "log"), R"(["outer", "inner"])");
}

TEST(Timers, AFailingFunctionIsRemovedAndTheTurnGoesOn) {
    velth_test::ScriptVm s;
    ASSERT_TRUE(s.run(R"(
        let log = []
        every(0, fn() { error("first broke") })
        every(0, fn() { log = push(log, "ran") })
        every(0, fn() { error("second broke") })
    )").ok);
    // One turn runs all three: the first failure is reported, the second is dropped, and both
    // failing timers are removed although they were set to repeat. The working one between them
    // stays.
    std::string err = turn(s);
    EXPECT_EQ(err.rfind("a timer's function failed: ", 0), 0u) << err;
    EXPECT_NE(err.find("first broke"), std::string::npos) << err;
    EXPECT_EQ(err.find("second broke"), std::string::npos) << err;
    EXPECT_EQ(outcome(s, "log"), R"(["ran"])");
    EXPECT_EQ(s.vm->timers.size(), 1u);
    // An error already in the caller's string is kept.
    ASSERT_TRUE(s.run("every(0, fn() { error(\"third\") })").ok);
    std::string kept = "earlier";
    run_due_timers(*s.vm, kept, nullptr);
    EXPECT_EQ(kept, "earlier");
    // wait reports the failure as it is, without its own name in front.
    auto r = s.run("after(0, fn() { error(\"in wait\") })\nwait(1)");
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.error.find("a timer's function failed: "), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("in wait"), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find("wait()"), std::string::npos) << r.error;
}

TEST(Timers, AThousandTimersAtMostAndNoneInWorkers) {
    velth_test::ScriptVm s;
    // The limit is inclusive: 999 repeating timers and one more make 1000, and the next is
    // refused.
    EXPECT_EQ(outcome(s, "for i in range(999) { every(10, fn() {}) }\nafter(10, fn() {})"), "1000");
    EXPECT_EQ(outcome(s, "after(1, fn() {})"), "error: after(): too many timers");
    EXPECT_EQ(outcome(s, "every(1, fn() {})"), "error: every(): too many timers");
    // Cancelling frees a place but not the id. The new timer gets 1001, since the two refused
    // calls took no number.
    EXPECT_EQ(outcome(s, "cancel(3)\nevery(1, fn() {})"), "1001");

    velth_test::ScriptVm w;
    // Marks the VM as a worker by hand; no parallel_map or spawn is involved.
    w.vm->is_worker = 1;
    EXPECT_EQ(outcome(w, "every(1, fn() {})"),
              "error: every(): a worker (parallel_map, spawn) has no loop to fire timers; set them in the program "
              "itself");
    EXPECT_EQ(outcome(w, "after(1, fn() {})"),
              "error: after(): a worker (parallel_map, spawn) has no loop to fire timers; set them in the program "
              "itself");
    EXPECT_EQ(outcome(w, "wait(0.001)"), "nil");  // a worker may still wait
}

TEST(Timers, WaitFiresARepeatingTimer) {
    velth_test::ScriptVm s;
    const double start = steady_ms();
    auto r = s.run("let n = 0\nevery(0.01, fn() { n = n + 1 })\nwait(0.05)\nn", "<test>", true);
    const double took = steady_ms() - start;
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_GE(took, 50.0);
    // A loaded machine may hold the thread past several periods, and missed
    // periods are not made up: at least one firing, never more than were due.
    EXPECT_GE(r.value.as_int(), 1);
    // The bound follows the time measured: at 50 ms it is 5 + 1 = 6, the extra one allowing for a
    // firing on the edge of a period.
    EXPECT_LE(r.value.as_int(), static_cast<std::int64_t>(took / 10.0) + 1);
    // Waiting on, it keeps firing.
    EXPECT_EQ(outcome(s, "let k = 0\nevery(0.01, fn() { k = k + 1 })\nlet t = 0\n"
                         "while k < 3 && t < 300 { wait(0.01)\n t = t + 1 }\nk >= 3"),
              "true");
    // wait(0) fires what is due once and returns.
    EXPECT_EQ(outcome(s, "let m = 0\nafter(0, fn() { m = m + 1 })\nwait(0)\nm"), "1");
}

TEST(Timers, NowHasWholeMilliseconds) {
    velth_test::ScriptVm s;
    auto r = s.run("now()", "<test>", true);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.value.tag, ovex::userland::velth::ValueTag::Real);
    const double t = r.value.as_real();
    // 1.7e9 seconds after 1970 falls in late 2023, so a clock that counts from the program's start
    // would fail here.
    EXPECT_GT(t, 1.7e9);
    const double ms = t * 1000.0;
    // Doubles of this size lie about 2.4e-7 s apart, or 0.00024 ms, so even a whole number of
    // milliseconds is not exact after the multiplication. The tolerance covers that and is still
    // far below one millisecond.
    EXPECT_NEAR(ms, std::round(ms), 1e-3);
}
