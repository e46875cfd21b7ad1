// The after step of a submitted frame: a sky behind it, the frame finished
// as a read-out would finish it, and a copy onto a canvas, all on the
// worker so that the script's thread does none of it.
#include <string>
#include <vector>

#include "core/vm/vm.h"
#include "r3d/post/post_chain.h"
#include "r3d/r3d_builtins.h"
#include "r3d/post/resolve.h"
#include "r3d/frame/submit.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

namespace {

constexpr const char* kAfterShape =
    "r3d_submit(): after is a map {sky: [texture, yaw, fov_deg], into: [canvas, x, y, w, h]}";
constexpr const char* kSkyShape = "r3d_submit(): after.sky is [texture, yaw, fov_deg]";
constexpr const char* kIntoShape = "r3d_submit(): after.into is [canvas, x, y, w, h]";

}  // namespace

bool check_submit_after(const Value& after, std::string& err) {
    if (after.is_nil()) return true;
    const MapObj* m = after.map_obj();
    if (!m) {
        err = kAfterShape;
        return false;
    }
    if (const Value* sky = m->find("sky")) {
        if (sky->tag != ValueTag::List || sky->as_list().size() != 3) {
            err = kSkyShape;
            return false;
        }
        for (const Value& v : sky->as_list())
            if (!v.is_number()) {
                err = std::string(kSkyShape) + ", numbers";
                return false;
            }
    }
    if (const Value* into = m->find("into")) {
        const size_t n = into->tag == ValueTag::List ? into->as_list().size() : 0;
        if (n < 1 || n > 5) {
            err = kIntoShape;
            return false;
        }
        for (size_t i = 1; i < n; ++i)
            if (!into->as_list()[i].is_number()) {
                err = std::string(kIntoShape) + ", the box numbers";
                return false;
            }
    }
    return true;
}

void submit_after(Vm& vm, const Value& target, const Value& after, std::string& err) {
    // nil has neither key: the frame is only finished.
    const MapObj* m = after.map_obj();
    if (const Value* sky = m ? m->find("sky") : nullptr) {
        const auto& s = sky->as_list();
        std::vector<Value> args{target, s[0], s[1], s[2]};
        bi_r3d_sky(vm, args, err);
        if (!err.empty()) return;
    }
    auto tp = r3d_target_arg(target, err, "r3d_grade", true);
    if (!tp) return;
    R3dTarget& t = *tp;
    // The effects first; then HDR frames are graded by the resolve and an
    // 8-bit frame by the grade pass, unless the effects graded it already.
    if (t.wants_post()) post_chain(t);
    if (t.hdr)
        resolve(t);
    else if (t.grade_on && !t.wants_post())
        grade_pass(t);
    if (!t.resolve_error.empty()) {
        err = "r3d_post(): " + t.resolve_error;
        t.resolve_error.clear();
        return;
    }
    if (const Value* into = m ? m->find("into") : nullptr) {
        const auto& box = into->as_list();
        std::vector<Value> args;
        args.reserve(box.size() + 1);
        args.push_back(box[0]);
        args.push_back(target);
        args.insert(args.end(), box.begin() + 1, box.end());
        call_canvas_draw_r3d(vm, args, err);
    }
}

}  // namespace ovex::userland::velth
