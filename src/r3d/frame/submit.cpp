// The per-target worker that draws submitted frames, and the queueing of a
// frame for it.
#include "r3d/frame/submit.h"

#include <exception>
#include <new>
#include <system_error>
#include <thread>

#include "core/vm/vm.h"
#include "r3d/r3d_builtins.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

bool queue_submitted_frame(Vm& vm, R3dTarget& t, const std::vector<Value>& args, std::string& err) {
    std::unique_lock<std::mutex> hold(t.mutex);
    // Another thread's frame may still wait to be taken: replacing it would
    // drop it while its caller was told it was queued.
    t.work_done.wait(hold, [&t] { return !t.pending; });
    if (!t.submit_error.empty()) {
        err = std::move(t.submit_error);
        t.submit_error.clear();
        return false;
    }
    if (!t.worker.joinable()) {
        // Started before anything is marked queued, so a thread that cannot
        // start leaves no frame that nobody will draw.
        try {
            t.worker = std::thread(submit_worker, &t, t.stop);
        } catch (const std::system_error& e) {
            err = std::string("r3d_submit(): ") + e.what();
            return false;
        }
    }
    t.pending_args = args;
    t.submit_vm = &vm;
    t.pending = true;
    t.busy = true;
    hold.unlock();
    t.work_ready.notify_one();
    return true;
}

namespace {

// One frame: r3d_draw_tex with the submitted arguments, then the after step.
void draw_submitted(Vm& vm, std::vector<Value>& args, std::string& err) {
    // The after value (even nil) asks for the finishing step.
    const bool finish = args.size() >= 6;
    Value after;
    if (finish) {
        after = std::move(args[5]);
        args.resize(5);
    }
    try {
        bi_r3d_draw_tex(vm, args, err);
        if (err.empty() && finish) submit_after(vm, args[0], after, err);
    } catch (const std::bad_alloc&) {
        err = "r3d_submit(): the draw ran out of memory";
    } catch (const std::exception& e) {
        err = std::string("r3d_submit(): the draw failed: ") + e.what();
    } catch (...) {
        err = "r3d_submit(): the draw failed";
    }
}

}  // namespace

void submit_worker(R3dTarget* t, std::shared_ptr<std::atomic<bool>> stop) {
    mark_submit_worker();
    std::string err;
    for (;;) {
        Vm* vm = nullptr;
        {
            std::unique_lock<std::mutex> hold(t->mutex);
            t->work_ready.wait(hold, [&] { return t->pending || stop->load(); });
            if (stop->load()) return;
            t->pending_args.swap(t->current_args);
            t->pending = false;
            vm = t->submit_vm;
        }
        err.clear();
        const uint64_t allocs_before = thread_alloc_counts().first;
        draw_submitted(*vm, t->current_args, err);
        // The worker's own reference: the script may have dropped the
        // handle, and the target must outlive the unlock below.
        Value handle;
        if (!t->current_args.empty()) handle = std::move(t->current_args[0]);
        t->current_args.clear();
        {
            std::lock_guard<std::mutex> hold(t->mutex);
            t->allocs = thread_alloc_counts().first - allocs_before;
            if (!err.empty()) t->submit_error = err;
            // A frame queued meanwhile by another thread keeps the target
            // busy: waiters must not see it idle before that frame is drawn.
            t->busy = t->pending;
        }
        t->work_done.notify_all();
        // When this was the last reference the target is destroyed here, on
        // its own worker, which it detaches; only our copy of the flag is
        // safe to read after this line.
        handle = Value{};
        if (stop->load()) return;
    }
}

}  // namespace ovex::userland::velth
