/*
 * Script-facing entry points that look up a render target in the first argument, run a finishing
 * step or copy out its motion, and turn a failure into nil plus a message.
 */
#include "r3d/post/post_builtins.h"

#include <algorithm>

#include "r3d/post/post_chain.h"
#include "r3d/post/resolve.h"
#include "r3d/target.h"
#include "tensor/tensor.h"

namespace ovex::userland::velth {

namespace {

// Hands on a message a step left, under the builtin's name.
bool passed_on(R3dTarget& t, const char* name, std::string& err) {
    if (t.resolve_error.empty()) return false;
    err = std::string(name) + "(): " + t.resolve_error;
    // Cleared once reported, so a later call does not return the same message again.
    t.resolve_error.clear();
    return true;
}

}  // namespace

Value bi_r3d_post(Vm&, std::vector<Value>& args, std::string& err) {
    auto t = r3d_target_arg(args[0], err, "r3d_post", true);
    if (!t) return make_nil();
    post_chain(*t);
    if (passed_on(*t, "r3d_post", err)) return make_nil();
    return args[0];
}

Value bi_r3d_grade(Vm&, std::vector<Value>& args, std::string& err) {
    auto t = r3d_target_arg(args[0], err, "r3d_grade", true);
    if (!t) return make_nil();
    // A float frame goes through resolve whether or not grading is on, while an 8-bit one is
    // graded only if asked for. With neither, the target comes back as it was.
    if (t->hdr) {
        resolve(*t);
        if (passed_on(*t, "r3d_grade", err)) return make_nil();
    } else if (t->grade_on) {
        grade_pass(*t);
    }
    return args[0];
}

Value bi_r3d_motion(Vm&, std::vector<Value>& args, std::string& err) {
    auto t = r3d_target_arg(args[0], err, "r3d_motion", false);
    if (!t) return make_nil();
    // Sizes are widened to 64 bits before multiplying, and a negative one counts as zero.
    const int64_t W = std::max(0, t->width), H = std::max(0, t->height);
    const size_t n = static_cast<size_t>(W * H * 2);
    std::vector<float> data = tensor_buffer(n);
    // Copies no more than both sides hold, since the motion buffer is empty or of another size
    // until motion_pass has filled it. The tensor owns its data and does not follow later frames.
    std::copy_n(t->motion.begin(), std::min(n, t->motion.size()), data.begin());
    return tensor_value({H, W, 2}, std::move(data));
}

}  // namespace ovex::userland::velth
