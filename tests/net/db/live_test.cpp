// live() on a connection that is already closed: what it sets up (the
// timer, its period, the way of watching) and what each refresh reports.
#include <gtest/gtest.h>

#include "core/vm/vm.h"
#include "net/db/db_builtins.h"
#include "script.h"

using namespace ovex::userland::velth;

TEST(LiveSetup, PeriodsWatchingAndAClosedConnection) {
    velth_test::ScriptVm vm;
    register_db_builtins(*vm.vm);
    // A Session that was never connected counts as closed, so no server is needed here.
    vm.vm->set_global("closed", make_object_value(ValueTag::Handle,
                                                  std::make_shared<ExternObj>("velth_db", std::make_shared<Session>())));
    const struct {
        const char* options;
        // "every" is in seconds and has a floor of 50 ms: 0.5 gives 500, while 0.01 would be 10
        // and is raised to 50. A value that is not a number leaves the default of 1000.
        double period_ms;
        const char* watching;
    } rows[] = {
        {"nil", 1000, "zsql changes"},
        {"{\"every\": 0}", 50, "zsql changes"},
        {"{\"every\": -3}", 50, "zsql changes"},
        {"{\"every\": 0.01}", 50, "zsql changes"},
        {"{\"every\": \"5\"}", 1000, "zsql changes"},
        {"{\"every\": 0.5}", 500, "zsql changes"},
        {"{\"every\": 2, \"tables\": []}", 2000, "polling"},
        {"{\"tables\": \"x\"}", 1000, "zsql changes"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.options);
        // The rows share one VM, so the timers of earlier rows are still in the list.
        const size_t before = vm.vm->timers.size();
        // next_timer_id is read while the script text is put together, before live() runs, so it
        // is the id that live() is about to hand out.
        auto run = vm.run(std::string("let lv = live(closed, \"SELECT * FROM t\", ") + r.options +
                          ")\nprint(lv.watching, lv.error, lv.runs, lv.changes, lv.ok, lv.timer == " +
                          std::to_string(vm.vm->next_timer_id) + ")\n");
        ASSERT_TRUE(run.ok) << run.error;
        ASSERT_EQ(vm.vm->timers.size(), before + 1);
        EXPECT_DOUBLE_EQ(vm.vm->timers.back().period_ms, r.period_ms);
        EXPECT_EQ(run.out(), std::string(r.watching) + " the connection is closed 0 0 false true\n");
    }
    // Without a table name in the statement there is nothing to probe, so live() falls back to
    // polling.
    auto polls = vm.run("print(live(closed, \"SELECT 1\").watching)\n"
                        "print(try_call(live, closed, 5).error)\n");
    EXPECT_EQ(polls.out(), "polling\nlive() wants a string, got a int\n");
}
