// A new user's first training run on the card: the two-layer transformer
// script of the CPU tests, with tensor_device("gpu") so every tensor lives
// on the card, trained for 20 Adam steps through the stand-in driver
// running the kernel text. Its losses follow the same script run with
// tensor_device("cpu"), and nothing falls back to the CPU.
#include <cmath>
#include <sstream>

#include "gpu_run.h"

namespace {

using gpu_test::GpuProcess;

std::vector<double> losses_of(const std::string& out) {
    std::vector<double> losses;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        int step = 0;
        double loss = 0;
        if (words >> word >> step >> loss && word == "step") losses.push_back(loss);
    }
    return losses;
}

TEST_F(GpuProcess, TransformerTrainsOnTheCardAsOnTheCpu) {
    std::string body = velth_test::slurp(std::string(VELTH_TEST_DATA) + "/tensor/transformer.vl");
    ASSERT_FALSE(body.empty());
    const std::string cfg =
        "let cfg = {layers: 2, width: 32, heads: 4, T: 16, batch: 2, vocab: 64, steps: 20, lr: 3e-3}\n";
    const std::string tail = "print(\"fallbacks\", tensor_gpu_info().fallbacks, tensor_gpu_info().live_bytes > 0)\n";
    auto gpu = velth(cfg + "tensor_device(\"gpu\")\n" + body + tail);
    auto cpu = velth(cfg + "tensor_device(\"cpu\")\n" + body + tail);
    auto on_card = losses_of(gpu.out), on_cpu = losses_of(cpu.out);
    ASSERT_EQ(on_card.size(), 20u) << gpu.out << gpu.err;
    ASSERT_EQ(on_cpu.size(), 20u) << cpu.out << cpu.err;
    double worst = 0;
    for (size_t i = 0; i < 20; ++i) worst = std::max(worst, std::fabs(on_card[i] - on_cpu[i]));
    EXPECT_LE(worst, 1e-3) << gpu.out << cpu.out;
    EXPECT_LT(on_card.back(), on_card.front());
    EXPECT_NE(gpu.out.find("fallbacks {} true\n"), std::string::npos) << gpu.out;
    EXPECT_NE(cpu.out.find("fallbacks {} false\n"), std::string::npos) << cpu.out;
    std::printf("losses %.6f -> %.6f on the card; largest gap to the CPU %.2e\n", on_card.front(), on_card.back(),
                worst);
}

}  // namespace
