// The attention scratch budget: read once a process from
// VELTH_ATTN_SCRATCH_MB, so each setting is tried in a child process of its
// own, and the chunk of sequences it allows.
#include <unistd.h>

#include <cstdlib>

#include "gpu_run.h"
#include "tensor/gpu/gpu_attention_steps.h"

namespace {

using namespace ovex::userland::velth;

TEST(AttnBudgetInChild, ChunksFromTheBudget) {
    const char* want = std::getenv("VELTH_ATTN_TEST_MB");
    if (!want) GTEST_SKIP() << "runs inside ScratchBudgetSettings' child processes";
    uint64_t mb = std::strtoull(want, nullptr, 10);
    EXPECT_EQ(attn_scratch_budget(), mb << 20);
    // One sequence and head of 1024 x 1024 scores is 4 MiB a matrix.
    AttnShape s{1000, 1024, 1024, 64, 1, 64};
    EXPECT_EQ(attn_chunk_batches(s, 1), int64_t(mb / 4));
    EXPECT_EQ(attn_chunk_batches(s, 2), int64_t(mb / 8));
    // A sequence larger than the budget still runs alone; a budget larger
    // than the batch takes the whole batch.
    AttnShape huge{3, 8192, 8192, 64, 4, 16};
    EXPECT_EQ(attn_chunk_batches(huge, 2), 1);
    AttnShape small{5, 4, 4, 8, 2, 4};
    EXPECT_EQ(attn_chunk_batches(small, 2), 5);
    AttnShape empty{0, 4, 4, 8, 2, 4};
    EXPECT_EQ(attn_chunk_batches(empty, 1), 1);
    // Read once: a later change has no effect.
    static char later[] = "VELTH_ATTN_SCRATCH_MB=1";
    ::putenv(later);
    EXPECT_EQ(attn_scratch_budget(), mb << 20);
}

TEST(ScratchBudget, Settings) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the child runs through a Linux shell";
    struct Row {
        const char* value;  // null: unset
        const char* mb;
    };
    const Row rows[] = {{nullptr, "256"}, {"", "256"}, {"0", "256"}, {"-5", "256"},
                        {"lots", "256"}, {"64", "64"},  {"64MB", "64"}, {"1024", "1024"}};
    for (const Row& row : rows) {
        std::string cmd = "env -u VELTH_ATTN_SCRATCH_MB VELTH_ATTN_TEST_MB=" + std::string(row.mb);
        if (row.value) cmd += " VELTH_ATTN_SCRATCH_MB=" + velth_test::sh_quote(row.value);
        cmd += " /proc/" + std::to_string(::getpid()) + "/exe --gtest_filter=AttnBudgetInChild.*";
        auto r = velth_test::run_shell(cmd);
        EXPECT_EQ(r.status, 0) << (row.value ? row.value : "unset") << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    }
}

}  // namespace
