// The virtual machine: state, globals, output routing, builtin registration,
// the interpreter, calls and running programs.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/value/value.h"
#include "core/vm/bytecode.h"
#include "core/vm/profiler.h"
#include "core/vm/value_stack.h"

namespace ovex::userland::velth {

class Files;     // file storage of the tool or the app host
class KvStore;   // key-value store of the kv_* builtins
struct TaskSet;  // spawned tasks of a Vm

// One timer of a Vm: fired by run_due_timers from display and server loops.
struct Timer {
    uint64_t id = 0;
    double due_ms = 0;     // steady-clock milliseconds
    double period_ms = 0;  // 0 = fires once
    Value fn;
};

// Environment overrides shared between a Vm and its workers.
struct VmSettings {
    std::mutex lock;
    std::map<std::string, std::string> env;
};

struct DebuggerState {
    uint8_t debug_mode = 0;
    uint8_t pause_request = 0;
    uint8_t step_over = 0;
    uint64_t step_depth = 0;
    std::string program_name;
    std::vector<int32_t> last_lines;
    std::unordered_set<int> breakpoints;
    std::function<void(Vm&, const std::string& function_name, const int32_t& line)> debugger_hook;
};

// One active call. Slot 0 (stack[base]) holds the callee.
struct CallFrame {
    ClosureObj* closure = nullptr;
    uint64_t pc = 0;
    uint64_t base = 0;
    std::shared_ptr<ClosureObj> keep_alive;
    FnObj* body = nullptr;
};

// Most call frames one thread holds, over every Vm it is running.
inline constexpr size_t kMaxCallDepth = 1000;

// Words handed to machine code.
struct JitContext {
    Vm* vm = nullptr;
    struct VmState* state = nullptr;
    uint64_t* step_count = nullptr;
    uint64_t* step_limit = nullptr;
    std::vector<CallFrame>* frames = nullptr;
    std::vector<std::shared_ptr<Upvalue>>* open_upvalues = nullptr;
    uint64_t id = 0;
    uint64_t frame_bytes_limit = 0;  // frame_limit frames, in bytes
};

// Argument list and error text of one depth of native-call nesting.
struct NativeArgs {
    std::vector<Value> args;
    std::string err;
};

// Collector statistics, in the order mem_stats reports them.
struct GcStats {
    uint64_t young_runs = 0;
    uint64_t full_runs = 0;
    uint64_t collected = 0;
    double young_last_ms = 0;
    double young_max_ms = 0;
    double full_last_ms = 0;
    double full_max_ms = 0;
    uint64_t tracked_young = 0;
    uint64_t tracked_old = 0;
};

// The natives a worker machine starts with, shared by the workers made from
// one machine while its natives stay as they were, so a worker is made
// without copying the whole native library in.
struct InheritedGlobals {
    std::unordered_map<std::string, Value> values;
    // What the owner's globals were when this was taken: no erasure since
    // (cache key), the same count, and each slot showing the same native or
    // still none.
    uint64_t cache_key = 0;
    size_t count = 0;
    std::shared_ptr<const InheritedGlobals> beneath;
    struct Slot {
        const Value* at = nullptr;
        const Obj* native = nullptr;
        bool is_native = false;
    };
    std::vector<Slot> slots;
};

// The frames a failed call through a builtin unwound: their traceback lines,
// innermost first, and the source the error lies in.
struct UnwoundFrames {
    std::vector<std::string> lines;
    std::string source;
};

struct VmState {
    ValueStack stack;
    std::vector<CallFrame> frames;
    std::vector<std::shared_ptr<Upvalue>> open_upvalues;
    std::unordered_map<std::string, Value> globals;
    uint64_t id = 0;
    JitContext jit_context;
    std::deque<NativeArgs> native_arg_records;
    std::vector<NativeArgs*> native_args;
    uint64_t native_depth = 0;
    std::vector<std::weak_ptr<MapObj>> module_maps;

    // Cycle collector.
    std::vector<std::weak_ptr<Obj>> young;
    std::vector<std::weak_ptr<Obj>> old;
    uint64_t prune_cursor = 0;
    uint64_t young_threshold = 2048;
    uint64_t full_threshold = 16384;
    uint8_t collecting = 0;
    GcStats stats;
    std::vector<std::shared_ptr<Obj>> candidates;
    std::vector<int32_t> outside_refs;
    std::vector<uint8_t> reached;
    std::vector<uint64_t> work;
    std::vector<Upvalue*> seen_upvalues;

    std::string error_message;
    int error_line = 0;
    int error_column = 0;
    // Set when a builtin failed because a script function it called failed:
    // what that call unwound. Null otherwise, which is all a call costs.
    std::unique_ptr<UnwoundFrames> error_trace;

    // Run bookkeeping.
    uint8_t finished = 0;
    uint8_t stopped = 0;
    uint64_t call_nesting = 0;
    // Frames this Vm may hold: kMaxCallDepth less those of the Vms beneath
    // it on the thread now running it (a task awaited runs on the waiter's
    // thread, so recursion through tasks shares one stack).
    uint64_t frame_limit = kMaxCallDepth;

    // Key under which functions cache global addresses for this Vm. Equal to
    // `id` until a global is erased; each erasure moves it on so that every
    // cached address of this Vm is dropped.
    uint64_t global_cache_key = 0;

    // A worker's natives, read where `globals` has no such name and copied
    // into `globals` on first use (so writes stay the worker's own).
    std::shared_ptr<const InheritedGlobals> inherited;
    // The natives last handed to workers made from this machine.
    std::shared_ptr<const InheritedGlobals> handed_to_workers;

    VmState();
};

struct RunResult {
    bool ok = false;
    Value value;
    std::string error;
    int32_t line = 0;
    int32_t column = 0;
    std::string source;
    std::vector<std::string> traceback;
};

class Vm;

// While alive, a Vm entered from another one on this thread may hold only
// the frames that Vm and those beneath it leave free; the old limit comes
// back on leaving (a team's Vm runs on one thread, then another).
class ThreadFrames {
public:
    explicit ThreadFrames(Vm& vm);
    ~ThreadFrames();
    ThreadFrames(const ThreadFrames&) = delete;
    ThreadFrames& operator=(const ThreadFrames&) = delete;

private:
    VmState* state_;
    uint64_t saved_;
    bool owns_origin_ = false;
};

// The Vm running on the calling thread (null when none).
Vm* current_vm();
// Sets the calling thread's current Vm and returns the previous one.
Vm* exchange_current_vm(Vm* vm);

class Vm {
public:
    std::vector<std::string>* capture_list = nullptr;
    std::function<void(const std::string&)> text_hook;
    std::string pending_text;
    std::function<bool(const std::string& prompt, std::string& line)> read_line_hook;
    int log_level = 1;
    int log_format = 0;  // 0 text, 1 JSON; read by the logging builtins
    Files* files = nullptr;
    std::shared_ptr<VmSettings> settings;
    std::shared_ptr<KvStore> kv_store;
    std::function<void(const std::string&)> line_hook;
    std::shared_ptr<uint8_t> stop_flag;
    std::string import_base_dir;
    std::vector<std::string> imported_modules;
    int import_depth = 0;
    std::string module_path;
    std::function<bool(const std::string& path, std::string& source)> import_source_hook;
    uint64_t step_limit = 0;
    uint64_t step_count = 0;
    std::vector<Timer> timers;
    uint64_t next_timer_id = 1;
    uint8_t is_worker = 0;
    uint8_t may_run_processes = 0;
    uint8_t devices_enabled = 0;
    uint8_t may_touch_environment = 0;
    std::shared_ptr<TaskSet> task_set;
    uint8_t jit_enabled = 1;
    std::vector<Value> type_name_cache;
    DebuggerState debug_state;
    std::unique_ptr<VmState> state;
    int last_error_line = 0;
    int last_error_column = 0;
    // What the last failed script call made through Vm::call unwound, kept
    // for the builtin that made it to report.
    std::unique_ptr<UnwoundFrames> last_error_trace;
    std::string error_location;

    // Objects held for the life of the Vm (Vm::keep_alive).
    std::vector<std::shared_ptr<void>> kept_alive;

    Vm();
    ~Vm();
    Vm(const Vm&) = delete;
    Vm& operator=(const Vm&) = delete;

    // ---- globals and builtins ----
    void register_native(std::string_view name, int32_t min_args, int32_t max_args,
                         NativeFn fn, NativeInPlaceFn in_place = nullptr);
    // A builtin that takes its arguments in place, with its list form (for
    // callers holding an argument list) made from it.
    template <NativeInPlaceFn InPlace>
    void register_in_place(std::string_view name, int32_t min_args, int32_t max_args) {
        register_native(
            name, min_args, max_args,
            [](Vm& vm, std::vector<Value>& args, std::string& err) { return InPlace(vm, args.data(), args.size(), err); },
            InPlace);
    }
    Value* get_global(const std::string& name);
    void set_global(const std::string& name, Value v);
    // Removes one global; false when there was none.
    bool erase_global(const std::string& name);
    std::vector<std::string> global_names() const;
    void retain_globals(const std::vector<std::string>& names);
    uint64_t id() const { return state ? state->id : 0; }
    // Holds a reference until the Vm is destroyed.
    void keep_alive(std::shared_ptr<void> object) { kept_alive.push_back(std::move(object)); }

    // ---- output ----
    void print_line(const std::string& line);
    void write_text(const std::string& text);

    // ---- module maps ----
    void register_module_map(const std::shared_ptr<MapObj>& map);
    void unbind_module_maps();

    // ---- collector ----
    void track_object(const std::shared_ptr<Obj>& obj);
    uint64_t collect_cycles(bool full);
    uint64_t collect_garbage() { return collect_cycles(true); }
    // A full pass that allocates nothing, for when memory is gone: it takes
    // the cycles it can see within bounded windows of the registrations.
    uint64_t collect_without_memory() noexcept;
    GcStats gc_stats();

    // ---- interpreter ----
    bool execute(uint64_t base_depth, bool single_step);
    void close_upvalues(uint64_t from);
    Value read_upvalue(const Upvalue& up) const;
    // Records a runtime error at the innermost frame's instruction P. A
    // negative column takes the column table's entry at P.
    void record_error(std::string message, int line, int column);

    // ---- calls ----
    bool invoke(uint64_t callee, uint8_t n, int32_t line, int32_t column);
    Value call(const Value& callee, const std::vector<Value>& args, std::string& err);

    // Whether calls run machine code: the JIT is on and the sampling
    // profiler is off (machine code does not publish where it is, so its
    // time would be credited to whatever ran before it).
    bool use_jit() const {
        if (!jit_enabled) return false;
        profile_switch_once();
        return !profiling_on();
    }

    // ---- machine-code re-entry ----
    bool run_jit(void* code, uint64_t base);
    bool step_one(uint64_t pos);
    // One instruction of the interpreter's full path (exec_op) for machine
    // code, without entering the loop; the step is already counted.
    bool jit_exec(uint64_t pos);
    // LIST n for machine code: the top n values become a new list (the
    // interpreter's own helper); cannot fail but for memory.
    void jit_list(size_t n);
    // MAP n likewise.
    void jit_map(size_t n);
    // CLOSEUP likewise (the stack is not empty).
    void jit_close_top();
    // IDXGET for machine code: the loop's own fast case (lists, maps by
    // string key), else the full path.
    bool jit_index_get(uint64_t pos);
    bool jit_call(uint64_t pos);
    bool jit_get_global(uint64_t pos);
    bool jit_return();

    // ---- running programs ----
    // Accepts a compile result (anything with an `fn` member holding the
    // top-level function).
    template <class Compiled>
    RunResult run(const Compiled& compiled) {
        return run_function(compiled.fn);
    }
    RunResult run_function(const std::shared_ptr<FnObj>& fn);
    RunResult finish_run(bool ok);
    std::vector<std::string> traceback() const;
    uint64_t frame_count() const { return state ? state->frames.size() : 0; }
    std::vector<std::pair<std::string, Value>> frame_locals() const;

    // The Vm's file storage, or null with the error "<name>(): this machine
    // has no file storage attached".
    Files* need_files(const std::string& builtin_name, std::string& err);

    // Skips teardown at process exit when no native handle is open.
    bool detach_for_exit();

    // Removes this Vm's panes (the pane runtime defines it).
    void drop_panes();

private:
    void invalidate_global_cache();
    uint64_t collect_taken(bool full, std::vector<std::weak_ptr<Obj>>& from_young,
                           std::vector<std::weak_ptr<Obj>>& from_old, std::chrono::steady_clock::time_point started);
    bool detached_ = false;
};

// Calls a builtin, turning an escaped exception into its error text.
void call_native(Value& result, NativeObj& native, Vm& vm, std::vector<Value>& args,
                 std::string& err);

// Integer arithmetic that reports overflow; `out` holds the wrapped result.
bool add_overflows(int64_t a, int64_t b, int64_t& out);
bool sub_overflows(int64_t a, int64_t b, int64_t& out);
bool mul_overflows(int64_t a, int64_t b, int64_t& out);

// The `/` operator.
bool divide_values(const Value& left, const Value& right, Value& out, std::string& err);

// Fills the traceback lines of the current frames into `result`.
void fill_run_traceback(const VmState& state, RunResult& result);
// One frame's traceback line: its function's name and position at pc - 1.
std::string traceback_line(const CallFrame& frame);

// Counted allocation (the process's operator new and delete).
void* counted_alloc(size_t bytes);
void counted_free(void* p) noexcept;
std::pair<uint64_t, uint64_t> thread_alloc_counts();

}  // namespace ovex::userland::velth
