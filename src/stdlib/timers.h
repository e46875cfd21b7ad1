// Script timers and the clocks they run on. A timer never fires by itself:
// the loop that owns a Vm (the pane frame loop, the web ticker, wait) calls
// run_due_timers again and again.
#pragma once

#include <string>

namespace ovex::userland::velth {

class Vm;

// The monotonic clock in milliseconds, with microsecond resolution.
double steady_ms();

// Calls every timer of the Vm that is due, in the order the timers were
// made. True when at least one function was called. The first failure of
// the turn goes into `err` when it is empty ("a timer's function failed:
// ..."). When `next_due_ms` is given it receives the milliseconds until the
// earliest remaining timer (0 when one is due) or -1 without timers.
// Call it on the Vm's own thread, never while other code uses the Vm.
bool run_due_timers(Vm& vm, std::string& err, double* next_due_ms);

// every, after, cancel, wait, now and the date builtins.
void register_time_builtins(Vm& vm);

}  // namespace ovex::userland::velth
