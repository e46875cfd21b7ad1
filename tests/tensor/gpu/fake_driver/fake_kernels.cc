// Runs the program's kernel text on the host for the stand-in driver. The
// text is compiled here as ordinary C++ under a small prelude: the grid is
// walked block by block; in a kernel that meets at barriers each of a
// block's threads is a fiber on the driver's thread, __syncthreads is a
// barrier of the block and a shuffle goes through a slot per warp;
// __shared__ memory is one static array (only one block runs at a time).
// Under AddressSanitizer each switch of stacks is announced to it, so it
// follows a fiber's calls (a host thread for each GPU thread instead made
// a thousand threads that all woke at every barrier).
#if defined(__SANITIZE_ADDRESS__)
#define FAKE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FAKE_ASAN 1
#endif
#endif

#include <ucontext.h>
#ifdef FAKE_ASAN
#include <dlfcn.h>
#include <sanitizer/common_interface_defs.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "fake_kernels.h"

namespace fake_gpu {

struct uint3 {
    unsigned x = 0, y = 0, z = 0;
};
struct float4 {
    float x, y, z, w;
};
struct float2 {
    float x, y;
};

uint3 threadIdx, blockIdx;
uint3 blockDim, gridDim;

// A barrier among the fibers of one block. Every fiber runs on the
// driver's thread, so waiting is handing the turn to the next fiber.
void yield_fiber();

struct BlockBarrier {
    unsigned expected = 0, count = 0;
    uint64_t generation = 0;
    void init(unsigned n) { expected = n; }
    void arrive_and_wait() {
        if (++count >= expected) {
            count = 0;
            ++generation;
            return;
        }
        uint64_t g = generation;
        while (generation == g) yield_fiber();
    }
    // A fiber that has ended no longer holds the others back.
    void arrive_and_drop() {
        --expected;
        if (count && count >= expected) {
            count = 0;
            ++generation;
        }
    }
};

struct Warp {
    BlockBarrier meet;
    float slot[32] = {};
};

BlockBarrier* block_meet = nullptr;
std::vector<Warp>* warps = nullptr;
unsigned lane_id = 0, warp_id = 0;

void no_meeting() {
    std::fprintf(stderr, "fake driver: a kernel run without threads met at a barrier\n");
    std::abort();
}

inline void __syncthreads() {
    if (!block_meet) no_meeting();
    block_meet->arrive_and_wait();
}

inline float __shfl_down_sync(unsigned, float v, int off) {
    if (!warps) no_meeting();
    Warp& w = (*warps)[warp_id];
    w.slot[lane_id] = v;
    w.meet.arrive_and_wait();
    unsigned from = lane_id + unsigned(off);
    unsigned size = blockDim.x * blockDim.y * blockDim.z - warp_id * 32;
    float r = from < 32 && from < size ? w.slot[from] : v;
    w.meet.arrive_and_wait();
    return r;
}

inline float __int_as_float(unsigned bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
inline double __dmul_rn(double a, double b) { return a * b; }
inline double __dadd_rn(double a, double b) { return a + b; }

#define __global__
#define __device__
#define __forceinline__ inline
#define __shared__ static
#define __align__(n) __attribute__((aligned(n)))
#define __launch_bounds__(n)

#include "tensor/gpu/velth_tensor.cu"

#undef __global__
#undef __device__
#undef __forceinline__
#undef __shared__
#undef __align__
#undef __launch_bounds__

// ---- calling a kernel from the driver's argument array ----

void put(std::string& out, const void* p) {
    char b[32];
    std::snprintf(b, sizeof b, " 0x%llx", (unsigned long long)(uintptr_t)p);
    out += b;
}
void put(std::string& out, int v) {
    char b[24];
    std::snprintf(b, sizeof b, " %d", v);
    out += b;
}
void put(std::string& out, u64 v) {
    char b[24];
    std::snprintf(b, sizeof b, " %llu", v);
    out += b;
}
void put(std::string& out, i64 v) {
    char b[24];
    std::snprintf(b, sizeof b, " %lld", v);
    out += b;
}
void put(std::string& out, float v) {
    char b[32];
    std::snprintf(b, sizeof b, " %.9g", double(v));
    out += b;
}
void put(std::string& out, double v) {
    char b[40];
    std::snprintf(b, sizeof b, " %.17g", v);
    out += b;
}

struct Kernel {
    int arity = 0;
    bool meets = false;  // uses barriers or shuffles: one fiber a GPU thread
    void (*run)(void** params) = nullptr;
    void (*text)(void** params, std::string& out) = nullptr;
};

template <auto F>
struct Caller;

template <class... A, void (*F)(A...)>
struct Caller<F> {
    template <size_t... I>
    static void run_at(void** p, std::index_sequence<I...>) {
        F(*static_cast<std::decay_t<A>*>(p[I])...);
    }
    template <size_t... I>
    static void text_at(void** p, std::string& out, std::index_sequence<I...>) {
        (put(out, *static_cast<std::decay_t<A>*>(p[I])), ...);
    }
    static void run(void** p) { run_at(p, std::index_sequence_for<A...>{}); }
    static void text(void** p, std::string& out) { text_at(p, out, std::index_sequence_for<A...>{}); }
    static Kernel kernel(bool meets) { return Kernel{int(sizeof...(A)), meets, &run, &text}; }
};

const std::map<std::string, Kernel>& kernels() {
    static const std::map<std::string, Kernel> table = {
#define K(name, meets) {#name, Caller<&name>::kernel(meets)}
        K(g_fill, false),         K(g_uniform, false),      K(g_binary, false),      K(g_scalar, false),
        K(g_unary, false),        K(g_gelu_grad2, false),   K(g_axpy, false),        K(g_adam, false),
        K(g_bias_act, false),     K(g_ce_grad, false),      K(g_gather, false),      K(g_scatter, false),
        K(g_copy2d, false),       K(g_reduce_rows, true),   K(g_argmax_rows, true),  K(g_softmax, true),
        K(g_attn_softmax, true),  K(g_attn_prob, false),    K(g_attn_dsoft, true),   K(g_ce, true),
        K(g_ln, true),            K(g_ln_dx, true),         K(g_cols_partial, false), K(g_cols_final, false),
        K(g_bias_grad, true),     K(g_nearest_rows, true),  K(g_transpose, true),    K(g_gemm_nn_128, true),
        K(g_gemm_nt_128, true),   K(g_gemm_tn_128, true),   K(g_gemm_tt_128, true),  K(g_gemm_nn_64, true),
        K(g_gemm_nt_64, true),    K(g_gemm_tn_64, true),    K(g_gemm_tt_64, true),
#undef K
    };
    return table;
}

// A kernel that meets at barriers runs each of a block's threads as a
// fiber of its own on the driver's thread; a fiber runs until it waits, then
// the next one takes its turn.
struct Fibers {
#ifdef FAKE_ASAN
    static constexpr size_t stack_bytes = 256 * 1024;  // the sanitizer's frames are larger
#else
    static constexpr size_t stack_bytes = 128 * 1024;
#endif
    ucontext_t scheduler;
    std::vector<ucontext_t> contexts;
    std::vector<std::unique_ptr<char[]>> stacks;
    std::vector<char> ended;
    unsigned current = 0;
    const Kernel* kernel = nullptr;
    void** params = nullptr;
    // The driver thread's stack, as the sanitizer names it.
    const void* scheduler_bottom = nullptr;
    size_t scheduler_size = 0;
};

Fibers& fibers() {
    static Fibers f;
    return f;
}

// Before a switch: the stack that comes next; `save` keeps the leaving
// stack's own state (null when it is left for good). After it: that state
// back, and which stack was left.
void switching_to([[maybe_unused]] void** save, [[maybe_unused]] const void* bottom, [[maybe_unused]] size_t size) {
#ifdef FAKE_ASAN
    __sanitizer_start_switch_fiber(save, bottom, size);
#endif
}
void switched([[maybe_unused]] void* saved, [[maybe_unused]] const void** left_bottom,
              [[maybe_unused]] size_t* left_size) {
#ifdef FAKE_ASAN
    __sanitizer_finish_switch_fiber(saved, left_bottom, left_size);
#endif
}

// The sanitizer's own swapcontext warns on its first call and clears the
// whole of the next stack's shadow on every one (the announcements make
// both needless): the C library's is called.
int switch_context(ucontext_t* from, const ucontext_t* to) {
#ifdef FAKE_ASAN
    using Swap = int (*)(ucontext_t*, const ucontext_t*);
    static const Swap libc_swap = [] {
        void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
        void* f = libc ? dlsym(libc, "swapcontext") : nullptr;
        return f ? reinterpret_cast<Swap>(f) : &swapcontext;
    }();
    return libc_swap(from, to);
#else
    return swapcontext(from, to);
#endif
}

void yield_fiber() {
    Fibers& f = fibers();
    void* saved = nullptr;
    switching_to(&saved, f.scheduler_bottom, f.scheduler_size);
    switch_context(&f.contexts[f.current], &f.scheduler);
    switched(saved, nullptr, nullptr);
}

void fiber_main() {
    Fibers& f = fibers();
    switched(nullptr, &f.scheduler_bottom, &f.scheduler_size);
    f.kernel->run(f.params);
    (*warps)[warp_id].meet.arrive_and_drop();
    block_meet->arrive_and_drop();
    f.ended[f.current] = 1;
    // Returning resumes the scheduler through uc_link.
    switching_to(nullptr, f.scheduler_bottom, f.scheduler_size);
}

void place(unsigned t) {
    threadIdx.x = t % blockDim.x;
    threadIdx.y = t / blockDim.x % blockDim.y;
    threadIdx.z = t / (blockDim.x * blockDim.y);
    lane_id = t % 32;
    warp_id = t / 32;
}

void run_block(const Kernel& k, void** params, uint3 block) {
    unsigned count = blockDim.x * blockDim.y * blockDim.z;
    blockIdx = block;
    if (!k.meets) {
        for (unsigned t = 0; t < count; ++t) {
            place(t);
            k.run(params);
        }
        return;
    }
    BlockBarrier meet;
    meet.init(count);
    std::vector<Warp> ws((count + 31) / 32);
    for (size_t w = 0; w < ws.size(); ++w) ws[w].meet.init(std::min<unsigned>(32, count - unsigned(w) * 32));
    block_meet = &meet;
    warps = &ws;
    Fibers& f = fibers();
    f.kernel = &k;
    f.params = params;
    f.contexts.resize(std::max<size_t>(f.contexts.size(), count));
    while (f.stacks.size() < count) f.stacks.emplace_back(new char[Fibers::stack_bytes]);
    f.ended.assign(count, 0);
    for (unsigned t = 0; t < count; ++t) {
        ucontext_t& c = f.contexts[t];
        getcontext(&c);
        c.uc_stack.ss_sp = f.stacks[t].get();
        c.uc_stack.ss_size = Fibers::stack_bytes;
        c.uc_link = &f.scheduler;
        makecontext(&c, fiber_main, 0);
    }
    for (unsigned live = count; live > 0;) {
        live = 0;
        for (unsigned t = 0; t < count; ++t) {
            if (f.ended[t]) continue;
            f.current = t;
            place(t);
            void* saved = nullptr;
            switching_to(&saved, f.stacks[t].get(), Fibers::stack_bytes);
            switch_context(&f.scheduler, &f.contexts[t]);
            switched(saved, nullptr, nullptr);
            if (!f.ended[t]) ++live;
        }
    }
    block_meet = nullptr;
    warps = nullptr;
}

}  // namespace fake_gpu

int fake_kernel_arity(const std::string& name) {
    const auto& table = fake_gpu::kernels();
    auto it = table.find(name);
    return it == table.end() ? -1 : it->second.arity;
}

std::string fake_kernel_args(const std::string& name, void** params) {
    std::string out;
    const auto& table = fake_gpu::kernels();
    auto it = table.find(name);
    if (it != table.end()) it->second.text(params, out);
    return out;
}

void fake_kernel_run(const std::string& name, unsigned gx, unsigned gy, unsigned gz, unsigned bx, unsigned by,
                     unsigned bz, void** params) {
    static std::mutex one_at_a_time;
    std::lock_guard<std::mutex> hold(one_at_a_time);
    const auto& table = fake_gpu::kernels();
    auto it = table.find(name);
    if (it == table.end()) return;
    fake_gpu::gridDim = {gx, gy, gz};
    fake_gpu::blockDim = {bx, by, bz};
    for (unsigned z = 0; z < gz; ++z)
        for (unsigned y = 0; y < gy; ++y)
            for (unsigned x = 0; x < gx; ++x) fake_gpu::run_block(it->second, params, {x, y, z});
}
