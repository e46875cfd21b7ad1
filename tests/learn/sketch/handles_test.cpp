// Model handles and the shared list readers.
#include <gtest/gtest.h>

#include "core/decimal/decimal.h"
#include "sketch_fixtures.h"
#include "support/script.h"

using namespace sketch_test;

TEST(ModelHandles, EachKindCountsFromItsOwnTableAndRefusesWhatNamesNoModel) {
    // The two kinds are created in the order ppm, bloom, bloom, ppm, so a shared counter would
    // break the + 1 checks below. The first handles are taken as they come, not assumed to be 0,
    // since other tests in the same process may have made models already.
    int64_t p = ok(bi_ppm_new, {I(2)}).as_int();
    int64_t b = ok(bi_bloom_new, {I(64), I(1)}).as_int();
    EXPECT_EQ(ok(bi_bloom_new, {I(64), I(1)}).as_int(), b + 1);
    EXPECT_EQ(ok(bi_ppm_new, {I(2)}).as_int(), p + 1);
    const struct {
        Value handle;
        // Each row differs from a usable handle in one way: the real has the value of a live
        // handle but the wrong type, and p + 2 is the first free number because p and p + 1 are
        // both taken.
        const char* why;
    } refused[] = {{R(double(p)), "a real"}, {I(-1), "negative"}, {I(p + 2), "one past the last"},
                   {S("0"), "a string"}};
    for (const auto& r : refused) {
        EXPECT_EQ(call(bi_ppm_add, {r.handle, ints({1})}).err, "ppm_add(): not a model from ppm_new") << r.why;
        EXPECT_EQ(call(bi_ppm_size, {r.handle}).err, "ppm_size(): not a model from ppm_new") << r.why;
    }
    // The messages of every kind, from a handle no table has reached.
    Value none = I(int64_t(1) << 40);
    // The other arguments are well formed, so the handle alone explains each refusal.
    EXPECT_EQ(call(bi_bloom_has, {none, S("k")}).err, "bloom_has(): not a filter from bloom_new");
    EXPECT_EQ(call(bi_cms_count, {none, S("k")}).err, "cms_count(): not a sketch from cms_new");
    EXPECT_EQ(call(bi_art_size, {none}).err, "art_size(): not a model from art_new");
    EXPECT_EQ(call(bi_tm_fit, {none, L({}), L({})}).err, "tm_fit(): not a model from tm_new");
    EXPECT_EQ(call(bi_wisard_fit, {none, L({}), L({})}).err, "wisard_fit(): not a model from wisard_new");
    // A refused predict is reported under the name tm_scores, not tm_predict.
    EXPECT_EQ(call(bi_tm_predict, {none, L({})}).err, "tm_scores(): not a model from tm_new");
    // The handle is looked up before the other arguments are read.
    EXPECT_EQ(call(bi_ppm_add, {none, S("x")}).err, "ppm_add(): not a model from ppm_new");
}

TEST(ModelHandles, AHandleFromOneVmNamesTheSameModelInAnother) {
    velth_test::ScriptVm a, b;
    auto made = a.run("let m = ppm_new(1)\nppm_add(m, [5, 6, 5])\nprint(m)");
    ASSERT_TRUE(made.ok) << made.error;
    // Stops here if nothing was printed, since lines[0] is read next. The handle crosses to the
    // second machine as printed text pasted into its source.
    ASSERT_EQ(made.lines.size(), 1u);
    auto seen = b.run("print(ppm_size(" + made.lines[0] + "))");
    ASSERT_TRUE(seen.ok) << seen.error;
    EXPECT_EQ(seen.lines, std::vector<std::string>{"3"});
}

TEST(ModelHandles, RegistrationTakesTheFamilysArgumentCounts) {
    velth_test::ScriptVm vm;
    const struct {
        const char* call;
        const char* message;
    } rows[] = {
        {"ppm_new()", "ppm_new() takes 1-2 argument(s), got 0"},
        {"tm_new(1, 2, 3, 4, 5, 6, 7)", "tm_new() takes 5-6 argument(s), got 7"},
        {"art_new(1)", "art_new() takes 2-4 argument(s), got 1"},
        {"index_topk([], [])", "index_topk() takes 3 argument(s), got 2"},
        {"cms_add(0)", "cms_add() takes 2-3 argument(s), got 1"},
    };
    // The same machine runs every row, so a failed run has to leave it able to report the next
    // error. The message is searched for, not compared whole, so text around it does not matter.
    for (const auto& r : rows) {
        auto run = vm.run(r.call);
        EXPECT_FALSE(run.ok) << r.call;
        EXPECT_NE(run.error.find(r.message), std::string::npos) << r.call << "\n  got: " << run.error;
    }
}

TEST(ListReaders, WholeNumbersRealsAndPieces) {
    std::vector<int64_t> out;
    std::string err;
    // Bytes count as whole numbers here. The vector is reused from call to call and must hold just
    // the latest list, so the reader replaces what was there.
    EXPECT_TRUE(want_int_list(B({'A', 'B'}), out, err, "f"));
    EXPECT_EQ(out, (std::vector<int64_t>{65, 66}));
    EXPECT_TRUE(want_int_list(reals({1.9, -1.9}), out, err, "f"));
    EXPECT_EQ(out, (std::vector<int64_t>{1, -1}));
    // The value is -7.9, and the expected -7 shows truncation toward zero where rounding down
    // would give -8. The tag check makes sure that a decimal is really what gets read.
    Value dec = make_decimal(-79, 1);
    ASSERT_EQ(dec.tag, ValueTag::Decimal);
    EXPECT_TRUE(want_int_list(L({dec}), out, err, "f"));
    EXPECT_EQ(out, (std::vector<int64_t>{-7}));
    // One unreadable item refuses the whole list, and a string is not taken as a list of its
    // characters. The last argument names the function in the message.
    EXPECT_FALSE(want_int_list(L({I(1), S("x")}), out, err, "f"));
    EXPECT_EQ(err, "f() wants a list of whole numbers");
    EXPECT_FALSE(want_int_list(S("ab"), out, err, "g"));
    EXPECT_EQ(err, "g() wants a list of whole numbers");

    std::vector<double> r;
    // Unlike the whole-number reader, this one refuses bytes.
    EXPECT_FALSE(want_real_list(B({1}), r, err, "h"));
    EXPECT_EQ(err, "h() wants a list of numbers");
    EXPECT_TRUE(want_real_list(L({I(1), R(2.5)}), r, err, "h"));
    EXPECT_EQ(r, (std::vector<double>{1.0, 2.5}));

    std::vector<int32_t> pieces;
    // Both ends of the 32-bit range are accepted, and one step beyond either is refused. The
    // message quotes the number that failed, here the second item and not the 1 before it.
    EXPECT_TRUE(to_pieces({-2147483648LL, 2147483647}, pieces, err, "p"));
    EXPECT_EQ(pieces, (std::vector<int32_t>{INT32_MIN, INT32_MAX}));
    EXPECT_FALSE(to_pieces({1, 2147483648LL}, pieces, err, "p"));
    EXPECT_EQ(err, "p(): a piece is a 32-bit integer; got 2147483648");
    EXPECT_FALSE(to_pieces({-2147483649LL}, pieces, err, "p"));
    EXPECT_EQ(err, "p(): a piece is a 32-bit integer; got -2147483649");
}
