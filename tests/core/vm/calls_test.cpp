// Calls: arity rules, depth limit, exceptions at the builtin boundary, and
// Vm::call leaving the machine as it found it.
#include <stdexcept>

#include "vm_fixture.h"

using namespace vmtest;

namespace {

Value bi_nothing(Vm&, std::vector<Value>&, std::string&) { return Value{}; }
Value bi_throws(Vm&, std::vector<Value>&, std::string&) { throw std::runtime_error("boom"); }
Value bi_grow(Vm&, std::vector<Value>&, std::string&) { throw std::bad_alloc(); }
// An int is no std::exception, so this gets past a handler that catches by that type and needs a
// catch-all.
Value bi_odd_throw(Vm&, std::vector<Value>&, std::string&) { throw 5; }
Value method_throws(Vm&, BoundMethodObj&, std::vector<Value>&, std::string&) {
    throw std::runtime_error("bad receiver");
}
// Returns the receiver beside the argument count, which shows that the receiver travels in self
// and is not counted among the arguments.
Value method_receiver(Vm&, BoundMethodObj& self, std::vector<Value>& args, std::string&) {
    return make_list({self.receiver, make_int(static_cast<int64_t>(args.size()))});
}
// Calls its argument with no arguments and passes on its error.
Value bi_apply(Vm& vm, std::vector<Value>& args, std::string& err) {
    return vm.call(args[0], {}, err);
}

std::string run_error(TestVm& t, const std::string& src) {
    RunResult r = t.run(src);
    // Success gives "(ok)", so a run that should have failed shows up as a clear mismatch and not
    // as an empty text.
    return r.ok ? std::string("(ok)") : r.error;
}

}  // namespace

TEST(Calls, ArityMessages) {
    // A max of -1 means no upper bound and prints as "any"; equal min and max print as one number,
    // different ones as a range.
    struct {
        int32_t min, max;
        int n;
        const char* want;
    } cases[] = {
        {1, -1, 0, "f() takes 1-any argument(s), got 0"},
        {1, 3, 5, "f() takes 1-3 argument(s), got 5"},
        {2, 2, 1, "f() takes 2 argument(s), got 1"},
        {0, 0, 1, "f() takes 0 argument(s), got 1"},
    };
    for (const auto& c : cases) {
        TestVm t;
        t.vm.register_native("f", c.min, c.max, bi_nothing);
        std::string args;
        for (int i = 0; i < c.n; ++i) args += i ? ", 1" : "1";
        EXPECT_EQ(run_error(t, "f(" + args + ")\n"), c.want);
        // Vm::call gives the same text for natives.
        std::string err;
        std::vector<Value> list(static_cast<size_t>(c.n), make_int(1));
        t.vm.call(*t.vm.get_global("f"), list, err);
        EXPECT_EQ(err, c.want);
    }
    TestVm t;
    EXPECT_EQ(run_error(t, "fn f(a, b) { return a }\nf(1, 2, 3)\n"),
              "f() takes 2 argument(s), got 3");
}

TEST(Calls, BoundMethodArity) {
    TestVm t;
    Value m = make_bound_method(make_int(7), "grab", 1, 2, method_receiver);
    t.vm.set_global("m", m);
    EXPECT_EQ(run_error(t, "m()\n"), "grab() takes 1-2 argument(s), got 0");
    std::string err;
    t.vm.call(m, {}, err);
    EXPECT_EQ(err, "grab() takes 1 argument(s), got 0");  // only the minimum here
    err.clear();
    Value r = t.vm.call(m, {make_int(1)}, err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(r.repr(), "[7, 1]");
}

TEST(Calls, NotCallable) {
    TestVm t;
    EXPECT_EQ(run_error(t, "let x = 3\nx()\n"),
              "cannot call a int -- only a function or a native is callable");
    std::string err;
    t.vm.call(make_string("ab"), {}, err);
    EXPECT_EQ(err, "cannot call a string -- only a function or a native is callable");
}

TEST(Calls, ExceptionsBecomeErrorTexts) {
    TestVm t;
    t.vm.register_native("thrower", 0, 0, bi_throws);
    t.vm.register_native("grow", 0, 0, bi_grow);
    t.vm.register_native("odd", 0, 0, bi_odd_throw);
    t.vm.set_global("meth", make_bound_method(Value{}, "meth", 0, 0, method_throws));
    // The what() text follows the function's name; bad_alloc has a text of its own, and a thrown
    // int becomes "failed". The bound method is reported as "method()", though it is named meth
    // here.
    EXPECT_EQ(run_error(t, "thrower()\n"), "thrower(): boom");
    EXPECT_EQ(run_error(t, "grow()\n"), "grow(): out of memory for what it was asked to make");
    EXPECT_EQ(run_error(t, "odd()\n"), "odd(): failed");
    EXPECT_EQ(run_error(t, "meth()\n"), "method(): bad receiver");
    std::string err;
    Value r = t.vm.call(*t.vm.get_global("grow"), {}, err);
    EXPECT_EQ(err, "grow(): out of memory for what it was asked to make");
    EXPECT_TRUE(r.is_nil());
}

TEST(Calls, RecursionStopsAtTheThousandthFrame) {
    TestVm t;
    RunResult r = t.run("fn down(n) { return down(n + 1) }\ndown(0)\n");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, "call depth exceeded (runaway recursion?)");
    // The failed run leaves its frames in place, so they can still be counted. The traceback's 8
    // entries are seven frames and the note at index 6: 1000 - 993 = 7.
    EXPECT_EQ(t.vm.frame_count(), 1000u);
    ASSERT_EQ(r.traceback.size(), 8u);
    EXPECT_EQ(r.traceback[6], "... 993 more frame(s)");

    // Through Vm::call as well: a builtin re-entering script code.
    TestVm u;
    u.vm.register_native("apply", 1, 1, bi_apply);
    // Every level enters the interpreter again through apply and Vm::call, so the depth has to be
    // counted across the nested entries and not afresh in each.
    RunResult r2 = u.run("fn down() { return apply(down) }\ndown()\n");
    ASSERT_FALSE(r2.ok);
    EXPECT_EQ(r2.error, "call depth exceeded (runaway recursion?)");
}

TEST(Calls, VmCallRestoresTheMachineAfterFailure) {
    TestVm t;
    ASSERT_TRUE(t.run("fn bad(x) {\n let y = x + 1\n return y + \"s\"\n}\nfn good(x) { return x * 2 }\n").ok);
    VmState& S = *t.vm.state;
    // Plants a stack value and an earlier error, as if a run were under way. Vm::call must report
    // its own failure through err, error_location and last_error_line, and leave these as they
    // were.
    S.stack.push_back(make_int(99));
    S.error_message = "earlier";
    S.error_line = 4;
    size_t stack = S.stack.size(), frames = S.frames.size();
    std::string err;
    Value r = t.vm.call(*t.vm.get_global("bad"), {make_int(1)}, err);
    EXPECT_EQ(err, "cannot add int and string");
    EXPECT_TRUE(r.is_nil());
    EXPECT_EQ(t.vm.error_location, "bad (line 3)");
    EXPECT_EQ(t.vm.last_error_line, 3);
    EXPECT_EQ(S.stack.size(), stack);
    EXPECT_EQ(S.frames.size(), frames);
    EXPECT_EQ(S.error_message, "earlier");
    EXPECT_EQ(S.error_line, 4);
    EXPECT_TRUE(S.open_upvalues.empty());

    err.clear();
    r = t.vm.call(*t.vm.get_global("good"), {make_int(21)}, err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(r.as_int(), 42);
    EXPECT_EQ(S.stack.size(), stack);
}

TEST(Calls, FailingCallbackLineWithTheBuiltinsColumn) {
    const char* src = "fn cb() {\n  let a = 1\n  return a + nil\n}\nlet z =    apply(cb)\n";
    CompileResult c = compile(src, "t.vl", false);
    ASSERT_TRUE(c.errors.empty());
    int call_column = -1;
    // Steps by whole instructions, since an operand byte may equal the CALL opcode. The top-level
    // code holds one call, apply(cb); the body of cb is a function of its own.
    for (size_t at = 0; at < c.fn->code.size(); at += c.fn->instruction_length(at))
        if (c.fn->code[at] == static_cast<uint8_t>(Opcode::CALL))
            call_column = static_cast<int>(c.fn->columns[at]);
    ASSERT_GT(call_column, 0);

    TestVm t;
    t.vm.register_native("apply", 1, 1, bi_apply);
    RunResult r = t.vm.run(c);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, "cannot add int and nil");
    EXPECT_EQ(r.line, 3);  // the callback's failing line
    EXPECT_EQ(r.column, call_column);  // the column of the call of apply
}

TEST(Calls, PlainFunctionValuesAreCallable) {
    Asm body;
    // Slot 0 holds the function itself, so the first parameter is local 1: called with 4, this
    // gives 4 + 1 = 5.
    body.op8(Opcode::GETLOCAL, 1).i(1).op(Opcode::ADD).ret();
    body.fn->param_count = 1;
    body.fn->name = "inc";
    Value plain = make_object_value(ValueTag::Fn, body.fn);

    TestVm t;
    std::string err;
    EXPECT_EQ(t.vm.call(plain, {make_int(4)}, err).as_int(), 5);
    EXPECT_EQ(err, "");

    // And from bytecode, where the interpreter wraps it for the call.
    Asm top;
    top.cnst(plain).i(9).call(1).ret();
    RunResult r = t.run_fn(top.fn);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value.as_int(), 10);
}

TEST(Calls, NestedNativeCallsKeepTheirOwnArguments) {
    TestVm t;
    t.vm.register_native("apply", 1, 1, bi_apply);
    t.vm.register_native("pair", 2, 2, [](Vm&, std::vector<Value>& a, std::string&) {
        return make_list({a[0], a[1]});
    });
    // While apply runs, the outer pair's 1 already waits on the stack; the inner pair(2, 3) has to
    // collect its own two arguments above it.
    RunResult r = t.run("print(pair(1, apply(fn() { return pair(2, 3) })))\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(t.joined(), "[1, [2, 3]]\n");
}

TEST(Calls, HaltInsideACalledFunctionLeavesNoFrames) {
    Asm body;
    // HALT ends the run without a RET, with 8 on top as the result. Vm::call still has to remove
    // the frame and empty the stack, or the next call would start on leftovers.
    body.i(8).op(Opcode::HALT);
    TestVm t;
    std::string err;
    Value r = t.vm.call(make_object_value(ValueTag::Fn, body.fn), {}, err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(r.as_int(), 8);
    EXPECT_EQ(t.vm.frame_count(), 0u);
    EXPECT_TRUE(t.vm.state->stack.empty());
}
