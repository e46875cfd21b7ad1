#include "hal/file_bytes.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace ovex::hal {

namespace {

// `skip` leading bytes of the mapping are not the caller's: a mapping
// starts on a page.
class MappedBytes final : public FileBytes {
public:
    MappedBytes(void* at, std::size_t size, std::size_t skip = 0) : at_(at), size_(size), skip_(skip) {}
    ~MappedBytes() override { ::munmap(at_, size_); }
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;
    std::string_view bytes() const override { return {static_cast<const char*>(at_) + skip_, size_ - skip_}; }

private:
    void* at_;
    std::size_t size_;
    std::size_t skip_;
};

int populate_flag() {
#ifdef MAP_POPULATE
    // Every page is read at once: one call instead of a fault per page.
    return MAP_POPULATE;
#else
    return 0;
#endif
}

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
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | populate_flag(), fd, 0);
    ::close(fd);
    if (at == MAP_FAILED) return nullptr;
    return std::make_unique<MappedBytes>(at, size);
}

std::unique_ptr<FileBytes> map_file_range(const std::string& path, std::uint64_t offset, std::size_t count) {
    if (count == 0) return nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st{};
    const long page = ::sysconf(_SC_PAGESIZE);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || page <= 0 || st.st_size < 0 ||
        offset > static_cast<std::uint64_t>(st.st_size) || count > static_cast<std::uint64_t>(st.st_size) - offset) {
        ::close(fd);
        return nullptr;
    }
    const std::uint64_t start = offset / static_cast<std::uint64_t>(page) * static_cast<std::uint64_t>(page);
    const auto skip = static_cast<std::size_t>(offset - start);
    void* at = ::mmap(nullptr, count + skip, PROT_READ, MAP_PRIVATE | populate_flag(), fd, static_cast<off_t>(start));
    ::close(fd);
    if (at == MAP_FAILED) return nullptr;
    return std::make_unique<MappedBytes>(at, count + skip, skip);
}

}  // namespace ovex::hal
