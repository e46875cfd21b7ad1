// Packed posting lists: the reader's forms and failures, and the weighted
// top-k beside a python Counter ranking.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "learn/sketch/index_lists.h"
#include "run_process.h"
#include "sketch_fixtures.h"

using namespace sketch_test;

namespace {

// Turns each [document, score] row into doubles, so whole results compare with nested vectors in
// one step.
std::vector<std::vector<double>> pairs_of(const Value& v) {
    std::vector<std::vector<double>> out;
    for (const Value& e : v.as_list()) out.push_back(real_items(e));
    return out;
}

}  // namespace

TEST(IndexLists, UnpackReadsBothFormsAndNamesTheDamage) {
    // The leading ~ selects the packed form, and a lone ~ is an empty list. Plain text keeps its
    // order and is split at spaces: "12x3" gives its leading 12 and drops the rest, a field
    // without digits counts as 0, and a tab does not separate, so "1\t2" is the single number 1.
    const struct {
        std::string text;
        std::vector<int64_t> numbers;
    } good[] = {
        {"~BClB", {1, 3, 40}}, {"~", {}}, {"", {}}, {"12 7  -5", {12, 7, -5}}, {"12x3 4", {12, 4}},
        {"x -", {0, 0}}, {"1\t2", {1}}, {"  ", {}},
    };
    for (const auto& g : good) EXPECT_EQ(int_items(ok(bi_index_unpack, {S(g.text)})), g.numbers) << g.text;
    // A list that ends inside a number is cut short, while a character that does not belong is
    // damage. The last two rows differ by one letter: a number that runs on too long becomes
    // damage even though it is also unfinished.
    const struct {
        std::string text;
        const char* message;
    } bad[] = {
        {"~g", "index_unpack(): a packed list is cut short"},
        {"~B C", "index_unpack(): a packed list is damaged"},
        {"~gggggggggggggg", "index_unpack(): a packed list is damaged"},
        {"~ggggggggggggg", "index_unpack(): a packed list is cut short"},
    };
    for (const auto& b : bad) EXPECT_EQ(call(bi_index_unpack, {S(b.text)}).err, b.message) << b.text;
    EXPECT_EQ(call(bi_index_unpack, {I(3)}).err, "index_unpack() wants a string, got a int");
    // The packed form has no place for negative numbers, although the plain reader above accepts
    // -5.
    EXPECT_EQ(call(bi_index_pack, {ints({4, -1})}).err, "index_pack(): numbers from 0 up");
    EXPECT_EQ(call(bi_index_pack, {S("1 2")}).err, "index_pack() wants a list of whole numbers");
    // Bytes are taken as the numbers 66 and 65, and packing sorts them first.
    EXPECT_EQ(ok(bi_index_pack, {B({'B', 'A'})}).as_string(), "~hCB");
}

TEST(IndexLists, TopKScoresRanksAndChecks) {
    using Rows = std::vector<std::vector<double>>;
    // A document scores the sum of the weights of the lists that name it, highest first, with
    // equal scores going to the smaller number. With "1 2" at 1.0 and "2 3" at 2.0, document 2
    // gets 1 + 2 = 3, document 3 gets 2 and document 1 gets 1. A document repeated within a list
    // counts each time, so "2 2" at 1.5 gives 3. A k of zero or below returns nothing.
    const struct {
        std::vector<std::string> lists;
        std::vector<double> weights;
        int64_t k;
        Rows want;
    } rows[] = {
        {{"~BC", "~C"}, {1.0, 0.5}, 2, {{1, 1.0}, {3, 1.0}}},
        {{"1 2", "2 3"}, {1.0, 2.0}, 5, {{2, 3.0}, {3, 2.0}, {1, 1.0}}},
        {{"~BB", "~CB"}, {1.0, 2.0}, 5, {{2, 3.0}, {3, 2.0}, {1, 1.0}}},
        {{"2 2"}, {1.5}, 3, {{2, 3.0}}},
        {{"1 2"}, {1.0}, 0, {}},
        {{"1 2"}, {1.0}, -4, {}},
        {{}, {}, 3, {}},
        // A packed list beside a plain or empty one is read in its own form:
        // the same ranking as the all-packed call, nothing for document 0.
        {{"~BB", "2 3"}, {1.0, 2.0}, 5, {{2, 3.0}, {3, 2.0}, {1, 1.0}}},
        {{"~BB", ""}, {1.0, 2.0}, 5, {{1, 1.0}, {2, 1.0}}},
    };
    for (const auto& r : rows) {
        std::vector<Value> lists;
        for (const auto& s : r.lists) lists.push_back(S(s));
        EXPECT_EQ(pairs_of(ok(bi_index_topk, {L(lists), reals(r.weights), I(r.k)})), r.want)
            << (r.lists.empty() ? "" : r.lists[0]);
    }
    // These refusals cover a count of weights that differs from the count of lists, items of the
    // wrong type, and weights given as bytes.
    EXPECT_EQ(call(bi_index_topk, {L({S("1 2")}), reals({1.0, 2.0}), I(3)}).err, "index_topk(): as many weights as lists");
    EXPECT_EQ(call(bi_index_topk, {L({I(5)}), reals({1.0}), I(3)}).err, "index_topk(): each list is a string of whole numbers");
    EXPECT_EQ(call(bi_index_topk, {S("~B"), reals({1.0}), I(3)}).err, "index_topk() wants a list, got a string");
    EXPECT_EQ(call(bi_index_topk, {L({S("~B")}), B({1}), I(3)}).err, "index_topk() wants a list of numbers");
    EXPECT_EQ(call(bi_index_topk, {L({S("~B")}), reals({1.0}), S("3")}).err, "index_topk() wants a number, got a string");
    // A sound first list does not save the call: damage in a later one refuses it whole.
    EXPECT_EQ(call(bi_index_topk, {L({S("~B"), S("~g")}), reals({1.0, 1.0}), I(3)}).err,
              "index_topk(): a packed list is cut short");
}

TEST(IndexLists, TopKEqualsACounterRankingInBothForms) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    std::mt19937_64 rng(5150);
    std::ostringstream in;
    in.precision(17);
    // One random query kept in both forms. The plain strings hold the documents in drawn order and
    // the packed ones hold the same documents sorted, so both must rank alike.
    struct Case {
        std::vector<std::string> plain, packed;
        std::vector<double> weights;
        int64_t k;
    };
    std::vector<Case> cases;
    for (int c = 0; c < 60; ++c) {
        Case cs;
        size_t lists = 1 + rng() % 8;
        cs.k = int64_t(1 + rng() % 30);
        in << cs.k << "\n" << lists << "\n";
        for (size_t l = 0; l < lists; ++l) {
            std::vector<int64_t> docs;
            // Up to 49 documents out of 200 leave some lists empty and repeat some numbers, and
            // both cases have to be counted the same way on each side.
            size_t n = rng() % 50;
            for (size_t i = 0; i < n; ++i) docs.push_back(int64_t(rng() % 200));
            // Quarters and halves keep every sum exact whatever the order.
            double w = double(1 + rng() % 16) / 4;
            std::string plain;
            for (int64_t d : docs) {
                if (!plain.empty()) plain += ' ';
                plain += std::to_string(d);
            }
            cs.plain.push_back(plain);
            cs.packed.push_back(pack_index_list(docs));
            cs.weights.push_back(w);
            in << w << (plain.empty() ? "" : " ") << plain << "\n";
        }
        cases.push_back(cs);
    }
    // Each case is a line with k, a line with the number of lists, then one line per list that
    // starts with its weight. The sort key negates the score and then uses the document number,
    // which settles ties by the smaller number. One line is printed per case, even for an empty
    // ranking.
    std::string out = run_python(R"(import sys
from collections import Counter
lines = sys.stdin.read().split("\n")
i = 0
while i < len(lines) and lines[i]:
    k = int(lines[i]); n = int(lines[i + 1]); i += 2
    score = Counter()
    for _ in range(n):
        parts = lines[i].split(); i += 1
        w = float(parts[0])
        for d in parts[1:]:
            score[int(d)] += w
    ranked = sorted(score.items(), key=lambda kv: (-kv[1], kv[0]))[:k]
    print(" ".join("%d:%r" % (d, s) for d, s in ranked))
)", in.str());
    std::istringstream res(out);
    for (const Case& cs : cases) {
        std::string line;
        // Reads by line, because an empty ranking prints a blank line that >> would skip, shifting
        // every later case by one.
        std::getline(res, line);
        for (const auto* form : {&cs.plain, &cs.packed}) {
            std::vector<Value> lists;
            for (const auto& s : *form) lists.push_back(S(s));
            std::string got;
            for (const auto& p : pairs_of(ok(bi_index_topk, {L(lists), reals(cs.weights), I(cs.k)}))) {
                std::ostringstream o;
                o.precision(17);
                // The document number comes back as a real from pairs_of and is printed whole
                // again; 17 digits make different scores print differently.
                o << int64_t(p[0]) << ":" << p[1];
                if (!got.empty()) got += ' ';
                got += o.str();
            }
            // python's repr writes 3.0 where the stream writes 3.
            std::string want;
            // The expected scores are parsed and printed anew through the same stream settings, so
            // the strings differ just where the numbers do.
            std::istringstream w(line);
            for (std::string tok; w >> tok;) {
                size_t c = tok.find(':');
                std::ostringstream o;
                o.precision(17);
                o << tok.substr(0, c) << ":" << std::stod(tok.substr(c + 1));
                if (!want.empty()) want += ' ';
                want += o.str();
            }
            EXPECT_EQ(got, want) << (form == &cs.plain ? "plain" : "packed");
        }
    }
}
