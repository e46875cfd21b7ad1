// The task pool, tasks, teams and the parallel builtins.
#include "core/parallel/tasks.h"

#include <limits>
#include <string>
#include <utility>

#include "core/parallel/worker.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"

namespace ovex::userland::velth {

// ---- jobs and the pool ----

bool Job::claim() {
    // The compare-exchange lets one thread through: a pool thread and an awaiting caller may both
    // try, the first moves 0 to 1, and the other finds 1 or 2 and gets false. Whoever gets true
    // must follow up with run_here() or cancel(), or waiters sleep forever.
    int32_t expected = 0;
    return state.compare_exchange_strong(expected, 1);
}

void Job::finish() {
    // The state changes under the mutex so that a thread in wait() cannot test the old state, miss
    // the notification and then sleep on it.
    mutex.lock();
    state.store(2);
    done.notify_all();
    mutex.unlock();
}

void Job::run_here() {
    if (body) {
        try {
            body();
        } catch (...) {
            // A job body reports through its task or run; nothing escapes.
        }
    }
    // Dropping the body before the job counts as done frees its captures. For a spawned task this
    // also breaks the cycle of task, job, body and task, which would otherwise keep all of them
    // alive.
    body = nullptr;
    finish();
}

// A cancelled job ends in the same state 2 as one that ran, so wait() returns either way and
// cannot tell them apart.
void Job::cancel() {
    body = nullptr;
    finish();
}

void Job::wait() {
    mutex.lock();
    while (state.load() != 2) done.wait(mutex);
    mutex.unlock();
}

namespace {

// The pool mutex covers just the queue and is released before the job runs, so other threads can
// take work meanwhile. A popped job whose claim fails was already run or cancelled elsewhere; its
// stale queue entry is simply dropped here.
void pool_thread(Pool* pool) {
    for (;;) {
        pool->mutex.lock();
        while (pool->queue.empty()) pool->work.wait(pool->mutex);
        std::shared_ptr<Job> job = std::move(pool->queue.front());
        pool->queue.pop_front();
        pool->mutex.unlock();
        if (job->claim()) job->run_here();
    }
}

}  // namespace

// The queue keeps its own reference, and claiming a job elsewhere does not remove the entry.
// Unlocking before the notification spares the woken thread an immediate wait for the mutex.
void Pool::submit(std::shared_ptr<Job> job) {
    mutex.lock();
    queue.push_back(std::move(job));
    mutex.unlock();
    work.notify_one();
}

Pool& task_pool() {
    // Never destroyed: its threads run until the process ends.
    static Pool* pool = [] {
        auto* p = new Pool;
        uint32_t n = hal::processor_count();
        if (n < 1) n = 1;
        for (uint32_t i = 0; i < n; ++i) {
            hal::Thread t([p] { pool_thread(p); });
            // A thread that could not be started is left out, so thread_count() reflects the
            // threads that really run.
            if (!t.joinable()) continue;
            t.detach();
            p->threads.push_back(std::move(t));
        }
        // The threads vector only counts them; keep at least one lane.
        if (p->threads.empty()) p->threads.emplace_back();
        return p;
    }();
    return *pool;
}

// From 64 entries on, each add first squeezes out finished jobs, keeping the rest in order: with
// 64 entries of which 60 are done, 4 stay and the new one makes 5. If none are done, the list
// grows past 64.
void TaskSet::add(std::shared_ptr<Job> job) {
    mutex.lock();
    if (jobs.size() >= 64) {
        size_t kept = 0;
        for (size_t i = 0; i < jobs.size(); ++i) {
            if (jobs[i]->state.load() != 2) jobs[kept++] = std::move(jobs[i]);
        }
        jobs.resize(kept);
    }
    jobs.push_back(std::move(job));
    mutex.unlock();
}

// Each pass takes the whole list under the lock and works on it unlocked, so add() is not blocked
// while jobs run. The loop ends when a pass finds the list empty, which also covers jobs added
// during an earlier pass.
void TaskSet::finish_all() {
    for (;;) {
        mutex.lock();
        std::vector<std::shared_ptr<Job>> pending;
        pending.swap(jobs);
        mutex.unlock();
        if (pending.empty()) return;
        for (auto& job : pending) {
            if (job->claim()) job->run_here();
            else job->wait();
        }
    }
}

// ---- tasks and teams ----

namespace {

struct Team;

// State shared by the handle the program holds and the job that fills it in. A spawn() task owns
// its worker and leaves `team` null; a team_spawn() task has `team` set and no worker of its own.
// The job writes the result, error and lines, and await() reads them once the job is done.
struct Task {
    std::shared_ptr<Job> job;
    std::shared_ptr<Team> team;
    std::unique_ptr<Vm> worker;
    std::vector<std::string> lines;
    Value fn;
    std::vector<Value> args;
    Value result;
    std::string error;
    // Set by the first await(), so that a later await() of the same task gives the result again
    // without printing its lines twice.
    bool lines_replayed = false;
};

// One long-lived Vm with its own copy of the team's function. The Vm captures printed lines into
// `lines`, which is emptied after each call.
struct TeamMember {
    std::unique_ptr<Vm> worker;
    Value fn;
    std::vector<std::string> lines;
};

struct Team {
    // Members hold pointers into their own `lines`, so they are never moved.
    std::vector<std::unique_ptr<TeamMember>> members;
    // 1 from a successful take() until release(). A member's Vm runs one call at a time, so
    // team_map() and team_spawn() both take this flag, and a second caller is turned away rather
    // than made to wait.
    std::atomic<uint8_t> busy{0};

    bool take() {
        uint8_t expected = 0;
        return busy.compare_exchange_strong(expected, 1);
    }
    void release() { busy.store(0); }
    ~Team() {
        // The function value goes before the Vm whose objects it may refer to, and the Vm goes
        // while the `lines` it captures into still exist. Plain member destruction would drop
        // `lines` first.
        for (auto& m : members) {
            m->fn = Value{};
            m->worker.reset();
        }
    }
};

// The shared state of one map call, on the caller's stack. Lanes write results, item_lines and
// item_member without a lock, because each item index is claimed by one lane and the vectors keep
// their size.
struct MapRun {
    std::atomic<uint64_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<Value> results;
    std::vector<std::vector<std::string>> item_lines;
    std::vector<uint32_t> item_member;  // team_map: the member that ran item i
    hal::Mutex mutex;
    // The maximum means no failure. A value equal to `count` means that a lane could not copy the
    // function, which belongs to no item.
    uint64_t first_failure = std::numeric_limits<uint64_t>::max();
    // first_failure, readable by the lanes without the mutex.
    std::atomic<uint64_t> lowest_failure{std::numeric_limits<uint64_t>::max()};
    std::string error;
    uint64_t count = 0;
    uint64_t lanes = 1;

    explicit MapRun(uint64_t n) : results(n), item_lines(n), item_member(n, 0), count(n) {}

    // The lowest index wins whatever the order of arrival: if item 7 fails and then item 3, the
    // error of item 3 is kept; the other way round, item 7 changes nothing. A lane's setup
    // failure, reported at `count`, gives way to any item's failure. The bound is stored before
    // `failed`, so a lane that sees the flag also sees a bound.
    void fail_at(uint64_t k, const std::string& text) {
        mutex.lock();
        if (k < first_failure) {
            first_failure = k;
            lowest_failure.store(k);
            error = text;
        }
        failed.store(true);
        mutex.unlock();
    }

    // Claims the next run of items for one lane: [begin, end), false when
    // none are left or a failure stopped the run. Lanes that took items one
    // at a time would write results and lines of neighbouring items, which
    // share cache lines, from different cores; a run of items keeps each
    // lane's writes together. Runs shrink with what is left (a share of it
    // for each lane), so the last items still spread over every lane.
    bool claim(uint64_t& begin, uint64_t& end) {
        if (failed.load()) return false;
        uint64_t at = next.load();
        for (;;) {
            if (at >= count) return false;
            // With 100 items and 4 lanes the first run takes 100 / 16 = 6 items, [0, 6), and the
            // next 94 / 16 = 5, [6, 11). Below 16 remaining items the division gives 0 and is
            // raised to 1, so a run cannot pass `count`.
            uint64_t take = (count - at) / (lanes * 4);
            if (take < 1) take = 1;
            // On failure the exchange loads the current counter into `at`, so the next round
            // checks the end and computes the share afresh.
            if (next.compare_exchange_weak(at, at + take)) {
                begin = at;
                end = at + take;
                return true;
            }
        }
    }
    // Whether item i of a claimed run still runs: after a failure only the
    // items below the lowest failing one do, so that one is always the
    // lowest of all, as when every item before it has been taken and run.
    bool still_runs(uint64_t i) const { return !failed.load() || i < lowest_failure.load(); }
};

bool is_callable(const Value& v) {
    return v.tag == ValueTag::Fn || v.tag == ValueTag::Native || v.tag == ValueTag::Method;
}

// Returns null unless the value is a handle of the given kind with a payload. The cast itself is
// unchecked: it relies on each kind name being paired with one type, "task" with Task and "team"
// with Team, in make_handle() as well as here.
template <class T>
std::shared_ptr<T> handle_payload(const Value& v, const char* kind) {
    ExternObj* h = v.extern_obj();
    if (!h || h->kind_name != kind || !h->payload) return nullptr;
    return std::static_pointer_cast<T>(h->payload);
}

Value make_handle(const char* kind, std::shared_ptr<void> payload) {
    return make_object_value(ValueTag::Handle, std::make_shared<ExternObj>(kind, std::move(payload)));
}

// One item: copy it in, call, check panes, collect its lines.
bool map_item(MapRun& run, uint64_t i, WorkerCopy& cp, Vm& worker, const Value& fn,
              const ListObj& items, std::vector<std::string>& lines, int64_t panes_version) {
    std::string err;
    Value item;
    if (!copy_value_over(cp, items.items[i], item, err)) {
        // Lines still go to the item's slot when its copy fails, and `lines` is cleared because
        // the worker keeps capturing into that same vector for the next item.
        run.item_lines[i] = std::move(lines);
        lines.clear();
        run.fail_at(i, err);
        return false;
    }
    Value result = worker.call(fn, {item}, err);
    // Panes are checked only after a call without error, so the call's own error is not
    // overwritten.
    if (err.empty()) check_worker_panes(worker, panes_version, err);
    run.item_lines[i] = std::move(lines);
    lines.clear();
    if (!err.empty()) {
        run.fail_at(i, err);
        return false;
    }
    // The result still consists of objects the worker made. parallel_map() can hand them on
    // because its workers end with the call; team_map() has to copy them out first.
    run.results[i] = std::move(result);
    return true;
}

void parallel_lane(MapRun* run, Vm* caller, const ListObj* items, Value fn,
                   const std::shared_ptr<const InheritedGlobals>& natives) {
    // A lane that starts late, after the others took everything or one failed, leaves before
    // paying for a Vm.
    if (run->next.load() >= run->count || run->failed.load()) return;
    std::vector<std::string> lines;
    // Read before the worker exists, so that a pane shown during an item changes the version and
    // triggers the full check.
    const int64_t panes_version = panes_version_before_worker();
    std::unique_ptr<Vm> worker = make_worker_vm(*caller, &lines, natives);
    {
        // One copy table serves the function and every item of this lane, so an object reached
        // from several items is copied once per lane and stays shared among them. The block ends
        // the table and local_fn before the worker is destroyed.
        WorkerCopy cp(*caller, *worker);
        Value local_fn;
        std::string err;
        if (!copy_value_over(cp, fn, local_fn, err)) {
            // Reported at `count`, one past the last item, so finish_map() leaves out the item
            // number.
            run->fail_at(run->count, err);
        } else {
            uint64_t begin = 0, end = 0;
            bool going = true;
            while (going && run->claim(begin, end)) {
                for (uint64_t i = begin; i < end && going; ++i)
                    going = run->still_runs(i) &&
                            map_item(*run, i, cp, *worker, local_fn, *items, lines, panes_version);
            }
        }
    }
    worker.reset();
}

void member_lane(MapRun* run, Vm* caller, const ListObj* items, TeamMember* member,
                 uint32_t index) {
    // The table lives for one team_map() call, while the member's Vm and function carry on to the
    // next; the items are therefore copied afresh for each call.
    WorkerCopy cp(*caller, *member->worker);
    uint64_t begin = 0, end = 0;
    bool going = true;
    while (going && run->claim(begin, end)) {
        for (uint64_t i = begin; i < end && going; ++i) {
            going = run->still_runs(i);
            if (!going) break;
            // Noted before the item runs, so team_map() knows which member's Vm to copy the result
            // out of.
            run->item_member[i] = index;
            // A member lives across calls and may own panes made earlier.
            going = map_item(*run, i, cp, *member->worker, member->fn, *items, member->lines, -1);
        }
    }
}

// Submits lanes - 1 jobs running `lane(j)`, runs lane 0 here, then cancels
// or waits for the submitted ones.
void run_lanes(size_t lanes, const std::function<void(size_t)>& lane) {
    std::vector<std::shared_ptr<Job>> jobs;
    if (lanes > 1) {
        Pool& pool = task_pool();
        for (size_t j = 1; j < lanes; ++j) {
            auto job = std::make_shared<Job>();
            // The body refers to `lane` and, through it, to the caller's locals. That holds
            // because run_lanes() does not return normally before each job is cancelled or
            // finished.
            job->body = [&lane, j] { lane(j); };
            jobs.push_back(job);
            pool.submit(std::move(job));
        }
    }
    // The calling thread works too, so the map gets done even when every pool thread is busy, as
    // with a map started inside another one.
    lane(0);
    for (auto& job : jobs) {
        // Once lane 0 has returned, either no items are left or the run has failed, so a lane
        // still in the queue would find nothing to do and is dropped.
        if (job->claim()) job->cancel();
        else job->wait();
    }
}

// Replays the lines in item order and builds the result or the error.
Value finish_map(Vm& vm, MapRun& run, const char* name, std::string& err) {
    // Captured lines are printed before the failure check, so the output of the items that ran
    // shows up even when the map returns an error.
    for (const auto& lines : run.item_lines) {
        for (const auto& line : lines) vm.print_line(line);
    }
    if (run.failed.load()) {
        err = std::string(name) + "(): ";
        if (run.first_failure != run.count) err += "item " + std::to_string(run.first_failure) + ": ";
        err += run.error;
        return Value{};
    }
    // Worked out before the results are moved into the list below, which empties the vector.
    bool holds_container = false;
    for (const auto& r : run.results) holds_container = holds_container || r.is_container();
    for (const auto& r : run.results) {
        if (r.is_container()) vm.track_object(r.object);
    }
    Value out = make_list(std::move(run.results));
    if (holds_container) vm.track_object(out.object);
    return out;
}

Value bi_parallel_map(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::List || !args[0].list_obj()) {
        err = std::string("parallel_map() wants a list, got a ") + type_name(args[0].tag);
        return Value{};
    }
    if (!is_callable(args[1])) {
        err = std::string("parallel_map() wants a function to call, got a ") + type_name(args[1].tag);
        return Value{};
    }
    // These local values hold references, which keep `items` valid until the lanes are finished.
    Value list = args[0];
    Value fn = args[1];
    const ListObj* items = list.list_obj();
    const uint64_t count = items->items.size();
    if (count == 0) return make_list({});
    MapRun run(count);
    // The caller counts as a lane: 3 items on 8 threads give 3 lanes, that is 2 submitted jobs and
    // lane 0 here.
    size_t lanes = std::min<uint64_t>(task_pool().thread_count(), count);
    run.lanes = lanes;
    // Fetched once on the calling thread and shared by the lanes, so they need not each look
    // through the caller's globals.
    const std::shared_ptr<const InheritedGlobals> natives = worker_natives(vm);
    run_lanes(lanes, [&](size_t) { parallel_lane(&run, &vm, items, fn, natives); });
    return finish_map(vm, run, "parallel_map", err);
}

Value bi_parallel_lanes(Vm&, std::vector<Value>&, std::string&) {
    return make_int(static_cast<int64_t>(task_pool().thread_count()));
}

Value bi_spawn(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!is_callable(args[0])) {
        err = std::string("spawn() wants a function to call, got a ") + type_name(args[0].tag);
        return Value{};
    }
    auto task = std::make_shared<Task>();
    task->worker = make_worker_vm(vm, &task->lines);
    {
        // The copy's table holds references to what it made; it must be gone
        // before the task can run, or a worker that finishes first sees the
        // copies as still held from outside and leaves their cycles behind.
        WorkerCopy cp(vm, *task->worker);
        std::string copy_err;
        bool ok = copy_to_worker(cp, args[0], task->fn, copy_err);
        task->args.resize(args.size() - 1);
        for (size_t i = 1; ok && i < args.size(); ++i) {
            ok = copy_to_worker(cp, args[i], task->args[i - 1], copy_err);
        }
        // Globals named by the copied functions are brought over once, after the function and all
        // arguments, through the same table, so an object that an argument and a global share
        // stays shared in the worker.
        if (ok) ok = copy_pending_globals(cp, copy_err);
        if (!ok) {
            err = "spawn(): " + copy_err;
            return Value{};
        }
    }
    auto job = std::make_shared<Job>();
    Task* t = task.get();
    job->body = [task] {
        Task& k = *task;
        k.error.clear();
        k.result = k.worker->call(k.fn, k.args, k.error);
        if (k.error.empty()) check_worker_panes(*k.worker, k.error);
        if (!k.error.empty()) k.result = Value{};
        // The function and arguments go before the worker they refer into. The result stays in the
        // task and outlives the Vm.
        k.fn = Value{};
        k.args.clear();
        k.worker.reset();
    };
    t->job = job;
    if (!vm.task_set) vm.task_set = std::make_shared<TaskSet>();
    // The job joins the Vm's set before the pool can see it, so finish_all() covers it from the
    // moment it may run.
    vm.task_set->add(job);
    task_pool().submit(std::move(job));
    return make_handle("task", std::move(task));
}

// Runs on the awaiting thread after the job is done, while the team is still marked busy, so
// member 0's Vm is idle during the copy. Moving `team` out of the task makes a second await() skip
// this step.
void take_team_result(Vm& vm, Task& task) {
    std::shared_ptr<Team> team = std::move(task.team);
    if (task.error.empty()) {
        WorkerCopy cp(*team->members[0]->worker, vm);
        Value copy;
        std::string err;
        if (copy_value_over(cp, task.result, copy, err)) {
            task.result = std::move(copy);
        } else {
            task.result = Value{};
            task.error = "its result could not be copied out: " + err;
        }
    }
    // Comes last, after a failed copy too: once released, another call may run on the member and
    // change what is being copied.
    team->release();
}

Value bi_await(Vm& vm, std::vector<Value>& args, std::string& err) {
    std::shared_ptr<Task> task = handle_payload<Task>(args[0], "task");
    if (!task) {
        err = std::string("await() wants a task from spawn(), got a ") + type_name(args[0].tag);
        return Value{};
    }
    // A task still in the queue runs right here, so await() does not depend on a pool thread
    // becoming free.
    if (task->job->claim()) task->job->run_here();
    else task->job->wait();
    if (task->team) take_team_result(vm, *task);
    if (!task->lines_replayed) {
        task->lines_replayed = true;
        // The worker that made the result is gone; the caller's collector
        // looks after its cycles from now on.
        if (task->result.is_container()) vm.track_object(task->result.object);
        std::vector<std::string> lines = std::move(task->lines);
        task->lines.clear();
        for (const auto& line : lines) vm.print_line(line);
    }
    if (!task->error.empty()) {
        err = "await(): the task failed: " + task->error;
        return Value{};
    }
    return task->result;
}

Value bi_task_done(Vm&, std::vector<Value>& args, std::string& err) {
    std::shared_ptr<Task> task = handle_payload<Task>(args[0], "task");
    if (!task) {
        err = std::string("task_done() wants a task from spawn(), got a ") + type_name(args[0].tag);
        return Value{};
    }
    // Only looks at the state: a queued or running job gives false, and the job is neither claimed
    // nor waited for.
    return make_bool(task->job->state.load() == 2);
}

Value bi_team(Vm& vm, std::vector<Value>& args, std::string& err) {
    if (!is_callable(args[0])) {
        err = std::string("team() wants a function to call, got a ") + type_name(args[0].tag);
        return Value{};
    }
    int64_t count = static_cast<int64_t>(task_pool().thread_count());
    if (args.size() > 1) {
        if (args[1].tag != ValueTag::Int || args[1].as_int() < 1) {
            err = "team() wants a count of workers of at least 1";
            return Value{};
        }
        count = args[1].as_int();
    }
    auto team = std::make_shared<Team>();
    team->members.reserve(static_cast<size_t>(count));
    const std::shared_ptr<const InheritedGlobals> natives = worker_natives(vm);
    for (int64_t i = 0; i < count; ++i) {
        auto member = std::make_unique<TeamMember>();
        member->worker = make_worker_vm(vm, &member->lines, natives);
        // Each member gets its own table and so its own copy of the function and the globals it
        // names. Those copies stay with the member, and later calls do not refresh globals it
        // already has.
        WorkerCopy cp(vm, *member->worker);
        std::string copy_err;
        if (!copy_value_over(cp, args[0], member->fn, copy_err)) {
            err = "team(): " + copy_err;
            return Value{};
        }
        team->members.push_back(std::move(member));
    }
    return make_handle("team", std::move(team));
}

Value bi_team_map(Vm& vm, std::vector<Value>& args, std::string& err) {
    std::shared_ptr<Team> team = handle_payload<Team>(args[0], "team");
    if (!team) {
        err = std::string("team_map() wants a team from team(), got a ") + type_name(args[0].tag);
        return Value{};
    }
    if (args[1].tag != ValueTag::List || !args[1].list_obj()) {
        err = std::string("team_map() wants a list, got a ") + type_name(args[1].tag);
        return Value{};
    }
    Value list = args[1];
    const ListObj* items = list.list_obj();
    const uint64_t count = items->items.size();
    if (count == 0) return make_list({});
    // Taken after the argument checks and the empty-list return, so none of those exits has to
    // release the team.
    if (!team->take()) {
        err = "team_map(): this team is already running a team_map; one at a time";
        return Value{};
    }
    // Releases the team on every way out from here, after the results have been copied and the
    // output replayed.
    struct Release {
        Team& t;
        ~Release() { t.release(); }
    } release{*team};

    MapRun run(count);
    size_t lanes = std::min<uint64_t>(team->members.size(), count);
    run.lanes = lanes;
    run_lanes(lanes, [&](size_t j) {
        member_lane(&run, &vm, items, team->members[j].get(), static_cast<uint32_t>(j));
    });
    if (!run.failed.load()) {
        // The members keep running later calls on pool threads, so results
        // come out as copies the caller alone owns. One pass per member
        // keeps sharing between results of the same member.
        std::vector<std::unique_ptr<WorkerCopy>> passes(team->members.size());
        for (uint64_t i = 0; i < count; ++i) {
            uint32_t m = run.item_member[i];
            // Made on first use, so members that ran no item cost nothing: with 4 members and 2
            // items at most two passes are made.
            if (!passes[m]) passes[m] = std::make_unique<WorkerCopy>(*team->members[m]->worker, vm);
            Value copy;
            std::string copy_err;
            if (!copy_value_over(*passes[m], run.results[i], copy, copy_err)) {
                // Recorded as a failure of item i, so finish_map() reports it in the same form as
                // an item whose call failed.
                run.fail_at(i, "its result could not be copied out: " + copy_err);
                break;
            }
            run.results[i] = std::move(copy);
        }
    }
    return finish_map(vm, run, "team_map", err);
}

Value bi_team_spawn(Vm& vm, std::vector<Value>& args, std::string& err) {
    std::shared_ptr<Team> team = handle_payload<Team>(args[0], "team");
    if (!team) {
        err = std::string("team_spawn() wants a team from team(), got a ") + type_name(args[0].tag);
        return Value{};
    }
    if (!team->take()) {
        err = "team_spawn(): this team is running a call already (await it first); one at a time";
        return Value{};
    }
    auto task = std::make_shared<Task>();
    task->team = team;
    // A spawned call uses the first member alone, yet the whole team stays busy until await() has
    // copied the result out.
    TeamMember* member = team->members[0].get();
    {
        WorkerCopy cp(vm, *member->worker);
        task->args.resize(1);
        std::string copy_err;
        if (!copy_value_over(cp, args[1], task->args[0], copy_err)) {
            // No job will exist to be awaited on this path, so the team is released by hand.
            team->release();
            err = "team_spawn(): " + copy_err;
            return Value{};
        }
    }
    auto job = std::make_shared<Job>();
    Task* t = task.get();
    // The body holds the task until it has run; the task holds the team.
    job->body = [task, member] {
        Task& k = *task;
        k.error.clear();
        k.result = member->worker->call(member->fn, k.args, k.error);
        if (k.error.empty()) check_worker_panes(*member->worker, k.error);
        if (!k.error.empty()) k.result = Value{};
        // The member's captured lines move into the task, where await() finds them, and the member
        // starts its next call with an empty list. Unlike a spawn() task, the function and the Vm
        // are kept.
        k.lines = std::move(member->lines);
        member->lines.clear();
        k.args.clear();
    };
    t->job = job;
    if (!vm.task_set) vm.task_set = std::make_shared<TaskSet>();
    vm.task_set->add(job);
    task_pool().submit(std::move(job));
    return make_handle("task", std::move(task));
}

}  // namespace

VELTH_STARTUP_CODE void register_parallel_builtins(Vm& vm) {
    // The two numbers are the least and the most arguments. The builtins index `args` up to the
    // minimum without checking its size, so a lower minimum here would need a check there; team()
    // tests the size for its optional count.
    vm.register_native("parallel_map", 2, 2, bi_parallel_map);
    vm.register_native("parallel_lanes", 0, 0, bi_parallel_lanes);
    vm.register_native("spawn", 1, -1, bi_spawn);
    vm.register_native("await", 1, 1, bi_await);
    vm.register_native("task_done", 1, 1, bi_task_done);
    vm.register_native("team", 1, 2, bi_team);
    vm.register_native("team_map", 2, 2, bi_team_map);
    vm.register_native("team_spawn", 2, 2, bi_team_spawn);
}

}  // namespace ovex::userland::velth
