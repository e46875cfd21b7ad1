#include "hal/file_bytes.h"

#include <cerrno>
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

std::unique_ptr<FileBytes> read_whole(int fd, std::size_t size) {
    auto out = std::make_unique<HeldBytes>(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, out->data() + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        // A file cut short while it is read is as good as unreadable.
        if (got <= 0) return nullptr;
        done += static_cast<std::size_t>(got);
    }
    return out;
}

}  // namespace

std::unique_ptr<FileBytes> read_file_bytes(const std::string& path, std::size_t most, bool may_map) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<std::uint64_t>(st.st_size) > most) {
        ::close(fd);
        return nullptr;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    if (!may_map) {
        auto read = read_whole(fd, size);
        ::close(fd);
        return read;
    }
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
