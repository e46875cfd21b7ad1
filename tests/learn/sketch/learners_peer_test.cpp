// The learners on data made elsewhere: scikit-learn's bundled digits,
// binarised at three levels with a fixed split, beside its BernoulliNB on
// the same bits; and the ART clusterer on its iris measurements.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "run_process.h"
#include "sketch_fixtures.h"

using namespace sketch_test;

namespace {

// Succeeds just where this python3 can import both scikit-learn and numpy.
const char* kSklearn = "/usr/bin/python3 -c 'import sklearn, numpy'";

// Samples and labels are parallel lists: train_y[i] belongs to train_x[i], and the same holds for
// the test pair. nb_accuracy is the score of BernoulliNB on the test part.
struct Digits {
    std::vector<Value> train_x, test_x;
    std::vector<int64_t> train_y, test_y;
    double nb_accuracy = 0;
};

// One line per sample: "train" or "test", the label, then 192 bits (each
// pixel above 3, 7 and 11 of its 0..16 levels).
Digits load_digits() {
    // The first 1347 samples train and the rest test, in the order the data set gives them, so the
    // split needs no random seed. The naive Bayes score is printed last.
    std::string out = run_python(R"(import numpy as np
from sklearn.datasets import load_digits
from sklearn.naive_bayes import BernoulliNB
d = load_digits()
bits = np.concatenate([(d.data > t).astype(int) for t in (3, 7, 11)], axis=1)
n = 1347
nb = BernoulliNB().fit(bits[:n], d.target[:n])
for i in range(len(bits)):
    print("train" if i < n else "test", d.target[i], "".join(str(b) for b in bits[i]))
print("nb", repr(float(nb.score(bits[n:], d.target[n:]))))
)", "");
    Digits d;
    std::istringstream in(out);
    std::string kind, bits;
    int64_t label = 0;
    while (in >> kind) {
        // The nb line carries one number instead of a label and bits, and it ends the reading.
        if (kind == "nb") {
            in >> d.nb_accuracy;
            break;
        }
        in >> label >> bits;
        std::vector<uint8_t> x;
        // Each character becomes a whole byte of 0 or 1, so a sample is 192 bytes long and not 24
        // packed ones.
        for (char c : bits) x.push_back(uint8_t(c - '0'));
        (kind == "train" ? d.train_x : d.test_x).push_back(B(x));
        (kind == "train" ? d.train_y : d.test_y).push_back(label);
    }
    return d;
}

// Gives the share of test samples whose predicted label is right. It divides by the number of test
// samples, so that list must not be empty; the caller checks the size first.
template <class Predict>
double accuracy(const Digits& d, Predict predict) {
    size_t right = 0;
    for (size_t i = 0; i < d.test_x.size(); ++i) right += predict(d.test_x[i]) == d.test_y[i];
    return double(right) / double(d.test_x.size());
}

}  // namespace

TEST(LearnersPeer, DigitsTsetlinAndWisardBesideBernoulliNaiveBayes) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE(kSklearn);
    Digits d = load_digits();
    // Checks the split before training; output that is missing or short stops the test here.
    ASSERT_EQ(d.train_x.size(), 1347u);
    ASSERT_EQ(d.test_x.size(), 450u);

    Value tm = ok(bi_tm_new, {I(10), I(100), I(192), I(15), R(3.9), I(42)});
    ok(bi_tm_fit, {tm, L(d.train_x), ints(d.train_y), I(10)});
    double tm_acc = accuracy(d, [&](const Value& x) { return ok(bi_tm_predict, {tm, x}).as_int(); });

    Value ws = ok(bi_wisard_new, {I(192), I(12), I(10), I(42)});
    ok(bi_wisard_fit, {ws, L(d.train_x), ints(d.train_y)});
    double ws_acc = accuracy(d, [&](const Value& x) {
        auto s = int_items(ok(bi_wisard_scores, {ws, x}));
        // The position of the highest score is the label. On a tie max_element keeps the first, so
        // the smaller digit wins.
        return int64_t(std::max_element(s.begin(), s.end()) - s.begin());
    });
    std::printf("digits test accuracy: tsetlin %.4f, wisard %.4f, BernoulliNB %.4f\n", tm_acc, ws_acc, d.nb_accuracy);
    // The floor of 0.8 means at least 360 of the 450 digits right. The naive Bayes score is
    // printed for comparison and decides nothing.
    EXPECT_GE(tm_acc, 0.8);
    EXPECT_GE(ws_acc, 0.8);

    // Saved and loaded, both give the same answers on every test digit.
    Value tm2 = ok(bi_tm_load, {ok(bi_tm_save, {tm})});
    Value ws2 = ok(bi_wisard_load, {ok(bi_wisard_save, {ws})});
    for (const Value& x : d.test_x) {
        // Whole score lists are compared, which is stricter than equal predictions: a loaded model
        // whose scores had drifted could still pick the same winner.
        ASSERT_EQ(int_items(ok(bi_tm_scores, {tm2, x})), int_items(ok(bi_tm_scores, {tm, x})));
        ASSERT_EQ(int_items(ok(bi_wisard_scores, {ws2, x})), int_items(ok(bi_wisard_scores, {ws, x})));
    }
}

TEST(LearnersPeer, ArtCategoriesOfIrisArePure) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE(kSklearn);
    // Each of the four measurements is scaled to run from 0 to 1 over the data set.
    std::string out = run_python(R"(from sklearn.datasets import load_iris
d = load_iris()
lo, hi = d.data.min(axis=0), d.data.max(axis=0)
for x, y in zip((d.data - lo) / (hi - lo), d.target):
    print(y, *[repr(float(v)) for v in x])
)", "");
    std::istringstream in(out);
    std::vector<std::pair<int64_t, std::vector<double>>> rows;
    // The loop ends when no further label can be read, and the count of 150 below catches an early
    // end.
    for (int64_t y; in >> y;) {
        std::vector<double> x(4);
        for (double& v : x) in >> v;
        rows.push_back({y, x});
    }
    ASSERT_EQ(rows.size(), 150u);
    Value m = ok(bi_art_new, {I(4), R(0.8)});
    // Every row is shown twice, in the same order, and the categories are read after both passes,
    // so they reflect the finished model.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& [y, x] : rows) ok(bi_art_learn, {m, reals(x)});
    // Counts rows by category and then by true class.
    std::map<int64_t, std::map<int64_t, int>> counts;
    for (const auto& [y, x] : rows) ++counts[ok(bi_art_match, {m, reals(x)}).as_int()][y];
    int pure = 0;
    // Each category adds the size of its largest class: one holding 48 rows of one class and 2 of
    // another adds 48. Splitting the rows into more categories cannot lower the sum, so the number
    // of categories is printed beside the purity.
    for (const auto& [cat, by_class] : counts) {
        int best = 0;
        for (const auto& [y, n] : by_class) best = std::max(best, n);
        pure += best;
    }
    double purity = double(pure) / 150.0;
    std::printf("iris: %lld categories, purity %.4f\n", (long long)ok(bi_art_size, {m}).as_int(), purity);
    // No row may be left with the answer -1 in place of a category.
    EXPECT_EQ(counts.count(-1), 0u);
    // 0.85 asks for at least 128 of the 150 rows; a single category for everything would reach a
    // third, as the classes have 50 rows each.
    EXPECT_GE(purity, 0.85);
    Value back = ok(bi_art_load, {ok(bi_art_save, {m})});
    for (const auto& [y, x] : rows) EXPECT_EQ(ok(bi_art_match, {back, reals(x)}).as_int(), ok(bi_art_match, {m, reals(x)}).as_int());
}
