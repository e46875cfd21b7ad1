// The collector where the address space is used up: a pass that cannot get
// its lists leaves the registrations as they were, and a Vm's end goes on
// without throwing, taking the cycles it can find with no memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <new>
#include <unistd.h>

#include "core/compiler/compile.h"
#include "core/lang/lang_builtins.h"
#include "core/vm/vm.h"
#include "stdlib/collections.h"
#include "support/address_space_limit.h"

using namespace ovex::userland::velth;

using velth_test::address_space_now;
using velth_test::AddressSpaceLimit;

TEST(CollectorShortOfMemory, AVmEndsWithNoRoomAndStillTakesItsCycles) {
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer's shadow needs more address space than the limit leaves";
#endif
    auto vm = std::make_unique<Vm>();
    register_language_builtins(*vm);
    register_list_builtins(*vm);
    // A million self-holding lists let go together (a pass over them wants
    // some 40 MB of lists) and one held by the test.
    CompileResult c = compile(
        "let all = []\n"
        "for i in range(0, 1000000) { let a = [i, nil]\n a[1] = a\n push(all, a) }\n"
        "all = nil\n"
        "let kept = [7, nil]\nkept[1] = kept\n",
        "m.vl", false);
    ASSERT_TRUE(c.errors.empty());
    ASSERT_TRUE(vm->run(c).ok);
    const Value kept = *vm->get_global("kept");
    std::vector<std::weak_ptr<Obj>> all(vm->state->young);
    all.insert(all.end(), vm->state->old.begin(), vm->state->old.end());
    const GcStats before = vm->gc_stats();
    {
        AddressSpaceLimit limit(address_space_now() + (2u << 20));
        ASSERT_TRUE(limit.ok());
        bool threw = false;
        try {
            vm->collect_garbage();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        const GcStats now = vm->gc_stats();
        EXPECT_TRUE(threw) << "the limit left room for an ordinary pass";
        EXPECT_EQ(now.tracked_young + now.tracked_old, before.tracked_young + before.tracked_old)
            << "the failed pass lost registrations";
        vm.reset();
    }
    size_t live = 0;
    for (const auto& w : all) live += !w.expired();
    EXPECT_EQ(live, 1u);
    ASSERT_EQ(kept.as_list().size(), 2u);
    EXPECT_EQ(kept.as_list()[0].as_int(), 7);
    EXPECT_EQ(kept.as_list()[1].object, kept.object);
}
