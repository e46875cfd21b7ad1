// Internal helpers shared by the decimal sources; not part of the public
// decimal interface.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string>

#include "core/decimal/decimal.h"
#include "core/decimal/int128.h"
#include "core/value/value.h"
#include "hal/thread_exit.h"

namespace ovex::userland::velth {

// q = a / b and r = a mod b, with a fast path when both fit in 64 bits.
inline u128 udivmod_u128(u128 a, u128 b, u128& r) {
    if (a <= UINT64_MAX && b <= UINT64_MAX) {
        uint64_t x = static_cast<uint64_t>(a), y = static_cast<uint64_t>(b);
        r = x % y;
        return x / y;
    }
    r = a % b;
    return a / b;
}

inline bool fits64(i128 v) { return v >= INT64_MIN && v <= INT64_MAX; }

// Truncated signed quotient and remainder (the remainder takes the sign of
// a); b must not be 0, and a / b must fit (not the smallest 128-bit value
// by -1).
inline i128 sdivmod_i128(i128 a, i128 b, i128& r) {
    if (fits64(a) && fits64(b) && b != -1) {  // INT64_MIN / -1 would trap
        int64_t x = static_cast<int64_t>(a), y = static_cast<int64_t>(b);
        r = x % y;
        return x / y;
    }
    r = a % b;
    return a / b;
}

// Whether a magnitude q with a non-zero dropped remainder steps one further
// from zero. half_cmp compares the remainder with half the divisor (-1 below,
// 0 exactly, 1 above); negative is the sign of the exact result.
bool round_steps_away(u128 q, int half_cmp, bool negative, int mode);

// div_to_places on a magnitude; out is the rounded magnitude (at most the
// largest signed 128-bit value).
bool div_to_places_mag(u128 m, u128 den, int p, int mode, bool negative, u128& out);

// The full 256-bit product of two unsigned 128-bit numbers.
inline void mul_u128_wide(u128 a, u128 b, u128& hi, u128& lo) {
    const u128 mask = UINT64_MAX;
    u128 a0 = a & mask, a1 = a >> 64, b0 = b & mask, b1 = b >> 64;
    u128 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    u128 mid = (p00 >> 64) + (p01 & mask) + (p10 & mask);
    lo = (p00 & mask) | (mid << 64);
    hi = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
}

// -1, 0 or 1 comparing a*b with c*d exactly.
inline int compare_products_u128(u128 a, u128 b, u128 c, u128 d) {
    u128 h1, l1, h2, l2;
    mul_u128_wide(a, b, h1, l1);
    mul_u128_wide(c, d, h2, l2);
    if (h1 != h2) return h1 < h2 ? -1 : 1;
    if (l1 != l2) return l1 < l2 ? -1 : 1;
    return 0;
}

// A decimal value over a new object (denominator 0 for fixed point).
Value new_decimal_value(i128 coefficient, int32_t places, i128 denominator);
namespace decimal_detail {

// Nearly every decimal operation makes a new object, and the general heap
// dominates their cost, so each thread keeps a small list of freed blocks.
// A block freed on another thread simply joins that thread's list.
template <class T>
struct BlockCache {
    void* head = nullptr;
    size_t count = 0;
    ~BlockCache();
};

// Trivially destructible, so it can still be read while the thread's
// owned objects are being destroyed.
inline thread_local bool t_caches_closed = false;

template <class T>
inline BlockCache<T>::~BlockCache() {
    t_caches_closed = true;
    while (head) {
        void* next = *static_cast<void**>(head);
        ::operator delete(head);
        head = next;
    }
}

// The thread's cache, looked up in the owned table once and then kept in a
// plain pointer: the table lookup is a call into the system's thread
// storage, and two of them per operation cost as much as a sum. The
// pointer is trivially destructible and is not read once t_caches_closed.
template <class T>
inline thread_local BlockCache<T>* t_block_cache = nullptr;

template <class T>
inline BlockCache<T>& block_cache() {
    BlockCache<T>* c = t_block_cache<T>;
    if (c == nullptr) [[unlikely]] {
        c = &hal::thread_owned<BlockCache<T>>();
        t_block_cache<T> = c;
    }
    return *c;
}

template <class T>
struct CachedAllocator {
    using value_type = T;
    static constexpr size_t kMaxCached = 1024;
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    static_assert(sizeof(T) >= sizeof(void*));

    CachedAllocator() = default;
    template <class U>
    CachedAllocator(const CachedAllocator<U>&) {}

    T* allocate(size_t n) {
        if (n == 1 && !t_caches_closed) {
            BlockCache<T>& c = block_cache<T>();
            if (c.head) {
                void* p = c.head;
                c.head = *static_cast<void**>(p);
                --c.count;
                return static_cast<T*>(p);
            }
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) {
        if (n == 1 && !t_caches_closed) {
            BlockCache<T>& c = block_cache<T>();
            if (c.count < kMaxCached) {
                *reinterpret_cast<void**>(p) = c.head;
                c.head = p;
                ++c.count;
                return;
            }
        }
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const CachedAllocator<U>&) const { return true; }
};

}  // namespace decimal_detail

// The same made in place in `out`: no Value is returned through memory and
// moved, which in the arithmetic's hot paths cost as much as the sum itself.
inline void set_decimal_value(Value& out, i128 coefficient, int32_t places, i128 denominator) {
    out.object = std::allocate_shared<DecimalObj>(decimal_detail::CachedAllocator<DecimalObj>(), coefficient, places,
                                                  denominator);
    out.tag = ValueTag::Decimal;
    out.payload.u = 0;
}
inline void set_decimal(Value& out, i128 coefficient, int32_t places) {
    set_decimal_value(out, coefficient, places, 0);
}
// decimal_binop without its quick path for plain sums and products.
[[gnu::noinline]] bool decimal_binop_general(char op, const Value& a, const Value& b, Value& out,
                                             std::string& err);
// make_fraction into `out`.
void set_fraction(Value& out, i128 num, i128 den, int32_t places);

// The type word of a value for messages ("int", "list", ...).
const char* decimal_type_word(const Value& v);

}  // namespace ovex::userland::velth
