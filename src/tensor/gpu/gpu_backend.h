// The table of device operations one compute backend offers. Everything
// above it (the pool, resident tensors, launches) is written against the
// table alone, so another backend needs no change there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovex::userland::velth {

struct Dim3 {
    uint32_t x = 1, y = 1, z = 1;
};

// One kernel argument: where its value lies in host memory, its size and its
// alignment (for backends that pack arguments themselves).
struct KernelArg {
    const void* address = nullptr;
    uint64_t size = 0;
    uint64_t align = 0;
};

struct GpuBackend {
    const char* name;
    bool (*init)(std::string& device, std::string& err);
    bool (*make_current)(std::string& err);
    bool (*alloc)(uint64_t bytes, uint64_t& address, std::string& err);
    void (*free)(uint64_t address);
    bool (*memset32)(uint64_t address, uint32_t value, uint64_t count, std::string& err);
    bool (*copy_to_device)(uint64_t address, const void* host, uint64_t bytes, std::string& err);
    bool (*copy_to_host)(void* host, uint64_t address, uint64_t bytes, std::string& err);
    bool (*copy_device)(uint64_t to, uint64_t from, uint64_t bytes, std::string& err);
    bool (*synchronize)(std::string& err);
    bool (*launch)(const char* kernel, Dim3 grid, Dim3 block, const KernelArg* args, size_t count,
                   std::string& err);
    bool (*mem_info)(uint64_t& free_bytes, uint64_t& total_bytes);
};

// The NVIDIA driver backend, found at run time.
extern const GpuBackend cuda_backend;

// The text of a CUDA result code.
std::string cuda_error_text(int code);

// The kernel library text the program carries.
std::string_view tensor_kernel_text();

}  // namespace ovex::userland::velth
