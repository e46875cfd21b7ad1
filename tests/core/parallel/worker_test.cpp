// The copy between Vms: sharing and cycles survive, immutable objects are
// shared, what cannot cross is refused with its text, and worker calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/parallel/worker.h"
#include "script.h"

namespace ovex::userland::velth {
namespace {

using velth_test::ScriptRun;
using velth_test::ScriptVm;

// Returns a copy of the slot, so its object pointer is the script's own and can be compared for
// identity. A name that is not set gives a default Value instead of a null dereference.
Value global(ScriptVm& s, const char* name) {
    Value* v = s.vm->get_global(name);
    return v ? *v : Value{};
}

// Makes a handle that is refused by its kind name alone; the payload is a dummy int that nothing
// here reads.
Value handle(const char* kind) {
    return make_object_value(ValueTag::Handle, std::make_shared<ExternObj>(kind, std::make_shared<int>(1)));
}

// Copies `src` from the script's Vm into a fresh worker; returns the error.
std::string copy_into(ScriptVm& s, Vm& worker, const Value& src, Value& dst) {
    // Each call has a WorkerCopy of its own, so a test of sharing must put both references inside
    // one source value, as `pair` does below.
    WorkerCopy cp(*s.vm, worker);
    std::string err;
    copy_value_over(cp, src, dst, err);
    return err;
}

TEST(WorkerCopy, KeepsSharingAndCycles) {
    ScriptVm s;
    // After this `l` is [1, l], a list that holds itself at index 1, and `pair` holds the one map
    // `m` twice.
    ASSERT_TRUE(s.run("let l = [1]\npush(l, l)\nlet m = {a: [2]}\nlet pair = [m, m]\nlet t = \"some text\"").ok);
    auto worker = make_worker_vm(*s.vm, nullptr);

    Value l = global(s, "l"), lc;
    ASSERT_EQ(copy_into(s, *worker, l, lc), "");
    ASSERT_EQ(lc.tag, ValueTag::List);
    EXPECT_NE(lc.object, l.object);
    // The cycle must close on the new list. Were this the parent's object, the worker would still
    // reach into the program's data.
    EXPECT_EQ(lc.as_list()[1].object, lc.object);

    Value pair = global(s, "pair"), pc;
    ASSERT_EQ(copy_into(s, *worker, pair, pc), "");
    // One map held twice arrives as one new map held twice, not as two equal maps.
    EXPECT_EQ(pc.as_list()[0].object, pc.as_list()[1].object);
    EXPECT_NE(pc.as_list()[0].object, pair.as_list()[0].object);

    Value t = global(s, "t"), tc;
    ASSERT_EQ(copy_into(s, *worker, t, tc), "");
    EXPECT_EQ(tc.object, t.object);  // strings are shared, not duplicated
}

TEST(WorkerCopy, CanvasesAreCopiedAfreshEachTime) {
    // The hooks are shared by the whole process, so the fakes set below must be taken out again or
    // later tests would run with them.
    WorkerHooks saved = worker_hooks();
    struct Pixels {
        std::vector<uint32_t> px;
    };
    // Reports any "canvas" handle as 2 by 1, which fits the two pixels used below, and answers
    // false for other values. The pointer leads into the payload and is good only while the handle
    // lives.
    worker_hooks().canvas_pixels_of = [](const Value& v, const uint32_t*& p, uint32_t& w, uint32_t& h) {
        ExternObj* e = v.extern_obj();
        if (!e || e->kind_name != "canvas") return false;
        auto* px = static_cast<Pixels*>(e->payload.get());
        p = px->px.data();
        w = 2;
        h = 1;
        return true;
    };
    // Ignores the size it is given, because the checks compare only the pixel vector.
    worker_hooks().make_canvas_value = [](uint32_t, uint32_t, std::vector<uint32_t> px) {
        auto p = std::make_shared<Pixels>();
        p->px = std::move(px);
        return make_object_value(ValueTag::Handle, std::make_shared<ExternObj>("canvas", p));
    };
    auto pix = std::make_shared<Pixels>();
    pix->px = {7, 9};
    Value canvas = make_object_value(ValueTag::Handle, std::make_shared<ExternObj>("canvas", pix));
    ScriptVm s;
    auto worker = make_worker_vm(*s.vm, nullptr);
    Value out;
    // The same canvas goes in twice. Unlike the shared map in the test above, it must come out as
    // two separate objects.
    EXPECT_EQ(copy_into(s, *worker, make_list({canvas, canvas}), out), "");
    // Put back before the ASSERT below, which leaves the function when it fails and would skip a
    // later restore.
    worker_hooks() = saved;
    const auto& items = out.as_list();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_NE(items[0].object, items[1].object);
    EXPECT_NE(items[0].object, canvas.object);
    auto* copied = static_cast<Pixels*>(items[1].extern_obj()->payload.get());
    EXPECT_EQ(copied->px, pix->px);
}

TEST(WorkerCopy, RefusesWhatCannotCross) {
    // A bare object with the Tensor tag, so the refusal can rest on nothing but the tag. Its text
    // ends without the advice the other rows carry.
    struct Other final : Obj {
        Other() : Obj(ValueTag::Tensor) {}
    };
    ScriptVm s;
    ASSERT_TRUE(s.run("let e = nil\nentity E { a: 1 }\ne = E\nlet mem = memory_allocate(2)\n"
                      "let ch = StateChannel()\nfn uses_cfg() { return cfg }").ok);
    // `uses_cfg` was defined before `cfg` existed. The name is looked up when the function is
    // copied, which is why the error can name the global that brought the handle in.
    s.vm->set_global("cfg", handle("tcp_socket"));
    struct Row {
        Value v;
        std::string text;
    } rows[] = {
        {global(s, "uses_cfg"),
         "a tcp_socket cannot be sent to a worker, which is a VM of its own; open it inside the "
         "function (the global 'cfg')"},
        {global(s, "ch"),
         "a channel cannot be sent to a worker, which is a VM of its own; make it inside the function"},
        {global(s, "mem"),
         "a memory cannot be sent to a worker, which is a VM of its own; make it inside the function"},
        {make_list({global(s, "e")}),
         "a entity cannot be sent to a worker, which is a VM of its own; make it inside the function"},
        {make_object_value(ValueTag::Tensor, std::make_shared<Other>()), "a tensor cannot be sent to a worker"},
    };
    for (const Row& row : rows) {
        // A new worker for each row, so that nothing a refused copy left behind can affect the
        // next one.
        auto worker = make_worker_vm(*s.vm, nullptr);
        Value out;
        EXPECT_EQ(copy_into(s, *worker, row.v, out), row.text);
    }
}

TEST(WorkerCopy, CapabilitiesFramesAndBytesAreCopied) {
    ScriptVm s;
    ASSERT_TRUE(s.run("let c = Capability(\"r\", 7, 9)\nlet f = StateFrame([1], 4)\nlet b = c.can").ok);
    auto worker = make_worker_vm(*s.vm, nullptr);
    for (const char* name : {"c", "f", "b"}) {
        Value v = global(s, name), out;
        ASSERT_EQ(copy_into(s, *worker, v, out), "") << name;
        EXPECT_NE(out.object, v.object) << name;
        // Capabilities and frames must equal their source. The method `b`, taken from `c`, is
        // excused from that and only has to be a new object.
        EXPECT_TRUE(out.equals(v) || v.tag == ValueTag::Method) << name;
    }
    Value fr = global(s, "f"), frc;
    copy_into(s, *worker, fr, frc);
    auto* a = static_cast<FrameObj*>(fr.object.get());
    auto* b = static_cast<FrameObj*>(frc.object.get());
    // The frame keeps its id and its generation, the 4 given to StateFrame, while the list inside
    // it is copied too.
    EXPECT_EQ(a->id, b->id);
    EXPECT_EQ(b->generation, 4u);
    EXPECT_NE(a->payload.object, b->payload.object);
}

TEST(WorkerCopy, GlobalsComeOnDemandWithoutReplacingTheTargets) {
    ScriptVm s;
    ASSERT_TRUE(s.run("let x = 2\nlet y = [3]\nfn f() { return [x, y, len(y)] }\nfn g() { return undefined_name }").ok);
    auto worker = make_worker_vm(*s.vm, nullptr);
    // Set before the copy and different from the program's 2, so the checks can tell whether
    // copying `f` overwrote it.
    worker->set_global("x", make_int(1));
    Value f;
    ASSERT_EQ(copy_into(s, *worker, global(s, "f"), f), "");
    Value g;
    ASSERT_EQ(copy_into(s, *worker, global(s, "g"), g), "");  // a name nobody has is skipped
    EXPECT_EQ(worker->get_global("x")->as_int(), 1);
    ASSERT_NE(worker->get_global("y"), nullptr);
    EXPECT_NE(worker->get_global("y")->object, global(s, "y").object);
    // The list `y` became a new object, but a native such as `len` is the same object in both Vms.
    EXPECT_EQ(worker->get_global("len")->object, global(s, "len").object);
    EXPECT_EQ(worker->get_global("undefined_name"), nullptr);
    std::string err;
    Value r = worker->call(f, {}, err);
    EXPECT_EQ(err, "");
    // The parts come from different places: 1 is the worker's own `x` and not the program's 2, [3]
    // is the copied `y`, and the last 1 is len([3]).
    EXPECT_EQ(r.to_text(), "[1, [3], 1]");
}

TEST(WorkerCall, CopiesItsArgumentsAndKeepsLinesOfAFailure) {
    ScriptVm s;
    ASSERT_TRUE(s.run("let l = [1, 2]\nfn count(x) { print(\"n \" + str(len(x)))\n return x }\n"
                      "fn bad(x) { print(\"before\")\n error(\"boom\") }").ok);
    Value l = global(s, "l");
    std::string err;
    // Arguments are copied here, not in run(), so what the parent does to them between the two
    // calls does not reach the worker.
    std::unique_ptr<WorkerCall> call(make_worker_call(*s.vm, global(s, "count"), {l}, err));
    ASSERT_TRUE(call) << err;
    l.list_obj()->items.push_back(make_int(3));  // the parent goes on using its list
    call->run();
    EXPECT_EQ(call->error, "");
    // The list had two items when the call was made. "n 3" would mean the worker saw the push that
    // came after.
    EXPECT_EQ(call->lines, std::vector<std::string>{"n 2"});
    EXPECT_NE(call->result.object, l.object);
    // run() lets go of the worker when it is done, so the result has to stand without the Vm that
    // made it.
    EXPECT_EQ(call->worker, nullptr);

    std::unique_ptr<WorkerCall> failing(make_worker_call(*s.vm, global(s, "bad"), {make_int(1)}, err));
    ASSERT_TRUE(failing);
    failing->run();
    // The bare text of the script's error. Prefixes such as "parallel_map(): item 3:" are put on
    // by the callers of this layer.
    EXPECT_EQ(failing->error, "boom");
    EXPECT_TRUE(failing->result.is_nil());
    EXPECT_EQ(failing->lines, std::vector<std::string>{"before"});

    s.vm->set_global("sock", handle("tcp_socket"));
    ASSERT_TRUE(s.run("fn uses() { return sock }").ok);
    err.clear();
    // A function that cannot cross is refused when the call is made: the result is null, there is
    // nothing to run, and the reason is in `err`.
    EXPECT_EQ(make_worker_call(*s.vm, global(s, "uses"), {}, err), nullptr);
    EXPECT_EQ(err,
              "a tcp_socket cannot be sent to a worker, which is a VM of its own; open it inside the "
              "function (the global 'sock')");
}

TEST(WorkerCall, AWorkerThatShowsAPaneFails) {
    WorkerHooks saved = worker_hooks();
    // Static, so the lambda below can count without a capture. It is set to 0 by hand because a
    // static keeps its value when the test is repeated in one process.
    static int dropped = 0;
    dropped = 0;
    // Claims one pane for every worker and none for the program. `f` itself shows nothing, so the
    // failure can only come from the check that run() makes.
    worker_hooks().shown_pane_count = [](Vm& vm) -> size_t { return vm.is_worker ? 1 : 0; };
    worker_hooks().drop_panes = [](Vm&) { ++dropped; };
    ScriptVm s;
    ASSERT_TRUE(s.run("fn f() { return 1 }").ok);
    std::string err;
    std::unique_ptr<WorkerCall> call(make_worker_call(*s.vm, global(s, "f"), {}, err));
    ASSERT_TRUE(call);
    call->run();
    worker_hooks() = saved;
    EXPECT_EQ(call->error, "a worker (parallel_map, spawn) cannot show a pane; make panes in the program itself");
    // `f` did return 1, but a call that fails the pane check gives no result, and the worker's
    // panes are dropped exactly once.
    EXPECT_TRUE(call->result.is_nil());
    EXPECT_EQ(dropped, 1);
}

// Runs `name` in a fresh worker of the script's Vm; the outcome as text.
std::string in_worker(ScriptVm& s, const char* name, std::vector<Value> args = {}) {
    std::string err;
    std::unique_ptr<WorkerCall> call(make_worker_call(*s.vm, global(s, name), std::move(args), err));
    // The two prefixes keep a refusal to copy apart from an error raised while the function ran.
    if (!call) return "not made: " + err;
    call->run();
    return call->error.empty() ? call->result.to_text() : "error: " + call->error;
}

TEST(WorkerVm, WhatAWorkerWritesStaysInThatWorker) {
    ScriptVm s;
    ASSERT_TRUE(s.run("let count = 0\nlet seen = []\n"
                      "fn bump() { count = count + 1\n push(seen, count)\n len = fn(x) { return -1 }\n"
                      " return [count, seen] }\n"
                      "fn measure() { return len([1, 2]) }").ok);
    const Value len_before = global(s, "len");
    // Each call starts from the program's globals, natives included, however
    // the one before changed them.
    EXPECT_EQ(in_worker(s, "bump"), "[1, [1]]");
    EXPECT_EQ(in_worker(s, "bump"), "[1, [1]]");
    // `bump` replaced `len` by a function returning -1 in its own worker. Had that leaked out,
    // this would read -1.
    EXPECT_EQ(in_worker(s, "measure"), "2");
    EXPECT_EQ(global(s, "count").as_int(), 0);
    EXPECT_EQ(global(s, "seen").to_text(), "[]");
    EXPECT_EQ(global(s, "len").object, len_before.object);
}

TEST(WorkerVm, NativesFollowTheProgramsChanges) {
    ScriptVm s;
    ASSERT_TRUE(s.run("let alias = 1\nfn use_alias() { return alias([1, 2, 3]) }\n"
                      "fn use_len() { return len([1]) }").ok);
    EXPECT_EQ(in_worker(s, "use_len"), "1");
    // The expected text comes from making the same failing call in the program, since `alias` is
    // still the int 1. The test thus asks for equal wording without fixing what it is.
    EXPECT_EQ(in_worker(s, "use_alias"), "error: " + [&] {
        std::string err;
        s.vm->call(global(s, "use_alias"), {}, err);
        return err;
    }());
    // Same names, same count: only the slot now shows a native.
    ASSERT_TRUE(s.run("alias = len").ok);
    EXPECT_EQ(in_worker(s, "use_alias"), "3");
    // A native replaced by a function is no native a worker starts with.
    ASSERT_TRUE(s.run("len = fn(x) { return 99 }").ok);
    // The new `len` is an ordinary function, so it crosses as a copied global that `use_len`
    // needs.
    EXPECT_EQ(in_worker(s, "use_len"), "99");
    // A native the program registers later reaches the next worker.
    s.vm->register_native("late_one", 0, 0, [](Vm&, std::vector<Value>&, std::string&) { return make_int(7); });
    ASSERT_TRUE(s.run("fn use_late() { return late_one() }").ok);
    EXPECT_EQ(in_worker(s, "use_late"), "7");
    ASSERT_TRUE(s.vm->erase_global("late_one"));
    EXPECT_EQ(in_worker(s, "use_late"), "error: 'late_one' is not defined");
}

TEST(WorkerVm, InheritedNativesBehaveAsItsOwn) {
    ScriptVm s;
    auto w = make_worker_vm(*s.vm, nullptr);
    const auto names = w->global_names();
    // binary_search needs sorted input, so this also relies on global_names() giving its names in
    // order.
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), std::string("len")));
    std::vector<std::string> natives;  // the program's natives, and no other global
    for (const std::string& n : s.vm->global_names())
        if (s.vm->get_global(n)->tag == ValueTag::Native) natives.push_back(n);
    EXPECT_EQ(names, natives);
    Value* len = w->get_global("len");
    ASSERT_NE(len, nullptr);
    EXPECT_EQ(len->object, global(s, "len").object);
    *len = make_int(5);  // written through: the worker's own copy, not the program's
    EXPECT_EQ(w->get_global("len")->as_int(), 5);
    EXPECT_EQ(global(s, "len").tag, ValueTag::Native);
    // Erasing an inherited native hides it in this worker only. The second erase finds nothing and
    // returns false, and the program's `str` is checked to be still there.
    EXPECT_TRUE(w->erase_global("str"));
    EXPECT_EQ(w->get_global("str"), nullptr);
    EXPECT_FALSE(w->erase_global("str"));
    EXPECT_NE(w->get_global("print"), nullptr);
    ASSERT_NE(global(s, "str").object, nullptr);

    // A worker's own worker starts from what that worker has now.
    auto nested = make_worker_vm(*w, nullptr);
    EXPECT_EQ(nested->get_global("str"), nullptr);
    ASSERT_NE(nested->get_global("print"), nullptr);
    EXPECT_EQ(nested->get_global("print")->object, global(s, "print").object);
    EXPECT_EQ(nested->get_global("len"), nullptr);  // 5 is no native
}

TEST(WorkerCall, FailuresReadAsInTheProgram) {
    ScriptVm s;
    // Makes `spins` end. A worker takes the limit over from the program, so both sides stop for
    // the same reason.
    s.vm->step_limit = 5000;
    ASSERT_TRUE(s.run("fn missing() { return nope + 1 }\nfn raised() { error(\"boom at \" + str(len([1]))) }\n"
                      "fn bad_arg() { return len(1, 2, 3) }\nfn deep(n) { return deep(n + 1) }\n"
                      "fn spins() { let i = 0\n while true { i = i + 1 } }").ok);
    for (const char* name : {"missing", "raised", "bad_arg", "deep", "spins"}) {
        std::vector<Value> args;
        if (std::string(name) == "deep") args.push_back(make_int(0));
        std::string parent_err;
        // Steps already counted would use up part of the 5000, so the program's count starts again
        // for each function.
        s.vm->step_count = 0;
        s.vm->call(global(s, name), args, parent_err);
        // Without this, a function that succeeds in the program would leave an empty text to
        // compare with.
        ASSERT_NE(parent_err, "") << name;
        EXPECT_EQ(in_worker(s, name, args), "error: " + parent_err) << name;
    }
}

TEST(WorkerCall, WorkersOfOneProgramRunAtOnce) {
    ScriptVm s;
    ASSERT_TRUE(s.run("let base = [1, 2, 3]\n"
                      "fn work(k) { let t = 0\n for i in range(2000) { t = t + len(base) + abs(k) }\n"
                      " base = [k]\n return [t, str(k), len(base)] }").ok);
    constexpr int kThreads = 4, kRounds = 20;
    std::vector<std::vector<std::unique_ptr<WorkerCall>>> calls(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // All 80 calls are made on this thread before any other starts, so only run() happens at
        // the same time, never the copying out of the program's Vm.
        for (int r = 0; r < kRounds; ++r) {
            std::string err;
            calls[t].emplace_back(make_worker_call(*s.vm, global(s, "work"), {make_int(t)}, err));
            ASSERT_TRUE(calls[t].back()) << err;
        }
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // A thread runs only the calls in its own row, so no WorkerCall is touched by two
            // threads.
            for (auto& c : calls[t]) c->run();
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        for (auto& c : calls[t]) {
            EXPECT_EQ(c->error, "");
            std::string want = "[";
            // Each of the 2000 rounds adds len(base), which is 3, and abs(k), which is t. For t =
            // 2 that is 2000 * 5, so the whole text is [10000, "2", 1]; the last 1 is the length
            // of `base` after the worker set it to [k].
            want += std::to_string(2000 * (3 + t));
            want += ", \"";
            want += std::to_string(t);
            want += "\", 1]";
            EXPECT_EQ(c->result.to_text(), want);
        }
    }
    EXPECT_EQ(global(s, "base").to_text(), "[1, 2, 3]");
}

TEST(WorkerVm, TakesConfigurationAndOnlyBuiltins) {
    ScriptVm s;
    ASSERT_TRUE(s.run("let secret = 1").ok);
    s.vm->step_limit = 1234;
    s.vm->may_run_processes = 1;
    s.vm->stop_flag = std::make_shared<uint8_t>(0);
    auto w = make_worker_vm(*s.vm, nullptr);
    EXPECT_TRUE(w->is_worker);
    EXPECT_EQ(w->step_limit, 1234u);
    EXPECT_EQ(w->may_run_processes, 1);
    // The same flag object and not a copy of its value, so a change made through either Vm is seen
    // by both.
    EXPECT_EQ(w->stop_flag, s.vm->stop_flag);
    EXPECT_EQ(w->files, s.vm->files);
    // Globals other than natives come over only when a copied value needs them, and nothing has
    // been copied here.
    EXPECT_EQ(w->get_global("secret"), nullptr);
    ASSERT_NE(w->get_global("__native::len"), nullptr);
}

// Workers count their own references to the program's builtins and to their
// code's string constants; those references must keep the objects alive
// wherever they end up, after the program has dropped its own.
std::atomic<int64_t> g_ticks{0};

TEST(WorkerVm, BuiltinsAndConstantsOutliveTheProgramsReferences) {
    ScriptVm s;
    g_ticks = 0;
    // Lanes and the spawned task can call this at the same time, hence the atomic counter. The
    // first call returns 1.
    s.vm->register_native("tick", 0, 0, [](Vm&, std::vector<Value>&, std::string&) {
        return make_int(g_ticks.fetch_add(1) + 1);
    });
    // A weak pointer, so that watching the object does not itself keep it alive.
    std::weak_ptr<Obj> tick = global(s, "tick").object;
    // Each result carries the native itself and a string constant from the function's code, so
    // both must outlive the worker that returned them.
    ScriptRun first = s.run("let r = parallel_map(range(0, 64), fn(x) { tick()\n return [tick, \"a text too long to be a name\"] })\n"
                      "print(r[5][0] == tick, len(r))\n"
                      "let t = spawn(fn() { let n = 0\n for i in range(0, 20000) { n = tick() }\n return n > 0 })");
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.out(), "true 64\n");
    // The program lets go of the builtin while the task may still be calling
    // it; the next worker made no longer starts with it.
    ASSERT_TRUE(s.vm->erase_global("tick"));
    // The native is held under its plain name and under this one. Both must go before the program
    // has let go of it.
    ASSERT_TRUE(s.vm->erase_global("__native::tick"));
    make_worker_vm(*s.vm, nullptr);
    // The 64 items each ticked once, so one more call returns at least 65, whatever the task
    // added.
    ScriptRun later = s.run("print(await(t))\nprint(r[63][0]() > 64, r[0][1])");
    ASSERT_TRUE(later.ok) << later.error;
    EXPECT_EQ(later.out(), "true\ntrue a text too long to be a name\n");
    EXPECT_FALSE(tick.expired());  // the results still hold it
    // `r` holds `tick` in every one of its 64 results. Once it and the finished task are gone no
    // reference may be left, so a leaked count anywhere would show in the next check.
    ASSERT_TRUE(s.run("r = nil\nt = nil").ok);
    EXPECT_TRUE(tick.expired());
}

}  // namespace
}  // namespace ovex::userland::velth
