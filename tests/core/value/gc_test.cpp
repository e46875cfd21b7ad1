// The cycle collector and allocation accounting.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "core/compiler/compile.h"
#include "core/lang/lang_builtins.h"
#include "core/vm/vm.h"

using namespace ovex::userland::velth;

namespace {

// Weak references to every object a script hands to probe().
thread_local std::vector<std::weak_ptr<Obj>>* t_probes = nullptr;

Value bi_probe(Vm&, std::vector<Value>& args, std::string&) {
    if (t_probes && args[0].object) t_probes->push_back(args[0].object);
    return Value{};
}

Value bi_print(Vm& vm, std::vector<Value>& args, std::string&) {
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) line += ' ';
        line += args[i].to_text();
    }
    vm.print_line(line);
    return Value{};
}

struct GcVm {
    Vm vm;
    std::vector<std::string> out;
    std::vector<std::weak_ptr<Obj>> probes;
    GcVm() {
        register_language_builtins(vm);
        vm.register_native("probe", 1, 1, bi_probe);
        vm.register_native("print", 0, -1, bi_print);
        vm.capture_list = &out;
        t_probes = &probes;
    }
    ~GcVm() { t_probes = nullptr; }
    RunResult run(const std::string& src) {
        CompileResult c = compile(src, "gc.vl", false);
        EXPECT_TRUE(c.errors.empty()) << (c.errors.empty() ? "" : c.errors[0].message);
        return vm.run(c);
    }
    size_t live() const {
        size_t n = 0;
        for (const auto& w : probes) n += !w.expired();
        return n;
    }
};

std::shared_ptr<Upvalue> closed_upvalue(const Value& v) {
    auto up = std::make_shared<Upvalue>();
    up->closed_value = v;
    up->is_closed = 1;
    return up;
}

Value closure_over(std::vector<std::shared_ptr<Upvalue>> ups) {
    auto c = std::make_shared<ClosureObj>();
    c->function = std::make_shared<FnObj>();
    c->upvalues = std::move(ups);
    return make_object_value(ValueTag::Fn, std::move(c));
}

// A closure that shares `up` (now holding a tracked map) and sits in a cycle
// with a list: garbage as soon as the caller lets it go. Its weak pointer.
std::weak_ptr<Obj> young_closure_in_a_loop(Vm& vm, const std::shared_ptr<Upvalue>& up) {
    Value m = make_map_value();
    m.map_obj()->set("k", make_int(1));
    up->closed_value = m;
    Value loop = make_list({});
    Value c = closure_over({up, closed_upvalue(loop)});
    loop.list_obj()->items.push_back(c);
    vm.track_object(m.object);
    vm.track_object(loop.object);
    vm.track_object(c.object);
    return c.object;
}

}  // namespace

TEST(Collector, TwoMapsReferringToEachOtherAreFreed) {
    Vm vm;
    std::weak_ptr<Obj> wa, wb;
    {
        Value a = make_map_value(), b = make_map_value();
        a.map_obj()->set("b", b);
        b.map_obj()->set("a", a);
        vm.track_object(a.object);
        vm.track_object(b.object);
        wa = a.object;
        wb = b.object;
    }
    EXPECT_FALSE(wa.expired());
    uint64_t before = vm.gc_stats().collected;
    EXPECT_EQ(vm.collect_garbage(), 2u);
    EXPECT_TRUE(wa.expired());
    EXPECT_TRUE(wb.expired());
    EXPECT_EQ(vm.gc_stats().collected, before + 2);
}

TEST(Collector, ChildNumberedByAnotherPassIsNotTakenForACandidate) {
    // `other` was candidate 0 of a pass in another Vm. In this Vm's pass
    // `kept` is candidate 0 and `garbage` holds `other`: were `other`'s old
    // number trusted, that reference would count as internal to `kept`,
    // leaving it no outside holder, and its elements would be cleared.
    Vm first, second;
    Value other = make_list({make_list({})});
    first.track_object(other.object);
    first.collect_garbage();
    Value kept = make_list({make_list({}), make_int(7)});
    second.track_object(kept.object);
    std::weak_ptr<Obj> gone;
    {
        Value garbage = make_list({other});
        garbage.list_obj()->items.push_back(garbage);
        second.track_object(garbage.object);
        gone = garbage.object;
    }
    EXPECT_EQ(second.collect_garbage(), 1u);
    EXPECT_TRUE(gone.expired());
    ASSERT_EQ(kept.as_list().size(), 2u);
    EXPECT_EQ(kept.as_list()[1].as_int(), 7);
    EXPECT_EQ(other.as_list().size(), 1u);
}

TEST(Collector, RootedSelfContainingListSurvives) {
    GcVm t;
    auto r = t.run("let l = [1]\nl[0] = l\nprint(gc(), gc(), gc())\nprint(l)\nprint(l[0] == l)\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(t.out, (std::vector<std::string>{"0 0 0", "[[...]]", "true"}));
}

TEST(Collector, ClosureAndMapCycleIsBrokenUp) {
    Vm vm;
    std::weak_ptr<Obj> wm, wc;
    {
        Value m = make_map_value();
        Value c = closure_over({closed_upvalue(m)});
        m.map_obj()->set("f", c);
        vm.track_object(m.object);
        vm.track_object(c.object);
        wm = m.object;
        wc = c.object;
    }
    EXPECT_EQ(vm.collect_garbage(), 2u);
    EXPECT_TRUE(wm.expired());
    EXPECT_TRUE(wc.expired());
}

TEST(Collector, SharedUpvalueCountsOncePerCollection) {
    GcVm t;
    auto r = t.run(
        "let keep = {}; keep.x = [1]; fn mk() { let m = keep; let f = nil; let g = nil; "
        "f = fn() { return [f, g, m] }; g = fn() { return [f, g, m] } }; mk(); gc(); print(keep)");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(t.out, std::vector<std::string>{"{x: [1]}"});
}

TEST(Collector, UpvalueHeldOutsideTheCandidatesKeepsItsValue) {
    // Closure `old_one` survived an earlier collection and is no longer a
    // candidate; a young garbage closure shares its upvalue. The map behind
    // that upvalue is still reachable through `old_one` and must stay whole.
    Vm vm;
    auto up = closed_upvalue(Value{});
    Value old_one = closure_over({up});
    vm.track_object(old_one.object);
    vm.collect_cycles(false);  // promotes old_one
    // The young closure is garbage kept alive by a cycle with a list.
    std::weak_ptr<Obj> young_closure = young_closure_in_a_loop(vm, up);
    up.reset();
    EXPECT_EQ(vm.collect_cycles(false), 2u);  // the closure and its list
    EXPECT_TRUE(young_closure.expired());
    Value seen = old_one.closure_obj()->upvalues[0]->closed_value;
    ASSERT_NE(seen.map_obj(), nullptr);
    EXPECT_EQ(seen.to_text(), "{k: 1}");
}

TEST(Collector, CyclicGarbageFromScriptsIsReclaimed) {
    GcVm t;
    auto r = t.run(
        "fn one(i) {\n"
        "  let a = [i]\n"
        "  let m = {list: a}\n"
        "  a[0] = m\n"
        "  let f = nil\n"
        "  f = fn() { return [f, m] }\n"
        "  m.f = f\n"
        "  probe(a)\n probe(m)\n probe(f)\n"
        "}\n"
        "for i in range(0, 300) { one(i) }\n"
        "let kept = [0]\nkept[0] = kept\nprobe(kept)\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(t.probes.size(), 901u);
    t.vm.collect_garbage();
    EXPECT_EQ(t.live(), 1u);  // only the rooted self-cycle
}

TEST(Collector, YoungThresholdTriggersOneCollection) {
    Vm vm;
    std::vector<Value> keep;
    for (int i = 0; i < 2047; ++i) {
        keep.push_back(make_list({}));
        vm.track_object(keep.back().object);
    }
    EXPECT_EQ(vm.gc_stats().young_runs, 0u);
    EXPECT_EQ(vm.gc_stats().tracked_young, 2047u);
    keep.push_back(make_list({}));
    vm.track_object(keep.back().object);
    GcStats s = vm.gc_stats();
    EXPECT_EQ(s.young_runs, 1u);
    EXPECT_EQ(s.full_runs, 0u);
    EXPECT_EQ(s.tracked_young, 0u);
    EXPECT_EQ(s.tracked_old, 2048u);
    // Registering the same object again changes nothing.
    vm.track_object(keep.back().object);
    EXPECT_EQ(vm.gc_stats().tracked_young, 0u);
}

TEST(Collector, NonContainersAreNotTracked) {
    Vm vm;
    Value s = make_string("abc");
    vm.track_object(s.object);
    Value fn = make_object_value(ValueTag::Fn, std::make_shared<FnObj>());
    vm.track_object(fn.object);
    vm.track_object(nullptr);
    EXPECT_EQ(vm.gc_stats().tracked_young, 0u);
}

TEST(Collector, VmTeardownBreaksCyclesHeldByGlobals) {
    std::weak_ptr<Obj> w;
    {
        GcVm t;
        auto r = t.run("let a = [0]\na[0] = a\nprobe(a)\n");
        ASSERT_TRUE(r.ok) << r.error;
        w = t.probes[0];
        EXPECT_FALSE(w.expired());
    }
    EXPECT_TRUE(w.expired());
}

TEST(Collector, MemStatsFillsAGivenMap) {
    GcVm t;
    auto r = t.run(
        "let m = {extra: 1}\nlet s = mem_stats(m)\nprint(s == m, s.extra, type(s.allocs), "
        "type(s.gc_full_max_ms))\nlet k = []\nfor key in mem_stats() { k = k + [key] }\nprint(k)\n");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(t.out.size(), 2u);
    EXPECT_EQ(t.out[0], "true 1 int real");
    EXPECT_EQ(t.out[1],
              "[\"allocs\", \"alloc_bytes\", \"gc_young_runs\", \"gc_full_runs\", "
              "\"gc_young_last_ms\", \"gc_young_max_ms\", \"gc_full_last_ms\", "
              "\"gc_full_max_ms\", \"gc_collected\", \"tracked_young\", \"tracked_old\"]");
}

TEST(Allocation, CountsArePerThread) {
    auto before = thread_alloc_counts();
    std::vector<int>* p = new std::vector<int>(100);
    auto after = thread_alloc_counts();
    EXPECT_GE(after.first, before.first + 2);
    EXPECT_GE(after.second, before.second + 100 * sizeof(int));
    delete p;

    auto mine = thread_alloc_counts().first;
    std::thread other([] {
        for (int i = 0; i < 1000; ++i) delete new int(i);
    });
    other.join();
    // Starting the thread allocates a little here, but not the 1000 blocks.
    EXPECT_LT(thread_alloc_counts().first - mine, 100u);
}

TEST(Collector, RandomGraphsKeepWhatIsReachableAndFreeTheRest) {
    // Random graphs of lists, maps and closures (closures share upvalues);
    // some nodes stay held from outside. After collections in two
    // generations, every node reachable from a held one keeps its exact
    // edges, and every other node is freed.
    std::mt19937 rng(77);
    for (int round = 0; round < 60; ++round) {
        Vm vm;
        const int n = 5 + static_cast<int>(rng() % 60);
        std::vector<Value> nodes(n);
        std::vector<std::vector<int>> edges(n);
        std::vector<std::shared_ptr<Upvalue>> shared_ups;
        std::vector<int> kind(n);
        for (int i = 0; i < n; ++i) {
            kind[i] = static_cast<int>(rng() % 3);
            if (kind[i] == 0) nodes[i] = make_list({});
            else if (kind[i] == 1) nodes[i] = make_map_value();
            else nodes[i] = closure_over({});
        }
        // Upvalues shared by several closures carry one edge each.
        std::vector<std::pair<std::shared_ptr<Upvalue>, int>> ups;
        for (int i = 0; i < n; ++i) {
            int degree = static_cast<int>(rng() % 4);
            for (int d = 0; d < degree; ++d) {
                int to = static_cast<int>(rng() % n);
                if (kind[i] == 0) {
                    nodes[i].list_obj()->items.push_back(nodes[to]);
                    edges[i].push_back(to);
                } else if (kind[i] == 1) {
                    static const char* const keys[] = {"k0", "k1", "k2", "k3"};
                    nodes[i].map_obj()->set(keys[d], nodes[to]);
                    edges[i].push_back(to);
                } else {
                    std::shared_ptr<Upvalue> up;
                    int target = to;
                    if (!ups.empty() && rng() % 2) {
                        auto& pick = ups[rng() % ups.size()];
                        up = pick.first;
                        target = pick.second;
                    } else {
                        up = closed_upvalue(nodes[to]);
                        ups.emplace_back(up, to);
                    }
                    nodes[i].closure_obj()->upvalues.push_back(up);
                    edges[i].push_back(target);
                }
            }
        }
        ups.clear();
        // Track in two batches with a young collection between, so that
        // part of the graph is old when the rest is collected.
        int split = static_cast<int>(rng() % n);
        for (int i = 0; i < split; ++i) vm.track_object(nodes[i].object);
        std::vector<Value> held;
        for (int i = 0; i < n; ++i)
            if (rng() % 5 == 0) held.push_back(nodes[i]);
        std::vector<bool> reachable(n, false);
        std::vector<int> work;
        for (int i = 0; i < n; ++i)
            for (const auto& h : held)
                if (h.object == nodes[i].object && !reachable[i]) {
                    reachable[i] = true;
                    work.push_back(i);
                }
        while (!work.empty()) {
            int i = work.back();
            work.pop_back();
            for (int to : edges[i])
                if (!reachable[to]) {
                    reachable[to] = true;
                    work.push_back(to);
                }
        }
        vm.collect_cycles(false);
        for (int i = split; i < n; ++i) vm.track_object(nodes[i].object);
        std::vector<std::weak_ptr<Obj>> weak(n);
        std::vector<Obj*> raw(n);
        for (int i = 0; i < n; ++i) {
            weak[i] = nodes[i].object;
            raw[i] = nodes[i].object.get();
        }
        nodes.clear();
        vm.collect_cycles(false);
        vm.collect_cycles(true);
        for (int i = 0; i < n; ++i) {
            if (!reachable[i]) {
                EXPECT_TRUE(weak[i].expired()) << "round " << round << " node " << i;
                continue;
            }
            auto obj = weak[i].lock();
            ASSERT_TRUE(obj) << "round " << round << " node " << i;
            std::vector<Obj*> now;
            if (kind[i] == 0) {
                for (const auto& v : static_cast<ListObj*>(obj.get())->items) now.push_back(v.object.get());
            } else if (kind[i] == 1) {
                for (const auto& e : static_cast<MapObj*>(obj.get())->entries) now.push_back(e.value.object.get());
            } else {
                for (const auto& up : static_cast<ClosureObj*>(obj.get())->upvalues)
                    now.push_back(up->closed_value.object.get());
            }
            std::vector<Obj*> want;
            for (int to : edges[i]) want.push_back(raw[to]);
            EXPECT_EQ(now, want) << "round " << round << " node " << i;
        }
    }
}

// The pass that needs no memory (a Vm's end when none is left) must take
// the same garbage and keep the same live objects as the ordinary one
// wherever a cycle fits in its window.
TEST(Collector, PassWithoutMemoryTakesGarbageAndKeepsWhatIsHeld) {
    {
        GcVm t;
        auto r = t.run(
            "fn one(i) {\n"
            "  let a = [i]\n  let m = {list: a}\n  a[0] = m\n"
            "  let f = nil\n  f = fn() { return [f, m] }\n  m.f = f\n"
            "  probe(a)\n probe(m)\n probe(f)\n"
            "}\n"
            "for i in range(0, 300) { one(i) }\n"
            "let kept = [0]\nkept[0] = kept\nprobe(kept)\n");
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(t.vm.collect_without_memory(), 900u);
        EXPECT_EQ(t.live(), 1u);
        t.out.clear();
        ASSERT_TRUE(t.run("print(kept[0] == kept)").ok);
        EXPECT_EQ(t.out, std::vector<std::string>{"true"});
    }
    {
        // An upvalue shared with a closure that is no candidate keeps its value.
        Vm vm;
        auto up = closed_upvalue(Value{});
        Value held = closure_over({up});
        std::weak_ptr<Obj> young_closure = young_closure_in_a_loop(vm, up);
        up.reset();
        EXPECT_EQ(vm.collect_without_memory(), 2u);
        EXPECT_TRUE(young_closure.expired());
        EXPECT_EQ(held.closure_obj()->upvalues[0]->closed_value.to_text(), "{k: 1}");
    }
    {
        // A held ring longer than a window: its parts in each window have an
        // outside holder (the next window's part), so none is emptied.
        GcVm t;
        auto r = t.run(
            "let first = [0, nil]\nlet at = first\n"
            "for i in range(1, 50000) { let next = [i, nil]\n at[1] = next\n at = next }\n"
            "at[1] = first\n");
        ASSERT_TRUE(r.ok) << r.error;
        Value ring = *t.vm.get_global("first");
        ASSERT_TRUE(t.run("first = nil\nat = nil\n").ok);
        t.vm.collect_without_memory();
        int64_t steps = 0;
        for (Value v = ring; steps < 50000; ++steps) {
            ASSERT_EQ(v.as_list().size(), 2u) << "item " << steps;
            v = v.as_list()[1];
        }
        EXPECT_EQ(ring.as_list()[0].as_int(), 0);
    }
}
