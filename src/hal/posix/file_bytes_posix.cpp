#include "hal/file_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace ovex::hal {

namespace {

class MappedBytes final : public FileBytes {
public:
    MappedBytes(void* at, std::size_t size) : at_(at), size_(size) {}
    ~MappedBytes() override { ::munmap(at_, size_); }
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;
    std::string_view bytes() const override { return {static_cast<const char*>(at_), size_}; }

private:
    void* at_;
    std::size_t size_;
};

}  // namespace

std::unique_ptr<FileBytes> read_file_bytes(const std::string& path, std::size_t most) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<std::uint64_t>(st.st_size) > most) {
        ::close(fd);
        return nullptr;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
    // Every page is read at once: one call instead of a fault per page.
    flags |= MAP_POPULATE;
#endif
    void* at = ::mmap(nullptr, size, PROT_READ, flags, fd, 0);
    ::close(fd);
    if (at == MAP_FAILED) return nullptr;
    return std::make_unique<MappedBytes>(at, size);
}

}  // namespace ovex::hal
