// A stand-in for the card's driver library, for tests on machines without a
// card. Device memory is reserved host memory, copies and fills happen at
// once, any module is accepted (its text kept), kernels run on the host from
// the program's own kernel text (fake_kernels.cc), and every call is written
// to the record file, a launch with its argument values on a "kernel" line.
// Settings, read from the environment:
//   FAKE_CUDA_LOG         the record file (one line a call)
//   FAKE_CUDA_PTX         a file that receives each loaded module's text
//   FAKE_CUDA_CC          compute capability, "7.5" unless told
//   FAKE_CUDA_DEVICES     how many devices there are, 1 unless told
//   FAKE_CUDA_MEMORY      bytes the card holds, 16 GiB unless told
//   FAKE_CUDA_REFUSE      a kernel name whose launches are refused
//   FAKE_CUDA_SYNC_ERROR  a result code every synchronisation (and every
//                         copy back, which waits too) reports, as a fault
//                         that sticks to the context does
//   FAKE_CUDA_NO_TEXT     set: cuGetErrorString knows no code
//   FAKE_CUDA_NO_RUN      set: launches are recorded but kernels do not run
#include <sys/mman.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "fake_kernels.h"

namespace {

std::mutex lock, log_lock;
std::map<uint64_t, size_t> allocations;
size_t used = 0;

const char* setting(const char* name) { return std::getenv(name); }

void record(const char* format, ...) {
    const char* path = setting("FAKE_CUDA_LOG");
    if (!path) return;
    std::lock_guard<std::mutex> hold(log_lock);
    FILE* f = std::fopen(path, "a");
    if (!f) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(f, format, ap);
    va_end(ap);
    std::fputc('\n', f);
    std::fclose(f);
}

size_t memory_limit() {
    const char* m = setting("FAKE_CUDA_MEMORY");
    return m ? size_t(std::strtoull(m, nullptr, 10)) : size_t{16} << 30;
}

int sync_error() {
    const char* e = setting("FAKE_CUDA_SYNC_ERROR");
    return e ? std::atoi(e) : 0;
}

void capability(int& major, int& minor) {
    major = 7;
    minor = 5;
    if (const char* cc = setting("FAKE_CUDA_CC")) std::sscanf(cc, "%d.%d", &major, &minor);
}

struct Module {
    std::string text;
};

const int not_found = 500;
const int invalid_value = 1;
const int out_of_memory = 2;
const int invalid_device = 101;
int context_tag;

}  // namespace

extern "C" {

int cuInit(unsigned flags) {
    record("cuInit %u", flags);
    return 0;
}

// The compiler library asks for the driver's private tables; it copes with
// an answer of "not found" (and crashes without the entry point).
int cuGetExportTable(const void** table, const void*) {
    record("cuGetExportTable");
    if (table) *table = nullptr;
    return not_found;
}

int cuDeviceGetCount(int* count) {
    const char* n = setting("FAKE_CUDA_DEVICES");
    *count = n ? std::atoi(n) : 1;
    record("cuDeviceGetCount %d", *count);
    return 0;
}

int cuDeviceGet(int* device, int ordinal) {
    int count = 0;
    cuDeviceGetCount(&count);
    record("cuDeviceGet %d", ordinal);
    if (ordinal < 0 || ordinal >= count) return invalid_device;
    *device = ordinal;
    return 0;
}

int cuDeviceGetName(char* name, int length, int device) {
    record("cuDeviceGetName %d", device);
    std::snprintf(name, size_t(length), "Fake GPU %d", device);
    return 0;
}

int cuDeviceGetAttribute(int* value, int attribute, int device) {
    record("cuDeviceGetAttribute %d %d", attribute, device);
    int major, minor;
    capability(major, minor);
    *value = attribute == 75 ? major : attribute == 76 ? minor : 0;
    return 0;
}

int cuDevicePrimaryCtxRetain(void** context, int device) {
    record("cuDevicePrimaryCtxRetain %d", device);
    *context = &context_tag;
    return 0;
}

int cuCtxSetCurrent(void*) {
    record("cuCtxSetCurrent");
    return 0;
}

int cuCtxSynchronize() {
    record("cuCtxSynchronize");
    return sync_error();
}

int cuModuleLoadData(void** module, const void* image) {
    auto* m = new Module{static_cast<const char*>(image)};
    record("cuModuleLoadData %zu", m->text.size());
    if (const char* path = setting("FAKE_CUDA_PTX"))
        if (FILE* f = std::fopen(path, "wb")) {
            std::fwrite(m->text.data(), 1, m->text.size(), f);
            std::fclose(f);
        }
    *module = m;
    return 0;
}

int cuModuleGetFunction(void** function, void* module, const char* name) {
    record("cuModuleGetFunction %s", name);
    const std::string& text = static_cast<Module*>(module)->text;
    std::string entry = std::string(".entry ") + name + "(";
    if (text.find(entry) == std::string::npos) return not_found;
    *function = new std::string(name);
    return 0;
}

int cuMemAlloc_v2(uint64_t* address, size_t bytes) {
    std::lock_guard<std::mutex> hold(lock);
    if (bytes == 0 || used + bytes > memory_limit()) {
        record("cuMemAlloc_v2 %zu refused", bytes);
        return out_of_memory;
    }
    // Reserved, not committed: a 1 GiB slab costs only the pages touched.
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return out_of_memory;
    *address = uint64_t(reinterpret_cast<uintptr_t>(p));
    allocations[*address] = bytes;
    used += bytes;
    record("cuMemAlloc_v2 %zu", bytes);
    return 0;
}

int cuMemFree_v2(uint64_t address) {
    size_t bytes = 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        auto it = allocations.find(address);
        if (it == allocations.end()) return invalid_value;
        bytes = it->second;
        munmap(reinterpret_cast<void*>(uintptr_t(address)), bytes);
        used -= bytes;
        allocations.erase(it);
    }
    record("cuMemFree_v2 %zu", bytes);
    return 0;
}

int cuMemGetInfo_v2(size_t* free_bytes, size_t* total_bytes) {
    std::lock_guard<std::mutex> hold(lock);
    *total_bytes = memory_limit();
    *free_bytes = *total_bytes - used;
    return 0;
}

int cuMemcpyHtoD_v2(uint64_t to, const void* from, size_t bytes) {
    std::memcpy(reinterpret_cast<void*>(uintptr_t(to)), from, bytes);
    // The first words as 32-bit numbers, so tests can read what went up.
    std::string words;
    const auto* w = static_cast<const unsigned char*>(from);
    for (size_t i = 0; i + 4 <= bytes && i < 256; i += 4) {
        uint32_t v;
        std::memcpy(&v, w + i, 4);
        char item[16];
        std::snprintf(item, sizeof item, " %u", v);
        words.append(item);
    }
    record("cuMemcpyHtoD_v2 %zu:%s", bytes, words.c_str());
    return 0;
}

int cuMemcpyDtoH_v2(void* to, uint64_t from, size_t bytes) {
    record("cuMemcpyDtoH_v2 %zu", bytes);
    if (int e = sync_error()) return e;
    std::memcpy(to, reinterpret_cast<const void*>(uintptr_t(from)), bytes);
    return 0;
}

int cuMemcpyDtoD_v2(uint64_t to, uint64_t from, size_t bytes) {
    record("cuMemcpyDtoD_v2 %zu", bytes);
    std::memmove(reinterpret_cast<void*>(uintptr_t(to)), reinterpret_cast<const void*>(uintptr_t(from)), bytes);
    return 0;
}

int cuMemsetD32_v2(uint64_t address, unsigned value, size_t count) {
    record("cuMemsetD32_v2 %u %zu", value, count);
    auto* p = reinterpret_cast<unsigned*>(uintptr_t(address));
    for (size_t i = 0; i < count; ++i) p[i] = value;
    return 0;
}

int cuLaunchKernel(void* function, unsigned gx, unsigned gy, unsigned gz, unsigned bx, unsigned by, unsigned bz,
                   unsigned shared, void*, void** params, void**) {
    const std::string& name = *static_cast<std::string*>(function);
    int n = 0;
    while (params && params[n]) ++n;
    record("cuLaunchKernel %s %u,%u,%u %u,%u,%u %u %d", name.c_str(), gx, gy, gz, bx, by, bz, shared, n);
    const char* refuse = setting("FAKE_CUDA_REFUSE");
    if (refuse && name == refuse) return invalid_value;
    // A launch whose arguments do not fit the kernel would read past them.
    if (fake_kernel_arity(name) != n) return invalid_value;
    if (setting("FAKE_CUDA_LOG")) record("kernel %s%s", name.c_str(), fake_kernel_args(name, params).c_str());
    if (!setting("FAKE_CUDA_NO_RUN")) fake_kernel_run(name, gx, gy, gz, bx, by, bz, params);
    return 0;
}

int cuGetErrorString(int code, const char** text) {
    static thread_local char buf[64];
    if (setting("FAKE_CUDA_NO_TEXT")) return invalid_value;
    std::snprintf(buf, sizeof buf, "fake driver error %d", code);
    *text = buf;
    return 0;
}

}  // extern "C"
