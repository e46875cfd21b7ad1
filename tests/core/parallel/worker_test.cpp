// The copy between Vms: sharing and cycles survive, immutable objects are
// shared, what cannot cross is refused with its text, and worker calls.
#include <gtest/gtest.h>

#include "core/parallel/worker.h"
#include "script.h"

namespace ovex::userland::velth {
namespace {

using velth_test::ScriptVm;

Value global(ScriptVm& s, const char* name) {
    Value* v = s.vm->get_global(name);
    return v ? *v : Value{};
}

Value handle(const char* kind) {
    return make_object_value(ValueTag::Handle, std::make_shared<ExternObj>(kind, std::make_shared<int>(1)));
}

// Copies `src` from the script's Vm into a fresh worker; returns the error.
std::string copy_into(ScriptVm& s, Vm& worker, const Value& src, Value& dst) {
    WorkerCopy cp(*s.vm, worker);
    std::string err;
    copy_value_over(cp, src, dst, err);
    return err;
}

TEST(WorkerCopy, KeepsSharingAndCycles) {
    ScriptVm s;
    ASSERT_TRUE(s.run("let l = [1]\npush(l, l)\nlet m = {a: [2]}\nlet pair = [m, m]\nlet t = \"some text\"").ok);
    auto worker = make_worker_vm(*s.vm, nullptr);

    Value l = global(s, "l"), lc;
    ASSERT_EQ(copy_into(s, *worker, l, lc), "");
    ASSERT_EQ(lc.tag, ValueTag::List);
    EXPECT_NE(lc.object, l.object);
    EXPECT_EQ(lc.as_list()[1].object, lc.object);

    Value pair = global(s, "pair"), pc;
    ASSERT_EQ(copy_into(s, *worker, pair, pc), "");
    EXPECT_EQ(pc.as_list()[0].object, pc.as_list()[1].object);
    EXPECT_NE(pc.as_list()[0].object, pair.as_list()[0].object);

    Value t = global(s, "t"), tc;
    ASSERT_EQ(copy_into(s, *worker, t, tc), "");
    EXPECT_EQ(tc.object, t.object);  // strings are shared, not duplicated
}

TEST(WorkerCopy, CanvasesAreCopiedAfreshEachTime) {
    WorkerHooks saved = worker_hooks();
    struct Pixels {
        std::vector<uint32_t> px;
    };
    worker_hooks().canvas_pixels_of = [](const Value& v, const uint32_t*& p, uint32_t& w, uint32_t& h) {
        ExternObj* e = v.extern_obj();
        if (!e || e->kind_name != "canvas") return false;
        auto* px = static_cast<Pixels*>(e->payload.get());
        p = px->px.data();
        w = 2;
        h = 1;
        return true;
    };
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
    EXPECT_EQ(copy_into(s, *worker, make_list({canvas, canvas}), out), "");
    worker_hooks() = saved;
    const auto& items = out.as_list();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_NE(items[0].object, items[1].object);
    EXPECT_NE(items[0].object, canvas.object);
    auto* copied = static_cast<Pixels*>(items[1].extern_obj()->payload.get());
    EXPECT_EQ(copied->px, pix->px);
}

TEST(WorkerCopy, RefusesWhatCannotCross) {
    struct Other final : Obj {
        Other() : Obj(ValueTag::Tensor) {}
    };
    ScriptVm s;
    ASSERT_TRUE(s.run("let e = nil\nentity E { a: 1 }\ne = E\nlet mem = memory_allocate(2)\n"
                      "let ch = StateChannel()\nfn uses_cfg() { return cfg }").ok);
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
        EXPECT_TRUE(out.equals(v) || v.tag == ValueTag::Method) << name;
    }
    Value fr = global(s, "f"), frc;
    copy_into(s, *worker, fr, frc);
    auto* a = static_cast<FrameObj*>(fr.object.get());
    auto* b = static_cast<FrameObj*>(frc.object.get());
    EXPECT_EQ(a->id, b->id);
    EXPECT_EQ(b->generation, 4u);
    EXPECT_NE(a->payload.object, b->payload.object);
}

TEST(WorkerCopy, GlobalsComeOnDemandWithoutReplacingTheTargets) {
    ScriptVm s;
    ASSERT_TRUE(s.run("let x = 2\nlet y = [3]\nfn f() { return [x, y, len(y)] }\nfn g() { return undefined_name }").ok);
    auto worker = make_worker_vm(*s.vm, nullptr);
    worker->set_global("x", make_int(1));
    Value f;
    ASSERT_EQ(copy_into(s, *worker, global(s, "f"), f), "");
    Value g;
    ASSERT_EQ(copy_into(s, *worker, global(s, "g"), g), "");  // a name nobody has is skipped
    EXPECT_EQ(worker->get_global("x")->as_int(), 1);
    ASSERT_NE(worker->get_global("y"), nullptr);
    EXPECT_NE(worker->get_global("y")->object, global(s, "y").object);
    EXPECT_EQ(worker->get_global("len")->object, global(s, "len").object);
    EXPECT_EQ(worker->get_global("undefined_name"), nullptr);
    std::string err;
    Value r = worker->call(f, {}, err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(r.to_text(), "[1, [3], 1]");
}

TEST(WorkerCall, CopiesItsArgumentsAndKeepsLinesOfAFailure) {
    ScriptVm s;
    ASSERT_TRUE(s.run("let l = [1, 2]\nfn count(x) { print(\"n \" + str(len(x)))\n return x }\n"
                      "fn bad(x) { print(\"before\")\n error(\"boom\") }").ok);
    Value l = global(s, "l");
    std::string err;
    std::unique_ptr<WorkerCall> call(make_worker_call(*s.vm, global(s, "count"), {l}, err));
    ASSERT_TRUE(call) << err;
    l.list_obj()->items.push_back(make_int(3));  // the parent goes on using its list
    call->run();
    EXPECT_EQ(call->error, "");
    EXPECT_EQ(call->lines, std::vector<std::string>{"n 2"});
    EXPECT_NE(call->result.object, l.object);
    EXPECT_EQ(call->worker, nullptr);

    std::unique_ptr<WorkerCall> failing(make_worker_call(*s.vm, global(s, "bad"), {make_int(1)}, err));
    ASSERT_TRUE(failing);
    failing->run();
    EXPECT_EQ(failing->error, "boom");
    EXPECT_TRUE(failing->result.is_nil());
    EXPECT_EQ(failing->lines, std::vector<std::string>{"before"});

    s.vm->set_global("sock", handle("tcp_socket"));
    ASSERT_TRUE(s.run("fn uses() { return sock }").ok);
    err.clear();
    EXPECT_EQ(make_worker_call(*s.vm, global(s, "uses"), {}, err), nullptr);
    EXPECT_EQ(err,
              "a tcp_socket cannot be sent to a worker, which is a VM of its own; open it inside the "
              "function (the global 'sock')");
}

TEST(WorkerCall, AWorkerThatShowsAPaneFails) {
    WorkerHooks saved = worker_hooks();
    static int dropped = 0;
    dropped = 0;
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
    EXPECT_TRUE(call->result.is_nil());
    EXPECT_EQ(dropped, 1);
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
    EXPECT_EQ(w->stop_flag, s.vm->stop_flag);
    EXPECT_EQ(w->files, s.vm->files);
    EXPECT_EQ(w->get_global("secret"), nullptr);
    ASSERT_NE(w->get_global("__native::len"), nullptr);
}

}  // namespace
}  // namespace ovex::userland::velth
