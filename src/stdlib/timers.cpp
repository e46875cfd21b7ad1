// every, after, cancel, wait and now, and the turn that fires due timers.
#include "stdlib/timers.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/decimal/decimal.h"
#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/clock.h"
#include "hal/platform_host.h"
#include "hal/startup_code.h"
#include "stdlib/dates.h"

namespace ovex::userland::velth {

// Timers live as a plain list on the Vm: every and after append to it, cancel erases from it, and
// run_due_timers scans it once per turn. wait has no list of its own; it runs the same turn
// between short sleeps until its deadline passes. Deadlines are milliseconds of steady_ms, so
// setting the system clock does not move them, while now reads the wall clock instead. Script
// functions run inside a turn may change the list, so pointers into it must not be kept across a
// call.
double steady_ms() {
    const uint64_t us = hal::platform_host().monotonic_ns() / 1000;
    return static_cast<double>(us) / 1000.0;
}

namespace {

constexpr size_t kMaxTimers = 1000;

// Seconds from a number argument; false for other kinds, below 0 or NaN
// (a NaN deadline would never pass).
bool seconds_arg(const Value& v, double& out) {
    if (!v.is_number()) return false;
    out = v.tag == ValueTag::Decimal ? decimal_to_real(v) : v.to_real();
    return out >= 0;
}

bool is_callable(const Value& v) {
    return v.tag == ValueTag::Fn || v.tag == ValueTag::Native || v.tag == ValueTag::Method;
}

// The checks all come before the list or the id counter is touched, so a refused call leaves the
// Vm's timers as they were.
Value make_timer(Vm& vm, std::vector<Value>& args, std::string& err, const char* name, bool repeat) {
    double seconds = 0;
    if (!seconds_arg(args[0], seconds)) {
        err = std::string(name) + "() wants a number of seconds";
        return make_nil();
    }
    if (!is_callable(args[1])) {
        err = std::string(name) + "() wants a function to call";
        return make_nil();
    }
    if (vm.is_worker) {
        err = std::string(name) +
              "(): a worker (parallel_map, spawn) has no loop to fire timers; set them in the program itself";
        return make_nil();
    }
    if (vm.timers.size() >= kMaxTimers) {
        err = std::string(name) + "(): too many timers";
        return make_nil();
    }
    Timer t;
    t.id = vm.next_timer_id++;
    const double ms = seconds * 1000.0;
    // A period of 0 marks a one-shot timer, so a repeating one is raised to at least 1 ms:
    // every(0.25) gets 250, every(0) gets 1.
    t.period_ms = repeat ? (ms > 1.0 ? ms : 1.0) : 0.0;
    t.due_ms = steady_ms() + ms;
    t.fn = args[1];
    vm.timers.push_back(std::move(t));
    // The id is read back from the list because t has been moved from.
    return make_int(static_cast<int64_t>(vm.timers.back().id));
}

Value bi_every(Vm& vm, std::vector<Value>& args, std::string& err) { return make_timer(vm, args, err, "every", true); }

Value bi_after(Vm& vm, std::vector<Value>& args, std::string& err) { return make_timer(vm, args, err, "after", false); }

// Removes every timer with the id; true when the list became shorter.
bool remove_timer(Vm& vm, uint64_t id) {
    const size_t before = vm.timers.size();
    std::erase_if(vm.timers, [id](const Timer& t) { return t.id == id; });
    return vm.timers.size() != before;
}

Value bi_cancel(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::Int) {
        err = "cancel() wants a timer from every() or after()";
        return make_nil();
    }
    // An id whose timer has already gone, such as a one-shot that fired, simply gives false.
    return make_bool(remove_timer(vm, static_cast<uint64_t>(args[0].as_int())));
}

bool stop_requested(const Vm& vm) {
    if (!vm.stop_flag) return false;
    // The flag is a plain byte that another thread may set, hence the atomic view. Relaxed order
    // is enough because no other data is read on the strength of it.
    std::atomic_ref<uint8_t> stop(*vm.stop_flag);
    return stop.load(std::memory_order_relaxed) != 0;
}

Value bi_wait(Vm& vm, std::vector<Value>& args, std::string& err) {
    double seconds = 0;
    if (!seconds_arg(args[0], seconds)) {
        err = "wait() wants a number of seconds";
        return make_nil();
    }
    const double deadline = steady_ms() + seconds * 1000.0;
    double next = -1;
    // One turn runs before the deadline is looked at, so even wait(0) fires what is due. A failing
    // timer function fills err and ends the wait.
    run_due_timers(vm, err, &next);
    // A stop request from the Vm's owner ends the wait like it ends sleep.
    while (err.empty() && !stop_requested(vm)) {
        const double reading = steady_ms();
        if (reading >= deadline) break;
        const double remain = deadline - reading;
        // Sleeps to the nearer of deadline and next timer; -1 means no timer. With 120 ms left and
        // a timer in 30, h is 30; without timers it is 120, cut to 50 below.
        double h = next >= 0 && next < remain ? next : remain;
        // A timer that is already due gives 0; the floor keeps the loop from spinning without
        // sleep.
        if (h < 0.5) h = 0.5;
        // Slices of at most 50 ms, so a stop request is seen soon.
        if (h > 50.0) h = 50.0;
        hal::sleep_us(static_cast<uint64_t>(h * 1000.0));
        next = -1;
        run_due_timers(vm, err, &next);
    }
    return make_nil();
}

Value bi_now(Vm&, std::vector<Value>&, std::string&) {
    const int64_t ms = hal::platform_host().wall_clock_ns() / 1000000;
    return make_real(static_cast<double>(ms) / 1000.0);
}

// The pointer holds only until the list next changes.
Timer* live_timer(Vm& vm, uint64_t id) {
    for (Timer& t : vm.timers)
        if (t.id == id) return &t;
    return nullptr;
}

}  // namespace

bool run_due_timers(Vm& vm, std::string& err, double* next_due_ms) {
    // Read once for the whole turn: a timer that falls due while functions run waits for the next
    // turn, so a turn always has a fixed set of work.
    const double now = steady_ms();
    bool any_due = false;
    for (const Timer& t : vm.timers)
        if (t.due_ms <= now) {
            any_due = true;
            break;
        }
    bool fired = false;
    if (any_due) {
        struct Due {
            uint64_t id;
            Value fn;
        };
        // Ids and functions are copied out because a called function may add or cancel timers,
        // which would invalidate an iteration over vm.timers.
        std::vector<Due> snapshot;
        for (const Timer& t : vm.timers)
            if (t.due_ms <= now) snapshot.push_back({t.id, t.fn});
        for (const Due& d : snapshot) {
            // Rescheduled before the call, so a function may cancel its own
            // timer, and a one-shot timer is gone while its function runs.
            if (Timer* live = live_timer(vm, d.id)) {
                if (live->period_ms > 0) {
                    // Missed periods are dropped, not made up. With due 1000 and period 100, a
                    // turn at 1020 sets 1100, but one at 1350 sets 1350, giving a single prompt
                    // call next turn.
                    const double later = live->due_ms + live->period_ms;
                    live->due_ms = later > now ? later : now;
                } else {
                    remove_timer(vm, d.id);
                }
            }
            // Each call has its own error text, so one failure does not keep the remaining due
            // functions from running.
            std::string local;
            vm.call(d.fn, {}, local);
            fired = true;
            if (!local.empty()) {
                if (err.empty()) err = "a timer's function failed: " + local;
                // A repeating timer whose function fails is dropped, so it does not fail again
                // every period.
                remove_timer(vm, d.id);
            }
        }
    }
    if (next_due_ms) {
        *next_due_ms = -1;
        // The clock is read again because the calls above may have taken long.
        const double reading = steady_ms();
        for (const Timer& t : vm.timers) {
            double left = t.due_ms - reading;
            // Overdue counts as 0, which keeps negative values free to mean that no timer exists.
            if (!(left > 0)) left = 0;
            if (*next_due_ms < 0 || left < *next_due_ms) *next_due_ms = left;
        }
    }
    return fired;
}

// The functions index args without checking its size, so the argument counts here must match what
// they read.
VELTH_STARTUP_CODE void register_time_builtins(Vm& vm) {
    vm.register_native("every", 2, 2, bi_every);
    vm.register_native("after", 2, 2, bi_after);
    vm.register_native("cancel", 1, 1, bi_cancel);
    vm.register_native("wait", 1, 1, bi_wait);
    vm.register_native("now", 0, 0, bi_now);
    register_date_builtins(vm);
}

}  // namespace ovex::userland::velth
