// r3d_submit and r3d_wait.
#include "core/vm/vm.h"
#include "r3d/frame/submit.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

// The after map is judged on the calling thread, so a malformed one fails here and no frame is
// queued. On success the handle is returned.
Value bi_r3d_submit(Vm& vm, std::vector<Value>& args, std::string& err) {
    auto t = r3d_target_arg(args[0], err, "r3d_submit", true);
    if (!t) return make_nil();
    if (args.size() >= 6 && !check_submit_after(args[5], err)) return make_nil();
    if (!queue_submitted_frame(vm, *t, args, err)) return make_nil();
    return args[0];
}

Value bi_r3d_wait(Vm&, std::vector<Value>& args, std::string& err) {
    auto t = r3d_target_arg(args[0], err, "r3d_wait", false);
    if (!t) return make_nil();
    std::lock_guard<std::mutex> hold(t->mutex);
    if (!t->submit_error.empty()) {
        // Moved out and cleared, so a failed frame is reported once, either here or by the next
        // submit, whichever comes first.
        err = std::move(t->submit_error);
        t->submit_error.clear();
        return make_nil();
    }
    return args[0];
}

}  // namespace ovex::userland::velth
