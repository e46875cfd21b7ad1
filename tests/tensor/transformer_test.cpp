// A two-layer transformer trained by a script for 50 Adam steps: its losses
// fall, and they follow a float64 port of the same steps.
#include <cmath>
#include <sstream>

#include "run_process.h"
#include "script.h"
#include "tensor_call.h"

using namespace tensor_test;

namespace {

// Trains by script and by a float64 port with the same settings, then compares the fifty losses
// step by step. kConfig goes to the port as it is; with its quotes turned into spaces it becomes
// the script's cfg literal, so both sides read one set of numbers. The trend is checked before the
// port is needed, so that part also runs where Python is absent.
const char* kConfig =
    "{\"layers\": 2, \"width\": 64, \"heads\": 4, \"T\": 32, \"batch\": 4, \"vocab\": 64, "
    "\"steps\": 50, \"lr\": 3e-3}";

// Reading stops at the first group that is not word, int, real, int, so stray output shortens the
// list and fails the count of 50.
std::vector<double> losses_of(const std::string& out) {
    std::vector<double> losses;
    std::istringstream in(out);
    std::string word;
    int step;
    double loss;
    long long us;
    while (in >> word >> step >> loss >> us) losses.push_back(loss);
    return losses;
}

}  // namespace

TEST(TensorTransformer, ScriptTrainsAndFollowsAFloat64Port) {
    std::ifstream f(std::string(VELTH_TEST_DATA) + "/tensor/transformer.vl");
    std::string body((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(body.empty());
    std::string cfg = kConfig;
    for (char& c : cfg)
        if (c == '"') c = ' ';
    velth_test::ScriptRun run = velth_test::run_script("let cfg = " + cfg + "\n" + body);
    ASSERT_TRUE(run.ok) << run.error;
    auto ours = losses_of(run.out());
    ASSERT_EQ(ours.size(), 50u) << run.out();
    double first = ours[0], last = 0;
    // Averages the last five losses, so one noisy step does not decide the trend.
    for (size_t i = 45; i < 50; ++i) last += ours[i] / 5;
    EXPECT_GT(first, 3.5);
    EXPECT_LT(last, 0.75 * first) << run.out();
    std::printf("losses %.6f -> %.6f\n", first, ours.back());
    if (velth_test::windows_programs())
        GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import numpy, torch'");
    std::string port = std::string(VELTH_TEST_DATA) + "/tensor/transformer_port.py";
    auto out = velth_test::run_oracle("/usr/bin/python3 '" + port + "' '" + kConfig + "' losses");
    ASSERT_TRUE(out.has_value());
    std::vector<double> want;
    std::istringstream in(*out);
    for (double v; in >> v;) want.push_back(v);
    ASSERT_EQ(want.size(), ours.size());
    // The gap is relative to the port: 2.002 against 2.0 is 1e-3, right at the limit.
    double worst = 0;
    for (size_t i = 0; i < want.size(); ++i)
        worst = std::max(worst, std::fabs(want[i] - ours[i]) / want[i]);
    EXPECT_LE(worst, 1e-3) << run.out();
    std::printf("port's losses %.6f -> %.6f; largest relative gap %.2e\n", want[0], want.back(), worst);
}
