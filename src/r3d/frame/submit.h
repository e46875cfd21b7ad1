// Frames drawn in the background: r3d_submit hands r3d_draw_tex's arguments
// to the target's own worker thread and returns at once; r3d_wait waits for
// that frame and reports its error. The optional after step puts a sky
// behind the frame, finishes it and copies it onto a canvas, on the worker.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;
struct R3dTarget;

Value bi_r3d_submit(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_r3d_wait(Vm& vm, std::vector<Value>& args, std::string& err);

// Queues `args` (the whole argument list, the handle first) as the target's
// next frame, starting its worker when it has none. A frame that failed
// earlier is reported into `err` instead and nothing is queued. Waits while
// another thread's frame is still pending, so that no queued frame is
// dropped unseen.
bool queue_submitted_frame(Vm& vm, R3dTarget& t, const std::vector<Value>& args, std::string& err);

// The body of a target's worker. `t` is valid until the worker drops the
// last reference to it; from then on only `stop` is read.
void submit_worker(R3dTarget* t, std::shared_ptr<std::atomic<bool>> stop);

// Judges the after map before anything is queued.
bool check_submit_after(const Value& after, std::string& err);
// The after step on the worker: sky, finishing and the copy onto a canvas.
void submit_after(Vm& vm, const Value& target, const Value& after, std::string& err);

}  // namespace ovex::userland::velth
