// Vm state: builtin registration, globals, output routing, ids, the global
// cache across erasures, and teardown.
#include "vm_fixture.h"

using namespace vmtest;

namespace {

// Ignores its arguments, so the tests can register it under differing argument counts.
Value bi_five(Vm&, std::vector<Value>&, std::string&) { return make_int(5); }

}  // namespace

TEST(VmState, BuiltinsAreRegisteredUnderTwoNames) {
    TestVm t;
    t.vm.register_native("len5", 0, 0, bi_five);
    ASSERT_NE(t.vm.get_global("len5"), nullptr);
    ASSERT_NE(t.vm.get_global("__native::len5"), nullptr);
    // The assignment replaces only the plain name. The builtin stays reachable under its
    // "__native::" name, which the direct call below shows by still returning 5.
    RunResult r = t.run("len5 = 7\nprint(len5)\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(t.joined(), "7\n");
    std::string err;
    EXPECT_EQ(t.vm.call(*t.vm.get_global("__native::len5"), {}, err).as_int(), 5);
    // A later registration replaces the earlier one.
    t.vm.register_native("len5", 1, 1, bi_five);
    // The minimum went from 0 to 1, so the second registration also took over the prefixed name.
    EXPECT_EQ(t.vm.get_global("__native::len5")->native_obj()->min_args, 1);
}

TEST(VmState, GlobalNamesAreSortedBytewise) {
    // A bare Vm rather than a TestVm, whose language builtins and print would add to the list.
    // Each registration yields two names, and "_" (0x5F) sorts before "a" (0x61), so the prefixed
    // ones come first.
    Vm vm;
    vm.register_native("b", 0, 0, bi_five);
    vm.register_native("a", 0, 0, bi_five);
    EXPECT_EQ(vm.global_names(),
              (std::vector<std::string>{"__native::a", "__native::b", "a", "b"}));
}

TEST(VmState, OutputRouting) {
    {
        Vm vm;
        std::vector<std::string> lines;
        vm.line_hook = [&](const std::string& l) { lines.push_back(l); };
        // Text without a line end is held back until print_line completes it: "a" and "b" arrive
        // as one line. The following "c" shows that the held text was cleared.
        vm.write_text("a");
        vm.print_line("b");
        vm.print_line("c");
        EXPECT_EQ(lines, (std::vector<std::string>{"ab", "c"}));
    }
    {
        Vm vm;
        std::vector<std::string> captured;
        vm.capture_list = &captured;
        vm.write_text("x");
        vm.write_text("y");
        vm.print_line("z");
        EXPECT_EQ(captured, std::vector<std::string>{"xyz"});
    }
    {
        Vm vm;
        std::string parts;
        vm.text_hook = [&](const std::string& t) { parts += t; };
        std::vector<std::string> captured;
        vm.capture_list = &captured;
        vm.write_text("p");  // the text hook wins over pending text
        // As "p" already went to the hook, nothing is pending and the captured line is "q" alone.
        vm.print_line("q");
        EXPECT_EQ(parts, "p");
        EXPECT_EQ(captured, std::vector<std::string>{"q"});
    }
    {
        Vm vm;
        // With neither hooks nor a capture list, output goes to stdout. Capturing must start
        // before the first write.
        testing::internal::CaptureStdout();
        vm.write_text("a");
        vm.print_line("b");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "ab\n");
    }
}

TEST(VmState, IdsAreSequential) {
    Vm a;
    Vm b;
    // Only the difference is fixed, since Vms made by earlier tests in the same process move the
    // starting number.
    EXPECT_EQ(b.id(), a.id() + 1);
    EXPECT_GE(a.id(), 1u);
}

TEST(VmState, CachedGlobalAddressesDoNotOutliveRetainGlobals) {
    TestVm t;
    // Compiled once and run repeatedly, because the cached addresses matter only when the same
    // instructions run again. A fresh compile would start without them.
    CompileResult c = compile("print(x)\n", "t.vl", false);
    ASSERT_TRUE(c.errors.empty());
    t.vm.set_global("x", make_int(1));
    ASSERT_TRUE(t.vm.run(c).ok);  // caches the address of x and of print

    // Drops the globals not listed; print must stay because the program calls it. The next run has
    // to notice that x is gone instead of reading the old cell.
    t.vm.retain_globals({"print"});
    EXPECT_EQ(t.vm.get_global("x"), nullptr);
    RunResult r = t.vm.run(c);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "'x' is not defined");

    t.vm.set_global("x", make_int(2));  // a new cell at a new address
    ASSERT_TRUE(t.vm.run(c).ok);
    // Erasing and setting again between two runs leaves the name defined both times, so only the
    // printed value, 3 and not 2, can reveal a stale address.
    t.vm.erase_global("x");
    t.vm.set_global("x", make_int(3));
    ASSERT_TRUE(t.vm.run(c).ok);
    EXPECT_EQ(t.out, (std::vector<std::string>{"1", "2", "3"}));
}

TEST(VmState, AFunctionSharedByTwoVmsCachesPerVm) {
    CompileResult c = compile("print(name)\n", "t.vl", false);
    ASSERT_TRUE(c.errors.empty());
    TestVm a, b;
    a.vm.set_global("name", make_string("first"));
    b.vm.set_global("name", make_string("second"));
    ASSERT_TRUE(a.vm.run(c).ok);
    ASSERT_TRUE(b.vm.run(c).ok);
    // Going back to the first Vm after the second has run is the point: a cache shared between
    // them would print "second" here.
    ASSERT_TRUE(a.vm.run(c).ok);
    EXPECT_EQ(a.out, (std::vector<std::string>{"first", "first"}));
    EXPECT_EQ(b.out, std::vector<std::string>{"second"});
}

TEST(VmState, DetachForExitOnlyWithoutOpenHandles) {
    {
        auto vm = std::make_unique<Vm>();
        // While this handle is alive detaching must be refused, and the Vm must keep its state.
        Value h = make_object_value(ValueTag::Handle, std::make_shared<ExternObj>("tcp_socket", nullptr));
        EXPECT_FALSE(vm->detach_for_exit());
        EXPECT_NE(vm->state, nullptr);
    }
    auto vm = std::make_unique<Vm>();
    // The count is global, so a handle held elsewhere in the process would rightly make detaching
    // fail; success is expected only at zero.
    if (live_handle_count.load() == 0) {
        EXPECT_TRUE(vm->detach_for_exit());
    }
    // Destroying the Vm must also work after its state was detached.
    vm.reset();
}

TEST(VmState, NeedFiles) {
    Vm vm;
    std::string err;
    EXPECT_EQ(vm.need_files("read_file", err), nullptr);
    // The message starts with the name passed in, so the user sees which builtin needed storage.
    EXPECT_EQ(err, "read_file(): this machine has no file storage attached");
}

TEST(VmState, CallNativeMapsExceptions) {
    Vm vm;
    NativeObj n("grow", 0, 0, [](Vm&, std::vector<Value>&, std::string&) -> Value {
        throw std::bad_alloc();
    });
    std::vector<Value> args;
    std::string err;
    // Starts as a non-nil value, so the nil check proves that call_native overwrote it when the
    // exception was turned into an error text.
    Value result = make_int(1);
    call_native(result, n, vm, args, err);
    EXPECT_TRUE(result.is_nil());
    EXPECT_EQ(err, "grow(): out of memory for what it was asked to make");
}
