/*
 * Exercises the error type and both result forms through their public members: error text, the
 * void result that doubles as an error, and the result that holds either a value or an error.
 * Ownership is measured with static counters, which keep their counts from one test to the next,
 * so each test that reads them resets them first. The results under test sit in inner blocks,
 * because the counters are meaningful only after the destructors have run.
 */
#include "hal/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using ovex::Error;
using ovex::error_kind_name;
using ovex::ErrorKind;
using ovex::Result;
namespace error_kind = ovex::error_kind;

namespace {

// Counts live instances so tests can see exactly which values a result
// builds and destroys.
struct Counted {
    // live falls again on destruction while built only grows. A leak or a double destruction shows
    // in live, and an extra construction or move shows in built.
    static inline int live = 0;
    static inline int built = 0;
    int id;
    explicit Counted(int i) : id(i) { ++live, ++built; }
    Counted(const Counted& o) : id(o.id) { ++live, ++built; }
    // Declaring this constructor deletes the implicit assignment operators, so a Result can take
    // over a Counted only by constructing a new one. The -1 marks the source as moved from.
    Counted(Counted&& o) noexcept : id(o.id) {
        o.id = -1;
        ++live, ++built;
    }
    ~Counted() { --live; }
};

// Only the derived destructor raises destroyed, so the count moves only if deleting through a Base
// pointer reaches it.
struct Base {
    static inline int destroyed = 0;
    virtual ~Base() = default;
};
struct Derived : Base {
    ~Derived() override { ++destroyed; }
};

}  // namespace

TEST(ErrorText, KindNamesAndToText) {
    const char* names[] = {"ok",          "not-found", "denied",  "exhausted", "invalid", "conflict",
                           "unsupported", "io-error",  "corrupt", "busy",      "expired"};
    // The kind's number is the index into names: 0 gives ok and 10 gives expired. 11 is the first
    // number past the table.
    for (int k = 0; k <= 10; ++k) EXPECT_STREQ(error_kind_name(static_cast<ErrorKind>(k)), names[k]);
    EXPECT_STREQ(error_kind_name(11), "?");
    EXPECT_STREQ(error_kind_name(255), "?");

    // An empty message leaves out the colon as well, and an unknown kind such as 12 still keeps
    // its message after the question mark.
    struct Case {
        ErrorKind kind;
        std::string message;
        std::string text;
    } cases[] = {
        {error_kind::io_error, "", "io-error"},
        {error_kind::not_found, "C:/x y.txt: The system cannot find the file", "not-found: C:/x y.txt: The system cannot find the file"},
        {12, "odd", "?: odd"},
        {0, "", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(Error(c.kind, c.message).to_text(), c.text);
}

TEST(ResultVoid, IsAnError) {
    Result<void> ok;
    EXPECT_EQ(ok.kind, 0);
    EXPECT_TRUE(ok.message.empty());
    EXPECT_EQ(ok.to_text(), "ok");
    Result<void> bad = Error(error_kind::conflict, "name taken");
    EXPECT_NE(bad.kind, 0);
    Error copy = bad;  // a Result<void> is used wherever an Error is
    EXPECT_EQ(copy.to_text(), "conflict: name taken");
    Result<void> moved = std::move(bad);
    EXPECT_EQ(moved.message, "name taken");
}

TEST(ResultValue, SuccessHoldsAndReleasesOneValue) {
    Counted::live = Counted::built = 0;
    {
        Counted c(7);
        Result<Counted> r(std::move(c));
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.error.kind, 0);
        EXPECT_TRUE(r.error.message.empty());
        EXPECT_EQ(r->id, 7);
        EXPECT_EQ(c.id, -1);  // the source was moved from
        Result<Counted> r2(std::move(r));
        EXPECT_TRUE(r2.ok);
        EXPECT_EQ(r2.value().id, 7);
        // r3 starts as a failure so that the assignment has to build a value where none existed
        // and clear the old message.
        Result<Counted> r3(Error(error_kind::busy, "later"));
        r3 = std::move(r2);
        EXPECT_TRUE(r3.ok);
        EXPECT_EQ(r3->id, 7);
        EXPECT_TRUE(r3.error.message.empty());
        r3 = Result<Counted>(error_kind::expired, "gone");  // success replaced by failure
        EXPECT_FALSE(r3.ok);
        EXPECT_EQ(r3.error.to_text(), "expired: gone");
    }
    EXPECT_EQ(Counted::live, 0);
}

TEST(ResultValue, FailureBuildsNoValue) {
    Counted::live = Counted::built = 0;
    {
        Result<Counted> bad(error_kind::not_found, "a.txt");
        Result<Counted> moved(std::move(bad));
        EXPECT_FALSE(moved.ok);
        EXPECT_EQ(moved.error.kind, error_kind::not_found);
        EXPECT_EQ(moved.error.message, "a.txt");
        Result<Counted> assigned(Counted(1));
        assigned = std::move(moved);
        EXPECT_FALSE(assigned.ok);
        EXPECT_EQ(assigned.error.to_text(), "not-found: a.txt");
    }
    EXPECT_EQ(Counted::built, 2);  // only the temporary and its moved copy
    EXPECT_EQ(Counted::live, 0);
}

TEST(ResultValue, OwningPointers) {
    Base::destroyed = 0;
    {
        Result<std::unique_ptr<Base>> failed(error_kind::unsupported, "no links here");
        Result<std::unique_ptr<Base>> moved(std::move(failed));
        EXPECT_FALSE(moved.ok);
    }
    EXPECT_EQ(Base::destroyed, 0);
    {
        Result<std::unique_ptr<Base>> held(std::make_unique<Derived>());
        ASSERT_TRUE(held.ok);
    }
    EXPECT_EQ(Base::destroyed, 1);  // through the virtual destructor
    auto shared = std::make_shared<int>(5);
    {
        Result<std::shared_ptr<int>> r(shared);
        // The local pointer and the one in r make two owners; destroying r must bring the count
        // back to one.
        EXPECT_EQ(shared.use_count(), 2);
    }
    EXPECT_EQ(shared.use_count(), 1);
    Result<std::vector<std::uint8_t>> bytes(std::vector<std::uint8_t>{1, 2, 3});
    std::vector<std::uint8_t> taken = std::move(bytes).value();
    EXPECT_EQ(taken.size(), 3u);
}
