// The kernel library as the card's compiler sees it: it compiles for the
// card's architecture and for the oldest and a newer one, every kernel the
// host launches is an entry with the argument layout the host builds, and
// the matrix-product tiles take the shared memory they were laid out for.
#include <map>
#include <regex>
#include <sstream>

#include "gpu_run.h"

namespace {

using gpu_test::Compiler;
using gpu_test::GpuProcess;

// p: device address, u: 64-bit integer, i: 32-bit integer, f: f32, d: f64.
const std::map<std::string, std::string>& kernel_layouts() {
    static const std::map<std::string, std::string> layouts = [] {
        std::map<std::string, std::string> m = {
            {"g_fill", "pfu"},           {"g_uniform", "puddffu"},    {"g_binary", "pppuuiii"},
            {"g_scalar", "pfpuii"},      {"g_unary", "ppuif"},        {"g_gelu_grad2", "pppu"},
            {"g_axpy", "pfpu"},          {"g_adam", "ppppufffffff"},  {"g_reduce_rows", "ppuii"},
            {"g_argmax_rows", "ppu"},    {"g_nearest_rows", "pppuuu"}, {"g_cols_partial", "ppuuui"},
            {"g_cols_final", "ppuuiif"}, {"g_bias_act", "pppuui"},    {"g_bias_grad", "ppppuu"},
            {"g_softmax", "ppui"},       {"g_attn_softmax", "puuipup"}, {"g_attn_prob", "puuipup"},
            {"g_attn_dsoft", "ppuf"},    {"g_ce", "ppppu"},           {"g_ce_grad", "pppfpuu"},
            {"g_ln", "ppppppu"},         {"g_ln_dx", "pppppppu"},     {"g_transpose", "ppuu"},
            {"g_gather", "pppuu"},       {"g_scatter", "pppppuu"},    {"g_copy2d", "ppuuuu"},
        };
        for (const char* t : {"nn", "nt", "tn", "tt"})
            for (const char* size : {"128", "64"}) m[std::string("g_gemm_") + t + "_" + size] = "pppiiiiiiiuuuuuufi";
        return m;
    }();
    return layouts;
}

// Each entry's parameters as layout letters (p and u both read as u).
std::map<std::string, std::string> ptx_entries(const std::string& ptx) {
    std::map<std::string, std::string> out;
    std::regex entry(R"(\.entry\s+(\w+)\s*\(([^)]*)\))");
    std::regex param(R"(\.param\s+\.(\w+))");
    for (auto it = std::sregex_iterator(ptx.begin(), ptx.end(), entry); it != std::sregex_iterator(); ++it) {
        std::string params = (*it)[2], kinds;
        for (auto p = std::sregex_iterator(params.begin(), params.end(), param); p != std::sregex_iterator(); ++p) {
            std::string t = (*p)[1];
            kinds += t == "f32" ? 'f' : t == "f64" ? 'd' : (t == "u64" || t == "s64" || t == "b64") ? 'u'
                     : (t == "u32" || t == "s32" || t == "b32") ? 'i' : '?';
        }
        out[(*it)[1]] = kinds;
    }
    return out;
}

TEST_F(GpuProcess, LibraryCompilesForTheCard) {
    NEED_TOOLKIT();
    auto r = velth("let i = tensor_gpu_info()\nprint(i.ready, i.device, i.driver, i.why)\n",
                   {{"FAKE_CUDA_CC", "8.6"}, {"FAKE_CUDA_PTX", path("module.ptx")}, {"VELTH_CUDA_DUMP", path("dump.cu")}},
                   Compiler::toolkit);
    ASSERT_EQ(r.out, "true Fake GPU 0 cc8.6 cuda \n") << r.err;
    std::string ptx = read("module.ptx");
    EXPECT_NE(ptx.find("\n.target sm_86\n"), std::string::npos);

    auto entries = ptx_entries(ptx);
    for (const auto& [name, layout] : kernel_layouts()) {
        std::string want = layout;
        for (char& c : want)
            if (c == 'p') c = 'u';
        ASSERT_TRUE(entries.count(name)) << name << " is not in the module";
        EXPECT_EQ(entries[name], want) << name;
    }

    // Shared memory of the two tile sizes: two pairs of 16-deep tiles with
    // their padding columns.
    std::string tool = gpu_test::toolkit().bin + "/";
    auto v = velth_test::run_shell(velth_test::sh_quote(tool + "ptxas") + " -v -arch=sm_86 -o /dev/null " +
                                   velth_test::sh_quote(path("module.ptx")));
    ASSERT_EQ(v.status, 0) << v.err;
    std::regex fn(R"(Compiling entry function '(\w+)')"), smem(R"((\d+) bytes smem)");
    std::map<std::string, int> shared;
    std::string current;
    std::istringstream lines(v.err + v.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, fn)) current = m[1];
        else if (std::regex_search(line, m, smem) && !current.empty()) shared[current] = std::stoi(m[1]);
    }
    for (const char* t : {"nn", "nt", "tn", "tt"}) {
        EXPECT_EQ(shared[std::string("g_gemm_") + t + "_128"], 33536) << t;
        EXPECT_EQ(shared[std::string("g_gemm_") + t + "_64"], 17152) << t;
    }

    // The dumped text compiles offline for the oldest architecture the
    // compiler takes and for a newer one.
    for (const char* arch : {"compute_75", "compute_90"}) {
        auto c = velth_test::run_shell(velth_test::sh_quote(tool + "nvcc") + " -ptx -arch=" + arch + " -o " +
                                       velth_test::sh_quote(path(std::string(arch) + ".ptx")) + " " +
                                       velth_test::sh_quote(path("dump.cu")));
        EXPECT_EQ(c.status, 0) << arch << "\n" << c.err;
        EXPECT_EQ(ptx_entries(read(std::string(arch) + ".ptx")).size(), kernel_layouts().size()) << arch;
    }
}

}  // namespace
