// The NVIDIA backend: the driver API and the run-time compiler, both loaded
// by name while the program runs, so nothing of them is linked in and a
// machine without them keeps every tensor on the CPU.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "hal/env.h"
#include "hal/platform_host.h"
#include "hal/plugin_library.h"
#include "hal/self.h"
#include "hal/system_library.h"
#include "tensor/gpu/gpu_backend.h"
#include "tensor/gpu/gpu_env.h"

namespace ovex::userland::velth {

namespace {

// The driver's and the compiler's entry points, in our own types. Handles
// are opaque pointers; device addresses are 64-bit; a result code is an int.
using CuResult = int;
using CuInitFn = CuResult (*)(unsigned);
using CuDeviceGetFn = CuResult (*)(int*, int);
using CuDeviceGetCountFn = CuResult (*)(int*);
using CuDeviceGetNameFn = CuResult (*)(char*, int, int);
using CuDeviceGetAttributeFn = CuResult (*)(int*, int, int);
using CuPrimaryCtxRetainFn = CuResult (*)(void**, int);
using CuCtxSetCurrentFn = CuResult (*)(void*);
using CuCtxSynchronizeFn = CuResult (*)();
using CuModuleLoadDataFn = CuResult (*)(void**, const void*);
using CuModuleGetFunctionFn = CuResult (*)(void**, void*, const char*);
using CuMemAllocFn = CuResult (*)(uint64_t*, size_t);
using CuMemFreeFn = CuResult (*)(uint64_t);
using CuMemGetInfoFn = CuResult (*)(size_t*, size_t*);
using CuMemcpyHtoDFn = CuResult (*)(uint64_t, const void*, size_t);
using CuMemcpyDtoHFn = CuResult (*)(void*, uint64_t, size_t);
using CuMemcpyDtoDFn = CuResult (*)(uint64_t, uint64_t, size_t);
using CuMemsetD32Fn = CuResult (*)(uint64_t, unsigned, size_t);
using CuLaunchKernelFn = CuResult (*)(void*, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned,
                                      void*, void**, void**);
using CuGetErrorStringFn = CuResult (*)(CuResult, const char**);
using NvrtcCreateProgramFn = int (*)(void**, const char*, const char*, int, const char* const*, const char* const*);
using NvrtcCompileProgramFn = int (*)(void*, int, const char* const*);
using NvrtcGetSizeFn = int (*)(void*, size_t*);
using NvrtcGetTextFn = int (*)(void*, char*);
using NvrtcDestroyProgramFn = int (*)(void**);

// Selectors for cuDeviceGetAttribute. The two answers make both the device text and the compile
// target: 8 and 6 become "cc8.6" and "compute_86".
constexpr int attribute_cc_major = 75;
constexpr int attribute_cc_minor = 76;

// 64-bit FNV-1a: each byte is xored in first and the multiply follows. Reading the bytes as
// unsigned char keeps values above 127 from being sign-extended into the high bits.
struct FnvHash {
    size_t operator()(const std::string& s) const {
        uint64_t h = 0xcbf29ce484222325ull;
        for (unsigned char c : s) {
            h ^= c;
            h *= 0x100000001b3ull;
        }
        return size_t(h);
    }
};

// The one set of driver state that the functions below share. cuda_init fills it in the order
// libraries, entry points, context, module. Allocation, copies and launches then call through the
// pointers without testing them, so they need a cuda_init that returned true.
struct CudaDriver {
    void* driver = nullptr;
    void* nvrtc = nullptr;
    CuInitFn cuInit = nullptr;
    CuDeviceGetFn cuDeviceGet = nullptr;
    CuDeviceGetCountFn cuDeviceGetCount = nullptr;
    CuDeviceGetNameFn cuDeviceGetName = nullptr;
    CuDeviceGetAttributeFn cuDeviceGetAttribute = nullptr;
    CuPrimaryCtxRetainFn cuDevicePrimaryCtxRetain = nullptr;
    CuCtxSetCurrentFn cuCtxSetCurrent = nullptr;
    CuCtxSynchronizeFn cuCtxSynchronize = nullptr;
    CuModuleLoadDataFn cuModuleLoadData = nullptr;
    CuModuleGetFunctionFn cuModuleGetFunction = nullptr;
    CuMemAllocFn cuMemAlloc = nullptr;
    CuMemFreeFn cuMemFree = nullptr;
    CuMemGetInfoFn cuMemGetInfo = nullptr;
    CuMemcpyHtoDFn cuMemcpyHtoD = nullptr;
    CuMemcpyDtoHFn cuMemcpyDtoH = nullptr;
    CuMemcpyDtoDFn cuMemcpyDtoD = nullptr;
    CuMemsetD32Fn cuMemsetD32 = nullptr;
    CuLaunchKernelFn cuLaunchKernel = nullptr;
    CuGetErrorStringFn cuGetErrorString = nullptr;
    NvrtcCreateProgramFn nvrtcCreateProgram = nullptr;
    NvrtcCompileProgramFn nvrtcCompileProgram = nullptr;
    NvrtcGetSizeFn nvrtcGetPTXSize = nullptr;
    NvrtcGetTextFn nvrtcGetPTX = nullptr;
    NvrtcGetSizeFn nvrtcGetProgramLogSize = nullptr;
    NvrtcGetTextFn nvrtcGetProgramLog = nullptr;
    NvrtcDestroyProgramFn nvrtcDestroyProgram = nullptr;
    void* context = nullptr;
    // Holds the compiled kernels. The handles in the kernels map belong to it, so they are good
    // only as long as it stays loaded.
    void* module = nullptr;
    // Guards the kernels map alone; the other members are written by cuda_init and only read
    // afterwards.
    std::mutex mutex;
    std::unordered_map<std::string, void*, FnvHash> kernels;
};

CudaDriver& cuda_driver() {
    // Never destroyed: kernels may still be launched while the process ends.
    static CudaDriver* driver = new CudaDriver;
    // Initialising a function-local static is thread-safe in C++, so first calls made at the same
    // moment still share one object.
    return *driver;
}

// The driver keeps its current context per thread, so this memory of it is per thread too. A new
// thread starts with null and has the context set by its first cuda_make_current.
thread_local void* current_context = nullptr;

template <class Fn>
bool resolve_symbol(void* library, Fn& slot, const char* name) {
    // The slot's own type decides the signature. The cast checks nothing, so the type listed above
    // must match the export that is named here.
    slot = reinterpret_cast<Fn>(hal::load_symbol(library, name));
    return slot != nullptr;
}

bool on_windows() { return std::strcmp(hal::os_name(), "windows") == 0; }

// Windows: the driver ships as nvcuda.dll in the system folder, and only
// there is it looked for; the compiler under its versioned names in the
// toolkit's bin folder and beside the program, by full path.
void* load_driver_library() {
    if (on_windows()) return hal::load_system_library("nvcuda.dll");
    // The versioned name is tried first, because the plain one is usually just a link that comes
    // with development packages.
    for (const char* name : {"libcuda.so.1", "libcuda.so"})
        if (void* h = hal::load_library(name)) return h;
    return nullptr;
}

void* load_nvrtc_library() {
    if (!on_windows()) {
        // Newest first, and the first one that loads is used.
        for (const char* name : {"libnvrtc.so.13", "libnvrtc.so.12", "libnvrtc.so.11", "libnvrtc.so"})
            if (void* h = hal::load_library(name)) return h;
        return nullptr;
    }
    std::vector<std::string> folders;
    std::string toolkit = env_value("CUDA_PATH");
    if (!toolkit.empty()) folders.push_back(toolkit + "\\bin");
    std::string exe = hal::executable_path();
    // Either kind of slash ends the folder part. A path with neither adds no folder to the search.
    size_t cut = exe.find_last_of("/\\");
    if (cut != std::string::npos) folders.push_back(exe.substr(0, cut));
    // The folder counts for more than the version: an 11.0 compiler in the toolkit is taken before
    // a 13.0 one beside the program.
    for (const auto& folder : folders)
        for (const char* name :
             {"nvrtc64_130_0.dll", "nvrtc64_120_0.dll", "nvrtc64_112_0.dll", "nvrtc64_111_0.dll", "nvrtc64_110_0.dll"}) {
            // The code is dropped, since a name that does not open only means that the next one is
            // tried.
            int64_t code = 0;
            if (void* h = hal::open_plugin_library(folder + "\\" + name, code)) return h;
        }
    return nullptr;
}

// Needs both library handles in place. The &= does not stop at the first miss, so each slot is
// looked up whatever came before it, and cuGetErrorString may be usable even when the result is
// false.
bool resolve_all(CudaDriver& d) {
    void* c = d.driver;
    void* r = d.nvrtc;
    bool ok = true;
    ok &= resolve_symbol(c, d.cuInit, "cuInit");
    ok &= resolve_symbol(c, d.cuDeviceGet, "cuDeviceGet");
    ok &= resolve_symbol(c, d.cuDeviceGetCount, "cuDeviceGetCount");
    ok &= resolve_symbol(c, d.cuDeviceGetName, "cuDeviceGetName");
    ok &= resolve_symbol(c, d.cuDeviceGetAttribute, "cuDeviceGetAttribute");
    ok &= resolve_symbol(c, d.cuDevicePrimaryCtxRetain, "cuDevicePrimaryCtxRetain");
    ok &= resolve_symbol(c, d.cuCtxSetCurrent, "cuCtxSetCurrent");
    ok &= resolve_symbol(c, d.cuCtxSynchronize, "cuCtxSynchronize");
    ok &= resolve_symbol(c, d.cuModuleLoadData, "cuModuleLoadData");
    ok &= resolve_symbol(c, d.cuModuleGetFunction, "cuModuleGetFunction");
    // The _v2 exports take 64-bit device addresses and size_t sizes, as the types above declare.
    // The names without the suffix are older entry points with 32-bit ones.
    ok &= resolve_symbol(c, d.cuMemAlloc, "cuMemAlloc_v2");
    ok &= resolve_symbol(c, d.cuMemFree, "cuMemFree_v2");
    ok &= resolve_symbol(c, d.cuMemGetInfo, "cuMemGetInfo_v2");
    ok &= resolve_symbol(c, d.cuMemcpyHtoD, "cuMemcpyHtoD_v2");
    ok &= resolve_symbol(c, d.cuMemcpyDtoH, "cuMemcpyDtoH_v2");
    ok &= resolve_symbol(c, d.cuMemcpyDtoD, "cuMemcpyDtoD_v2");
    ok &= resolve_symbol(c, d.cuMemsetD32, "cuMemsetD32_v2");
    ok &= resolve_symbol(c, d.cuLaunchKernel, "cuLaunchKernel");
    // Not counted in ok, because cuda_error_text can do without it and prints the bare number
    // instead.
    resolve_symbol(c, d.cuGetErrorString, "cuGetErrorString");  // optional
    ok &= resolve_symbol(r, d.nvrtcCreateProgram, "nvrtcCreateProgram");
    ok &= resolve_symbol(r, d.nvrtcCompileProgram, "nvrtcCompileProgram");
    ok &= resolve_symbol(r, d.nvrtcGetPTXSize, "nvrtcGetPTXSize");
    ok &= resolve_symbol(r, d.nvrtcGetPTX, "nvrtcGetPTX");
    ok &= resolve_symbol(r, d.nvrtcGetProgramLogSize, "nvrtcGetProgramLogSize");
    ok &= resolve_symbol(r, d.nvrtcGetProgramLog, "nvrtcGetProgramLog");
    ok &= resolve_symbol(r, d.nvrtcDestroyProgram, "nvrtcDestroyProgram");
    return ok;
}

// The device ordinal: the number VELTH_GPU starts with (blanks and a sign
// allowed), 0 when unset or not a number.
int device_ordinal() {
    std::string text = env_value("VELTH_GPU");
    long long n = std::strtoll(text.c_str(), nullptr, 10);
    // Clamped before it is narrowed: 4294967296 becomes 2147483647, which cuDeviceGet can refuse,
    // where a plain cast would wrap to 0 and pick the first device.
    if (n > 0x7fffffff) n = 0x7fffffff;
    if (n < -0x7fffffffll - 1) n = -0x7fffffffll - 1;
    return int(n);
}

// Returning false lets a caller set the message and leave in one statement.
bool fail(std::string& err, std::string text) {
    err = std::move(text);
    return false;
}

// Starts from the built-in text, writes the dump, and only then looks for a replacement. The dump
// is therefore the built-in source even when VELTH_CUDA_SOURCE supplies another, and can be edited
// and loaded back.
bool load_kernel_text(std::string& text, std::string& err) {
    std::string_view built_in = tensor_kernel_text();
    text.assign(built_in.data(), built_in.size());
    auto& host = hal::platform_host();
    if (std::string dump = env_value("VELTH_CUDA_DUMP"); !dump.empty())
        (void)host.write_file(dump, hal::ByteSpan(built_in));  // a dump that cannot be written is skipped
    if (env_set("VELTH_CUDA_SOURCE")) {
        std::string path = env_value("VELTH_CUDA_SOURCE");
        // An empty path is turned into a failed read, so it ends in an error and does not quietly
        // fall back to the built-in text.
        auto bytes = path.empty() ? hal::Result<std::vector<uint8_t>>(hal::error_kind::not_found, "")
                                  : host.read_file(path);
        if (!bytes.ok) return fail(err, "VELTH_CUDA_SOURCE: cannot read " + path);
        text.assign(bytes.value().begin(), bytes.value().end());
    }
    return true;
}

// Each step needs the one before it: libraries, entry points, cuInit, device, context,
// compilation, module. The first failure returns false with err saying which step it was; device
// is written only on full success, when the context is also current on the calling thread.
bool cuda_init(std::string& device, std::string& err) {
    if (env_set("OVEX_NO_ACCEL")) return fail(err, "OVEX_NO_ACCEL is set");
    CudaDriver& d = cuda_driver();
    d.driver = load_driver_library();
    if (!d.driver) return fail(err, "no CUDA driver library on this machine");
    d.nvrtc = load_nvrtc_library();
    if (!d.nvrtc) return fail(err, "the CUDA driver is here but NVRTC is not, so no kernel can be compiled");
    // Must come before the first driver call, since all that follows goes through these slots.
    if (!resolve_all(d)) return fail(err, "the CUDA libraries do not export the driver API this expects");
    if (CuResult r = d.cuInit(0)) return fail(err, "cuInit: " + cuda_error_text(r));
    int count = 0;
    if (d.cuDeviceGetCount(&count) != 0 || count <= 0) return fail(err, "no CUDA device");
    int dev = 0;
    if (CuResult r = d.cuDeviceGet(&dev, device_ordinal())) return fail(err, "cuDeviceGet: " + cuda_error_text(r));
    char name[257];
    std::memset(name, 0, sizeof name);
    int major = 0, minor = 0;
    d.cuDeviceGetName(name, 256, dev);  // one byte more stays the end
    d.cuDeviceGetAttribute(&major, attribute_cc_major, dev);
    d.cuDeviceGetAttribute(&minor, attribute_cc_minor, dev);
    std::string text_of_device = std::string(name) + " cc" + std::to_string(major) + "." + std::to_string(minor);
    if (CuResult r = d.cuDevicePrimaryCtxRetain(&d.context, dev))
        return fail(err, "cuDevicePrimaryCtxRetain: " + cuda_error_text(r));
    if (CuResult r = d.cuCtxSetCurrent(d.context)) return fail(err, "cuCtxSetCurrent: " + cuda_error_text(r));
    // The context was just set on this thread, so its next cuda_make_current has nothing to do.
    current_context = d.context;

    std::string source;
    if (!load_kernel_text(source, err)) return false;
    void* program = nullptr;
    // The source comes from memory; the .cu name only labels the compiler's messages.
    if (d.nvrtcCreateProgram(&program, source.c_str(), "velth_tensor.cu", 0, nullptr, nullptr) != 0)
        return fail(err, "nvrtcCreateProgram failed");
    std::string arch = "--gpu-architecture=compute_" + std::to_string(major) + std::to_string(minor);
    // The array holds a pointer into arch, so that string has to outlive the compile call.
    const char* options[] = {arch.c_str(), "--std=c++14"};
    if (d.nvrtcCompileProgram(program, 2, options) != 0) {
        size_t size = 0;
        std::string log;
        // The log belongs to the program, so it is copied out before the program is destroyed. The
        // spare zero byte guarantees an end for the conversion to a string.
        if (d.nvrtcGetProgramLogSize(program, &size) == 0 && size > 0) {
            std::vector<char> buf(size + 1, '\0');
            if (d.nvrtcGetProgramLog(program, buf.data()) == 0) log = buf.data();
        }
        d.nvrtcDestroyProgram(&program);
        return fail(err, "the tensor kernels did not compile: " + log);
    }
    size_t ptx_size = 0;
    std::vector<char> ptx;
    if (d.nvrtcGetPTXSize(program, &ptx_size) == 0) {
        // The driver reads PTX as zero-terminated text, so the buffer has one zero byte beyond the
        // reported size.
        ptx.assign(ptx_size + 1, '\0');
        d.nvrtcGetPTX(program, ptx.data());
    }
    d.nvrtcDestroyProgram(&program);
    // When the size could not be read the module load gets an empty text and not a possibly null
    // pointer, and the failure is reported there.
    if (ptx.empty()) ptx.push_back('\0');
    if (CuResult r = d.cuModuleLoadData(&d.module, ptx.data())) return fail(err, "cuModuleLoadData: " + cuda_error_text(r));
    device = text_of_device;
    return true;
}

// Call this on a thread before it allocates, copies or launches, as those driver calls act on the
// thread's current context. After the first time it costs one comparison.
bool cuda_make_current(std::string& err) {
    CudaDriver& d = cuda_driver();
    if (current_context == d.context) return true;
    if (CuResult r = d.cuCtxSetCurrent(d.context)) return fail(err, "cuCtxSetCurrent: " + cuda_error_text(r));
    current_context = d.context;
    return true;
}

// The driver refuses a size of 0, so a caller asks for at least one byte. On failure err holds the
// driver's text alone, without the name of the call.
bool cuda_alloc(uint64_t bytes, uint64_t& address, std::string& err) {
    address = 0;
    if (CuResult r = cuda_driver().cuMemAlloc(&address, size_t(bytes))) return fail(err, cuda_error_text(r));
    return true;
}

// With no way to report, a failed release is ignored.
void cuda_free(uint64_t address) { (void)cuda_driver().cuMemFree(address); }

// The count is in 32-bit values, not bytes: 1024 floats are count 1024, which fills 4096 bytes.
bool cuda_memset32(uint64_t address, uint32_t value, uint64_t count, std::string& err) {
    if (CuResult r = cuda_driver().cuMemsetD32(address, value, size_t(count)))
        return fail(err, "cuMemsetD32: " + cuda_error_text(r));
    return true;
}

bool cuda_copy_to_device(uint64_t address, const void* host, uint64_t bytes, std::string& err) {
    if (CuResult r = cuda_driver().cuMemcpyHtoD(address, host, size_t(bytes)))
        return fail(err, "cuMemcpyHtoD: " + cuda_error_text(r));
    return true;
}

// The driver runs this after the launches already queued on the default stream and returns once
// the bytes have arrived, so reading a result needs no cuda_synchronize first.
bool cuda_copy_to_host(void* host, uint64_t address, uint64_t bytes, std::string& err) {
    if (CuResult r = cuda_driver().cuMemcpyDtoH(host, address, size_t(bytes)))
        return fail(err, "cuMemcpyDtoH: " + cuda_error_text(r));
    return true;
}

// Both are device addresses, destination first as in memcpy, and the size is in bytes.
bool cuda_copy_device(uint64_t to, uint64_t from, uint64_t bytes, std::string& err) {
    if (CuResult r = cuda_driver().cuMemcpyDtoD(to, from, size_t(bytes)))
        return fail(err, "cuMemcpyDtoD: " + cuda_error_text(r));
    return true;
}

// Launches return before the kernel has run, so a fault inside one can show up here. That is why
// the message names no kernel.
bool cuda_synchronize(std::string& err) {
    if (CuResult r = cuda_driver().cuCtxSynchronize()) return fail(err, "the GPU failed: " + cuda_error_text(r));
    return true;
}

// A kernel's handle, looked up in the module once; a name that is missing
// is not remembered, so it is looked for again next time.
void* cuda_kernel(const char* name, std::string& err) {
    CudaDriver& d = cuda_driver();
    // Held over both the search and the insert, so two threads that want the same new kernel do
    // not look it up twice.
    std::lock_guard<std::mutex> hold(d.mutex);
    std::string key(name);
    auto it = d.kernels.find(key);
    if (it != d.kernels.end()) return it->second;
    void* function = nullptr;
    if (CuResult r = d.cuModuleGetFunction(&function, d.module, name)) {
        err = "no kernel " + key + ": " + cuda_error_text(r);
        return nullptr;
    }
    d.kernels.emplace(std::move(key), function);
    return function;
}

// The grid counts blocks and the block counts threads: a grid of 4 with blocks of 256 runs 1024
// threads. True means the launch was queued, not that the kernel has finished.
bool cuda_launch(const char* kernel, Dim3 grid, Dim3 block, const KernelArg* args, size_t count, std::string& err) {
    void* function = cuda_kernel(kernel, err);
    if (!function) return false;
    // One slot more than needed, so data() is a real pointer even for a kernel without arguments.
    std::vector<void*> pointers(count + 1, nullptr);
    // The driver takes a pointer to each value and copies the values during the call, so the
    // arguments need to live only until it returns.
    for (size_t i = 0; i < count; ++i) pointers[i] = const_cast<void*>(args[i].address);
    // The 0 asks for no dynamic shared memory, and the null after it is the default stream, which
    // runs launches in the order they were made.
    if (CuResult r = cuda_driver().cuLaunchKernel(function, grid.x, grid.y, grid.z, block.x, block.y, block.z, 0,
                                                  nullptr, pointers.data(), nullptr))
        return fail(err, "cuLaunchKernel " + std::string(kernel) + ": " + cuda_error_text(r));
    return true;
}

bool cuda_mem_info(uint64_t& free_bytes, uint64_t& total_bytes) {
    CudaDriver& d = cuda_driver();
    size_t f = 0, t = 0;
    // The slot is tested so that this can be asked before cuda_init has succeeded. On false the
    // two outputs are left as they were.
    if (!d.cuMemGetInfo || d.cuMemGetInfo(&f, &t) != 0) return false;
    free_bytes = f;
    total_bytes = t;
    return true;
}

}  // namespace

// Usable at any stage of cuda_init: while the slot is still null, code 100 reads "CUDA error 100".
std::string cuda_error_text(int code) {
    CudaDriver& d = cuda_driver();
    const char* text = nullptr;
    if (d.cuGetErrorString && d.cuGetErrorString(code, &text) == 0 && text) return text;
    return "CUDA error " + std::to_string(code);
}

// Filled by position, so the order here must follow the members of GpuBackend.
const GpuBackend cuda_backend = {"cuda",           cuda_init,           cuda_make_current, cuda_alloc,
                                 cuda_free,        cuda_memset32,       cuda_copy_to_device, cuda_copy_to_host,
                                 cuda_copy_device, cuda_synchronize,    cuda_launch,       cuda_mem_info};

}  // namespace ovex::userland::velth
