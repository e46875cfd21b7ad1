// The pixel planes of a render target: blocks aligned to 16 KiB, sized in
// whole 16 KiB blocks, refilled in place when a size is reused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace ovex::userland::velth {

inline constexpr size_t plane_block = 16384;

void* plane_alloc(size_t bytes);
void plane_free(void* p) noexcept;

template <class T>
class Plane {
  public:
    Plane() = default;
    Plane(const Plane&) = delete;
    Plane& operator=(const Plane&) = delete;
    ~Plane() { plane_free(data_); }

    // count elements of `value`; the block is kept when it is large enough,
    // else replaced by one of max(count, 1.5 x the old capacity).
    void fill(size_t count, T value) {
        if (!data_ || count > capacity_) {
            size_t want = capacity_ + capacity_ / 2;
            if (want < count) want = count;
            const size_t bytes = want * sizeof(T);
            const size_t rounded =
                bytes == 0 ? plane_block : (bytes + plane_block - 1) / plane_block * plane_block;
            T* fresh = static_cast<T*>(plane_alloc(rounded));
            plane_free(data_);
            data_ = fresh;
            capacity_ = rounded / sizeof(T);
        }
        size_ = count;
        for (size_t i = 0; i < count; ++i) data_[i] = value;
    }
    void assign_all(T value) {
        for (size_t i = 0; i < size_; ++i) data_[i] = value;
    }
    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }

  private:
    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace ovex::userland::velth
