// Starting the backend: which libraries are found, what the driver says, and
// the reason every later GPU use repeats when the start fails.
#include "gpu_run.h"

namespace {

using gpu_test::Compiler;
using gpu_test::Env;
using gpu_test::GpuProcess;

// Asking for the figures is enough to start the backend, so this one line brings out the reason
// for a failure.
const char* kWhy = "print(tensor_gpu_info().why)\n";

// Each case breaks the start at a different step, from finding the driver to compiling the
// kernels, and expects the exact reason.
TEST_F(GpuProcess, WhyNoBackendStarts) {
    // This path is left without a file, while broken.cu is written and fails in the compiler.
    std::string missing = path("no-such.cu");
    put("broken.cu", "#error the kernels are broken\n");
    struct Case {
        const char* what;
        Env env;
        bool driver;
        std::string why;
    } cases[] = {
        {"no libraries", {}, false, "no GPU for tensors: cuda: no CUDA driver library on this machine"},
        {"switched off", {{"OVEX_NO_ACCEL", ""}}, true, "no GPU for tensors: OVEX_NO_ACCEL is set"},
        {"unknown backend", {{"VELTH_GPU_DEVICE", "foo"}}, true, "no GPU for tensors: no GPU device foo in this build"},
        {"empty backend name", {{"VELTH_GPU_DEVICE", ""}}, true, "no GPU for tensors: no GPU device  in this build"},
        {"ordinal the card lacks", {{"VELTH_GPU", "1"}}, true,
         "no GPU for tensors: cuda: cuDeviceGet: fake driver error 101"},
        {"no text for the code", {{"VELTH_GPU", "7"}, {"FAKE_CUDA_NO_TEXT", "1"}}, true,
         "no GPU for tensors: cuda: cuDeviceGet: CUDA error 101"},
        {"no device", {{"FAKE_CUDA_DEVICES", "0"}}, true, "no GPU for tensors: cuda: no CUDA device"},
        {"unreadable source", {{"VELTH_CUDA_SOURCE", missing}}, true,
         "no GPU for tensors: cuda: VELTH_CUDA_SOURCE: cannot read " + missing},
        {"source that does not compile", {{"VELTH_CUDA_SOURCE", path("broken.cu")}}, true,
         "no GPU for tensors: cuda: the tensor kernels did not compile: velth_tensor.cu: error: the kernels are "
         "broken\n"},
    };
    for (const auto& c : cases) {
        // A failed start lasts as long as its process, so every case needs a run of its own.
        auto r = velth(kWhy, c.env, Compiler::fake, c.driver);
        EXPECT_EQ(r.out, c.why + "\n") << c.what << "\n" << r.err;
    }
}

// These two settings are decided before any library is touched: the empty record shows that not
// one driver call was made.
TEST_F(GpuProcess, SwitchedOffOrUnknownLoadsNothing) {
    for (const Env& env : {Env{{"OVEX_NO_ACCEL", "1"}}, Env{{"VELTH_GPU_DEVICE", "metal"}}}) {
        auto r = velth(kWhy, env);
        EXPECT_EQ(r.record, "") << env[0].first;
    }
}

// Without a driver the figures are still all there, as false, zeros and empty text, so a script
// can read any of them without testing for the key first. The brackets make the empty device and
// driver names visible, and the key list also fixes the order.
TEST_F(GpuProcess, NoDriverReportsEmptyFigures) {
    auto r = velth(
        "let i = tensor_gpu_info()\n"
        "print(i.ready, \"[\" + i.device + \"]\", \"[\" + i.driver + \"]\", i.total_bytes, i.free_bytes)\n"
        "print(i.live_bytes, i.cached_bytes, i.peak_bytes, i.slabs, i.driver_allocs, i.driver_frees, i.reclaims,\n"
        "  i.reclaimed_bytes, i.uploads, i.downloads, i.launches, len(i.fallbacks), has(i, \"profile\"))\n"
        "print(keys(i))\n",
        {}, Compiler::fake, false);
    EXPECT_EQ(r.out,
              "false [] [] 0 0\n"
              "0 0 0 0 0 0 0 0 0 0 0 0 false\n"
              "[\"ready\", \"device\", \"driver\", \"why\", \"total_bytes\", \"free_bytes\", \"live_bytes\", "
              "\"cached_bytes\", \"peak_bytes\", \"slabs\", \"driver_allocs\", \"driver_frees\", \"reclaims\", "
              "\"reclaimed_bytes\", \"uploads\", \"downloads\", \"launches\", \"fallbacks\"]\n")
        << r.err;
}

// A failed start is final: every later use repeats its reason and the
// driver is not asked again.
TEST_F(GpuProcess, FailedStartIsFinal) {
    auto r = velth(
        "print(try_call(tensor_gpu, tensor_zeros([2])).error)\n"
        "print(try_call(tensor_device, \"gpu\").error)\n"
        "print(try_call(tensor_gpu_sync).error)\n"
        "print(tensor_prepare_rows([1], 4), tensor_device(), tensor_on_gpu(tensor_zeros([1])))\n"
        "let t = tensor_zeros([2])\n"
        "print(tensor_cpu(t) == t)\n",
        {{"VELTH_GPU", "3"}});
    const std::string why = "no GPU for tensors: cuda: cuDeviceGet: fake driver error 101";
    EXPECT_EQ(r.out, why + "\n" + why + "\n" + why + "\nfalse cpu false\ntrue\n") << r.err;
    // Several uses follow the failure, yet cuInit was called once.
    EXPECT_EQ(gpu_test::record_lines(r.record, "cuInit").size(), 1u);
}

// The ordinal is read as a leading number: blanks and a plus sign before it are accepted, text
// after it is ignored, and a value with no number means device 0. So "  +1xyz" picks device 1 and
// "abc" device 0.
TEST_F(GpuProcess, DeviceOrdinalAndText) {
    struct Case {
        const char* gpu;
        const char* device;
    } cases[] = {{"1", "Fake GPU 1 cc8.6"}, {"  +1xyz", "Fake GPU 1 cc8.6"}, {"abc", "Fake GPU 0 cc8.6"},
                 {"", "Fake GPU 0 cc8.6"}};
    for (const auto& c : cases) {
        // Two devices are needed for ordinal 1 to exist.
        auto r = velth("let i = tensor_gpu_info()\nprint(i.ready, i.device, i.driver)\n",
                       {{"VELTH_GPU", c.gpu}, {"FAKE_CUDA_DEVICES", "2"}, {"FAKE_CUDA_CC", "8.6"}});
        EXPECT_EQ(r.out, std::string("true ") + c.device + " cuda\n") << "VELTH_GPU=" << c.gpu << "\n" << r.err;
    }
}

// The compiler is asked for the card's own architecture, and the dump
// receives the built-in text even when a replacement is compiled.
TEST_F(GpuProcess, DumpAndReplacement) {
    // The replacement has a single kernel and none of the built-in ones, and the backend still
    // reports ready, so a missing kernel does not stop the start.
    put("one.cu", "extern \"C\" __global__ void only_this(float* o) { o[0] = 1.0f; }\n");
    auto r = velth("print(tensor_gpu_info().ready)\n",
                   {{"VELTH_CUDA_DUMP", path("dump.cu")},
                    {"VELTH_CUDA_SOURCE", path("one.cu")},
                    {"FAKE_CUDA_PTX", path("module.ptx")},
                    {"FAKE_CUDA_CC", "12.1"}});
    EXPECT_EQ(r.out, "true\n") << r.err;
    EXPECT_EQ(read("dump.cu"), velth_test::slurp(std::string(VELTH_SOURCE_DIR) + "/src/tensor/gpu/velth_tensor.cu"));
    std::string ptx = read("module.ptx");
    // Compute capability 12.1 becomes the target sm_121.
    EXPECT_NE(ptx.find(".target sm_121\n"), std::string::npos) << ptx;
    EXPECT_NE(ptx.find(".entry only_this("), std::string::npos) << ptx;
    // g_fill belongs to the built-in text, so its absence shows that the replacement was compiled
    // in its place and not added to it.
    EXPECT_EQ(ptx.find("g_fill"), std::string::npos);
}

TEST_F(GpuProcess, StubDriverOfTheToolkit) {
    NEED_TOOLKIT();
    const std::string lib = gpu_test::toolkit().lib;
    auto r = velth(kWhy, {{"LD_LIBRARY_PATH", lib + "/stubs:" + lib}}, Compiler::none, false);
    EXPECT_EQ(r.out, "no GPU for tensors: cuda: cuInit: CUDA error 34\n") << r.err;
}

TEST_F(GpuProcess, ToolkitCompilerLogReachesTheScript) {
    NEED_TOOLKIT();
    put("broken.cu", "extern \"C\" __global__ void k(float* o) { o[0] = undefined_name; }\n");
    auto r = velth(kWhy, {{"VELTH_CUDA_SOURCE", path("broken.cu")}}, Compiler::toolkit);
    // The compiler's wording after this point is its own, so the test fixes only the start of the
    // message, with the line number in the source, and then looks for the undefined name.
    const std::string head = "no GPU for tensors: cuda: the tensor kernels did not compile: velth_tensor.cu(1): error: ";
    EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
    EXPECT_NE(r.out.find("undefined_name"), std::string::npos) << r.out;
}

}  // namespace
