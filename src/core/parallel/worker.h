// Worker Vms and copying values from one Vm into another.
//
// Script code runs in parallel only inside worker Vms. A value reaches a
// worker only as a deep copy that keeps sharing and cycles; strings,
// natives, id128s and decimals are immutable and are shared instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/value/value.h"
#include "core/vm/vm.h"

namespace ovex::userland::velth {

// Hooks of the libraries that own canvases, tensors and panes. Each is set
// by its library when it is linked in and registered; null means that kind
// of value or pane does not exist in this program.
struct WorkerHooks {
    // A canvas handle: fills its pixels (w * h words) and size.
    bool (*canvas_pixels_of)(const Value& v, const uint32_t*& pixels, uint32_t& w,
                             uint32_t& h) = nullptr;
    // A new canvas handle over the pixels moved in.
    Value (*make_canvas_value)(uint32_t w, uint32_t h, std::vector<uint32_t> pixels) = nullptr;
    // A fresh copy of a tensor value (host data copied, device buffer
    // duplicated); false with the error filled when it cannot be copied, or
    // false with no error for an object that is not the library's own.
    bool (*copy_tensor)(const Value& src, Value& dst, std::string& err) = nullptr;
    // How many shown panes the Vm owns.
    size_t (*shown_pane_count)(Vm& vm) = nullptr;
    // Removes every pane the Vm owns.
    void (*drop_panes)(Vm& vm) = nullptr;
    // A number that changes whenever any pane is added or removed.
    int64_t (*pane_list_version)() = nullptr;
};
WorkerHooks& worker_hooks();

// The context of one copying pass from `source` into `target`.
struct WorkerCopy {
    Vm* source = nullptr;
    Vm* target = nullptr;
    std::unordered_map<const Obj*, std::shared_ptr<Obj>> objects;
    std::unordered_map<const Upvalue*, std::shared_ptr<Upvalue>> upvalues;
    std::vector<std::string> pending;
    std::unordered_set<std::string> seen;

    WorkerCopy(Vm& from, Vm& to) : source(&from), target(&to) {}
};

// A new worker Vm made like `parent`; lines it prints go to `capture`
// unless the parent has a line hook.
std::unique_ptr<Vm> make_worker_vm(Vm& parent, std::vector<std::string>* capture);

// The natives a worker of `parent` inherits, taken on the parent's own
// thread. A builtin that makes several workers at once takes them once and
// hands them to each, so the lanes neither queue for the table nor each
// walk the whole native library to see that it still holds.
std::shared_ptr<const InheritedGlobals> worker_natives(Vm& parent);
std::unique_ptr<Vm> make_worker_vm(Vm& parent, std::vector<std::string>* capture,
                                   std::shared_ptr<const InheritedGlobals> natives);

bool copy_to_worker(WorkerCopy& copy, const Value& src, Value& dst, std::string& err);
std::shared_ptr<FnObj> copy_function(WorkerCopy& copy, const FnObj& from, std::string& err);
bool copy_pending_globals(WorkerCopy& copy, std::string& err);

// Copies one value and then the globals it needs: what every caller does
// for each value it hands over.
bool copy_value_over(WorkerCopy& copy, const Value& src, Value& dst, std::string& err);

// True when the worker shows no pane; otherwise drops its panes and fails.
bool check_worker_panes(Vm& worker, std::string& err);

// The pane list's version, read before a worker is made (-1 when panes do
// not exist in this program). While it stays the same no pane has been
// made since, so the worker owns none, and check_worker_panes with it
// passes without reading the process-wide pane list: the lanes of a map
// check after every item, and would otherwise queue for that list's lock.
int64_t panes_version_before_worker();
bool check_worker_panes(Vm& worker, int64_t version_before, std::string& err);

// One prepared call of a script function in a fresh worker Vm.
struct WorkerCall {
    std::unique_ptr<Vm> worker;
    Value fn;
    std::vector<Value> args;
    std::vector<std::string> lines;
    Value result;
    std::string error;

    // Makes the call; afterwards result, error and lines hold the outcome
    // and the worker Vm is gone.
    void run();
    ~WorkerCall();
};

// The function and the arguments are copied into the new worker, so the
// call shares no object with the parent. Null with `err` filled when
// something cannot cross.
WorkerCall* make_worker_call(Vm& parent, const Value& fn, std::vector<Value> args,
                             std::string& err);

}  // namespace ovex::userland::velth
