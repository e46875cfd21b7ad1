#include "r3d/target.h"

namespace ovex::userland::velth {

namespace {
thread_local bool submit_worker_mark = false;
}  // namespace

bool on_submit_worker() {
    return submit_worker_mark;
}
void mark_submit_worker() {
    submit_worker_mark = true;
}

R3dTarget::R3dTarget()
    : gpu_why(r3d_not_asked_note), stop(std::make_shared<std::atomic<bool>>(false)) {
    meshes.max_load_factor(1.0f);
    models.max_load_factor(1.0f);
    sprite_sets.max_load_factor(1.0f);
    meshes.rehash(8);
    models.rehash(8);
    sprite_sets.rehash(8);
}

R3dTarget::~R3dTarget() {
    stop->store(true, std::memory_order_seq_cst);
    if (worker.joinable()) {
        if (worker.get_id() == std::this_thread::get_id()) {
            // The worker dropped the last reference: it ends on its own and
            // reads only its copy of the stop flag from here on.
            worker.detach();
        } else {
            { std::lock_guard<std::mutex> hold(mutex); }
            work_ready.notify_all();
            worker.join();
        }
    }
}

std::shared_ptr<R3dTarget> make_r3d_target() {
    return std::make_shared<R3dTarget>();
}

void R3dTarget::wait_idle() {
    std::unique_lock<std::mutex> hold(mutex);
    work_done.wait(hold, [this] { return !busy; });
}

}  // namespace ovex::userland::velth
