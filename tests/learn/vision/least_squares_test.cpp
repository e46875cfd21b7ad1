// The damped least-squares solver on small models with known answers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "learn/vision/least_squares.h"

using namespace ovex::userland::velth;

TEST(LeastSquares, FitsANonLinearModel) {
    // y = a exp(b x) sampled exactly; start far from a = 2, b = -0.7.
    std::vector<double> xs = {0, 0.5, 1, 1.5, 2, 2.5, 3, 4};
    ResidualFn f = [&](const std::vector<double>& p, std::vector<double>& r) {
        r.clear();
        for (double x : xs) r.push_back(p[0] * std::exp(p[1] * x) - 2 * std::exp(-0.7 * x));
    };
    std::vector<double> p = {1, 0};
    double rms = levenberg_marquardt(p, f, 100);
    EXPECT_NEAR(p[0], 2, 1e-9);
    EXPECT_NEAR(p[1], -0.7, 1e-9);
    EXPECT_LT(rms, 1e-9);
}

TEST(LeastSquares, RejectedStepsLeaveTheParameters) {
    // At the optimum no try lowers the cost; the result is the starting RMS
    // with the divisor 1 for fewer than four residuals.
    ResidualFn exact = [](const std::vector<double>& p, std::vector<double>& r) { r = {p[0] - 3, 0.5}; };
    std::vector<double> p = {3};
    EXPECT_EQ(levenberg_marquardt(p, exact, 50), 0.5);
    EXPECT_EQ(p, std::vector<double>{3});

    // Residuals that do not depend on the parameters: a singular system
    // only raises the damping, and the solver stops.
    ResidualFn flat = [](const std::vector<double>&, std::vector<double>& r) { r = {1, 1, 1, 1}; };
    p = {5, 6};
    EXPECT_EQ(levenberg_marquardt(p, flat, 50), std::sqrt(2.0));  // four residuals: two points
    EXPECT_EQ(p, (std::vector<double>{5, 6}));

    // A step into a region where the cost is not a number is refused.
    ResidualFn cliff = [](const std::vector<double>& p, std::vector<double>& r) {
        double nan = std::numeric_limits<double>::quiet_NaN();
        r = {p[0] < 1.5 ? nan : p[0] - 1, 0};
    };
    p = {2};
    levenberg_marquardt(p, cliff, 20);
    EXPECT_GE(p[0], 1.5);
    EXPECT_TRUE(std::isfinite(p[0]));

    p = {7};
    // No iterations: the residuals are only evaluated.
    EXPECT_EQ(levenberg_marquardt(p, exact, 0), std::sqrt(16.25));
    EXPECT_EQ(p, std::vector<double>{7});
}
