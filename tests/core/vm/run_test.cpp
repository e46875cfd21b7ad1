// Running programs: results, the step limit, tracebacks and the debugger's
// view of a paused Vm.
#include "vm_fixture.h"

using namespace vmtest;

TEST(Run, NothingToRun) {
    TestVm t;
    // A default-constructed result stands for a program that never compiled. The run has to come
    // back as a failed RunResult with a message and an empty traceback.
    CompileResult empty;
    RunResult r = t.vm.run(empty);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "nothing to run");
    EXPECT_TRUE(r.traceback.empty());
}

TEST(Run, ValueIsWhatTheTopLevelReturns) {
    TestVm t;
    RunResult r = t.run("let x = 1\n");
    ASSERT_TRUE(r.ok) << r.error;
    // A top level that only declares a variable returns nil; the hand-made function below leaves 7
    // on the stack for RET, so its result is 7.
    EXPECT_TRUE(r.value.is_nil());
    Asm m;
    m.i(7).ret();
    r = t.run_fn(m.fn);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value.as_int(), 7);
}

TEST(Run, SecondRunKeepsGlobalsAndStartsClean) {
    TestVm t;
    t.vm.step_limit = 1000;
    ASSERT_TRUE(t.run("let kept = 41\n").ok);
    uint64_t first = t.vm.step_count;
    EXPECT_GT(first, 0u);
    RunResult r = t.run("print(kept + 1)\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(t.joined(), "42\n");
    // A finished run must leave no frame behind, or the next run on the same Vm would start on top
    // of it.
    EXPECT_EQ(t.vm.state->frames.size(), 0u);
    EXPECT_LT(t.vm.step_count, first + 20);  // counted from zero again
}

TEST(Run, StepLimit) {
    // Five instructions: CONST, CONST, ADD, POP, then NIL RET make six.
    auto program = [] {
        Asm m;
        // at() stays in force until the next at(), so ADD, POP, NIL and RET all carry 3:9. That is
        // why limits 3 and 5 report the same place although they refuse different instructions,
        // POP and RET.
        m.at(1, 1).i(1).at(2, 5).i(2).at(3, 9).op(Opcode::ADD).op(Opcode::POP).op(Opcode::NIL).ret();
        return m.fn;
    };
    struct {
        uint64_t limit;
        const char* want;
        int line, column;
    } cases[] = {
        {3, "step limit of 3 reached", 3, 9},  // the fourth instruction is refused
        {5, "step limit of 5 reached", 3, 9},
        {6, "", 0, 0},
        {0, "", 0, 0},
    };
    for (const auto& c : cases) {
        TestVm t;
        t.vm.step_limit = c.limit;
        RunResult r = t.run_fn(program());
        EXPECT_EQ(r.error, c.want) << c.limit;
        EXPECT_EQ(r.ok, c.want[0] == 0);
        if (!r.ok) {
            EXPECT_EQ(r.line, c.line);
            EXPECT_EQ(r.column, c.column);
        }
        // A limit of 0 means no limit and also no counting: step_count stays 0 after a program of
        // six instructions.
        if (c.limit == 0) {
            EXPECT_EQ(t.vm.step_count, 0u);
        }
        // The limit is inclusive: the sixth instruction still runs under a limit of 6, and the
        // count ends equal to it.
        if (c.limit == 6) {
            EXPECT_EQ(t.vm.step_count, 6u);
        }
    }
}

TEST(Run, TracebackOfAFailureOneCallDeep) {
    TestVm t;
    RunResult r = t.run("fn f() {\n  return 1 + \"a\"\n}\n\nf()\n", "prog.vl");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, "cannot add int and string");
    EXPECT_EQ(r.line, 2);
    ASSERT_EQ(r.traceback.size(), 2u);
    // The innermost frame comes first, and the caller is listed at the line of its call.
    // rfind(text, 0) == 0 is a prefix test, which leaves the column open.
    EXPECT_EQ(r.traceback[0].rfind("f (line 2", 0), 0u) << r.traceback[0];
    EXPECT_EQ(r.traceback[1].rfind("prog.vl (line 5", 0), 0u) << r.traceback[1];
}

TEST(Run, TracebackShapes) {
    // A hand-made chain: each function calls the next; the last fails.
    auto chain = [](int depth) {
        std::shared_ptr<FnObj> next;
        // Goes from the deepest function outwards, because a caller holds its callee as a constant
        // and so the callee must exist first. The level is both name suffix and line number. Depth
        // counts the top level too, so chain(21) is f20 down to f1 plus main.vl, and depth must be
        // at least 2 for the top to have something to call.
        for (int level = depth - 1; level >= 1; --level) {
            Asm m;
            m.fn->name = "f" + std::to_string(level);
            if (!next) {
                m.at(static_cast<uint32_t>(level), 0).op(Opcode::NIL).op(Opcode::NEG).ret();
            } else {
                m.at(static_cast<uint32_t>(level), 4).cnst(make_object_value(ValueTag::Fn, next)).call(0).ret();
            }
            next = m.fn;
        }
        Asm top;
        top.fn->name = "main.vl";
        top.at(100, 0).cnst(make_object_value(ValueTag::Fn, next)).call(0).ret();
        return top.fn;
    };
    {
        TestVm t;
        RunResult r = t.run_fn(chain(21));
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error, "cannot negate a nil");
        // A long traceback is cut to eight entries: the six innermost frames, a count, and the
        // outermost frame. Of 21 frames, 21 - 6 - 1 = 14 are folded into the count.
        ASSERT_EQ(r.traceback.size(), 8u);
        EXPECT_EQ(r.traceback[0], "f20 (line 20)");  // no column when it is 0
        EXPECT_EQ(r.traceback[1], "f19 (line 19:4)");
        EXPECT_EQ(r.traceback[5], "f15 (line 15:4)");
        EXPECT_EQ(r.traceback[6], "... 14 more frame(s)");
        EXPECT_EQ(r.traceback[7], "main.vl (line 100)");
    }
    {
        TestVm t;
        RunResult r = t.run_fn(chain(8));
        // Eight frames fit exactly, so f7 to f1 and main.vl are listed in full with no count
        // entry.
        ASSERT_EQ(r.traceback.size(), 8u);
        EXPECT_EQ(r.traceback[7], "main.vl (line 100)");
        EXPECT_EQ(r.traceback[6], "f1 (line 1:4)");
    }
    {
        TestVm t;
        RunResult r = t.run_fn(chain(9));
        // Nine frames are the first that do not fit. The count entry takes a slot itself, so it
        // stands for 9 - 7 = 2 frames, not one.
        ASSERT_EQ(r.traceback.size(), 8u);
        EXPECT_EQ(r.traceback[6], "... 2 more frame(s)");
    }
}

TEST(Run, MissingPositionComesFromTheFrame) {
    // A builtin failure at an instruction written without a column takes
    // the frame's position at pc - 1.
    TestVm t;
    t.vm.register_native("fail", 0, 0, [](Vm&, std::vector<Value>&, std::string& err) {
        err = "fail(): no";
        return Value{};
    });
    Asm m;
    // CALL is two bytes long and Asm gives each byte the same position, so pc - 1, which falls on
    // the operand byte once CALL has been read, still yields the position of the call.
    m.at(4, 0).global(Opcode::GETGLOBAL, "fail").at(4, 0).call(0).ret();
    m.fn->source_name = "src.vl";
    RunResult r = t.run_fn(m.fn);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, "fail(): no");
    EXPECT_EQ(r.line, 4);
    EXPECT_EQ(r.column, 0);
    EXPECT_EQ(r.source, "src.vl");

    Asm n;
    // The lookup and the call now have different columns, 2 and 8. The failure must report 8, the
    // place of the call, not that of the GETGLOBAL before it.
    n.at(6, 2).global(Opcode::GETGLOBAL, "fail").at(6, 8).call(0).ret();
    TestVm u;
    u.vm.register_native("fail", 0, 0, [](Vm&, std::vector<Value>&, std::string& err) {
        err = "x";
        return Value{};
    });
    r = u.run_fn(n.fn);
    EXPECT_EQ(r.line, 6);
    EXPECT_EQ(r.column, 8);
}

namespace {

// A builtin that calls its second argument on each item of its first, as
// map and the other builtins that call back do, and fails when a call fails.
void add_each_call(Vm& vm) {
    vm.register_native("each_call", 2, 2, [](Vm& vm, std::vector<Value>& args, std::string& err) {
        for (const Value& item : args[0].as_list()) {
            vm.call(args[1], {item}, err);
            // vm.call reports failure through err. Stopping here keeps the first failure's text
            // and leaves err set on return, which is how this builtin fails in turn.
            if (!err.empty()) break;
        }
        return Value{};
    });
}

// Flattens error, place and traceback into one string, so that a single comparison covers them and
// a mismatch prints in full. A function without a source name shows nothing between "@" and the
// first colon, as in "@:2:12".
std::string shown(const RunResult& r) {
    std::string s = r.error + " @" + r.source + ":" + std::to_string(r.line) + ":" + std::to_string(r.column);
    for (const auto& l : r.traceback) s += "\n  " + l;
    return s;
}

}  // namespace

TEST(Run, FailureInAFunctionABuiltinCallsGivesThatFunctionsPlaceAndFrame) {
    const std::string bad = "fn bad(x) {\n  return x + nil\n}\n";
    struct Case {
        const char* call;
        const char* expected;
    };
    // The builtin itself never appears in the expected tracebacks: the frame below the callback is
    // the function that called each_call, at the line of that call.
    const Case cases[] = {
        // Called from a loop: the place every way of calling must give.
        {"for x in [1] {\n  bad(x)\n}\n",
         "cannot add int and nil @:2:12\n  bad (line 2:12)\n  prog.vl (line 5:3)"},
        {"each_call([1], bad)\n", "cannot add int and nil @:2:12\n  bad (line 2:12)\n  prog.vl (line 4:1)"},
        // Through a function that a builtin calls, which itself calls one.
        {"each_call([1], fn(y) {\n  each_call([y], bad)\n})\n",
         "cannot add int and nil @:2:12\n  bad (line 2:12)\n  <fn> (line 5:3)\n  prog.vl (line 4:1)"},
        {"fn outer() {\n  each_call([1], bad)\n}\nouter()\n",
         "cannot add int and nil @:2:12\n  bad (line 2:12)\n  outer (line 5:3)\n  prog.vl (line 7:1)"},
    };
    for (const Case& c : cases) {
        // Both ways of running share one expected text, so machine code must report the same
        // places and frames as the interpreter. Each pass gets a fresh Vm, so no globals carry
        // over.
        for (bool jit : {false, true}) {
            TestVm t;
            t.vm.jit_enabled = jit ? 1 : 0;
            add_each_call(t.vm);
            RunResult r = t.run(bad + c.call, "prog.vl");
            ASSERT_FALSE(r.ok);
            EXPECT_EQ(shown(r), c.expected) << c.call << (jit ? " (machine code)" : "");
        }
    }
}

TEST(Run, FailureThroughABuiltinNamesTheSourceOfTheFunction) {
    // A module's functions carry the module's source name, as an import gives them.
    TestVm t;
    add_each_call(t.vm);
    CompileResult lib = compile("fn bad(x) {\n  return x.nothing()\n}\n", "lib.vl", false);
    ASSERT_TRUE(lib.errors.empty());
    lib.fn->source_name = "lib.vl";
    // Functions declared at the top level sit in its constants, and each has its own source_name,
    // so naming the top level alone would not reach bad. This goes one level deep, which is enough
    // as bad declares no functions.
    for (const Value& k : lib.fn->constants)
        if (k.tag == ValueTag::Fn && k.object) std::static_pointer_cast<FnObj>(k.object)->source_name = "lib.vl";
    // Running the library defines bad as a global of this Vm, where the next program finds it.
    ASSERT_TRUE(t.vm.run(lib).ok);
    RunResult r = t.run("let a = 1\neach_call([1], bad)\n", "main.vl");
    ASSERT_FALSE(r.ok);
    // The failure's source is that of the function that failed, while the outermost traceback
    // entry still names the running program.
    EXPECT_EQ(r.source, "lib.vl");
    EXPECT_EQ(r.line, 2);
    ASSERT_EQ(r.traceback.size(), 2u);
    EXPECT_EQ(r.traceback[0].rfind("bad (line 2", 0), 0u) << r.traceback[0];
    EXPECT_EQ(r.traceback[1], "main.vl (line 2:1)");
}

TEST(Run, LongTracebackThroughABuiltinCountsEveryFrame) {
    // Ten frames of recursion inside the callback, the callback's caller
    // and the top level: twelve in all.
    TestVm t;
    add_each_call(t.vm);
    RunResult r = t.run(
        "fn down(n) {\n  if n == 0 {\n    return nil + 1\n  }\n  return down(n - 1)\n}\n"
        "fn start(x) {\n  return down(x)\n}\neach_call([9], start)\n",
        "deep.vl");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.line, 3);
    // down(9) to down(0) are ten frames, and start and the top level make twelve. The six
    // innermost calls of down and the top level are shown, which leaves 12 - 7 = 5: four more
    // calls of down, and start.
    ASSERT_EQ(r.traceback.size(), 8u);
    EXPECT_EQ(r.traceback[0].rfind("down (line 3", 0), 0u) << r.traceback[0];
    EXPECT_EQ(r.traceback[6], "... 5 more frame(s)");
    EXPECT_EQ(r.traceback[7], "deep.vl (line 10:1)");
}

TEST(Run, HandledFailureOfACalledFunctionLeavesNoTrace) {
    // try_call keeps the failure; the later error is the top level's own.
    TestVm t;
    RunResult r = t.run("fn bad() {\n  return 1 + nil\n}\nlet k = try_call(bad)\nlet z = nil - 1\n", "h.vl");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(shown(r), "cannot subtract nil and int @:5:13\n  h.vl (line 5:13)");
}

TEST(Run, DebuggerSeesFramesAndLocalsInScope) {
    TestVm t;
    std::vector<std::string> seen;
    t.vm.debug_state.debug_mode = 1;
    t.vm.debug_state.breakpoints.insert(3);
    t.vm.debug_state.debugger_hook = [&](Vm& vm, const std::string& name, const int32_t& line) {
        std::string s = name + ":" + std::to_string(line) + " depth=" + std::to_string(vm.frame_count());
        for (const auto& [n, v] : vm.frame_locals()) s += " " + n + "=" + v.repr();
        // Each stop adds two strings, this one and the outermost traceback entry, so the size of 2
        // checked below means exactly one stop.
        seen.push_back(s);
        auto tb = vm.traceback();
        seen.push_back(tb.empty() ? "" : tb.back());
    };
    RunResult r = t.run("fn f(a) {\n  let b = a + 1\n  return b\n}\nf(1)\n", "dbg.vl");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "f:3 depth=2 a=1 b=2");
    EXPECT_EQ(seen[1].rfind("dbg.vl at line 5", 0), 0u) << seen[1];
}

TEST(Run, DebuggerBuiltinPausesOnlyWithAHook) {
    TestVm t;
    // Without a hook debugger() has nobody to call; the program runs on and debug mode stays off.
    ASSERT_TRUE(t.run("debugger()\nlet x = 1\n").ok);
    EXPECT_EQ(t.vm.debug_state.debug_mode, 0);
    int stops = 0;
    int32_t at = 0;
    // This hook requests no further pause, so the run goes on to its end after the first stop.
    t.vm.debug_state.debugger_hook = [&](Vm&, const std::string&, const int32_t& line) {
        ++stops;
        at = line;
    };
    ASSERT_TRUE(t.run("debugger()\nlet y = 2\n").ok);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(at, 1);  // the rest of the debugger() line is the next line event
}
