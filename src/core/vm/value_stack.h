// The Vm's value stack.
//
// A growable array of Values kept as three words: start, end and end of
// capacity, in that order, because machine code reads and bumps them in
// place. It is its own small type rather than std::vector so that the
// interpreter's pushes and pops compile to a few instructions inline; it
// offers the part of the vector interface the Vm uses.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include "core/value/value.h"

namespace ovex::userland::velth {

class ValueStack {
public:
    ValueStack() = default;
    ValueStack(const ValueStack&) = delete;
    ValueStack& operator=(const ValueStack&) = delete;
    ~ValueStack() {
        clear();
        release(first_, capacity());
    }

    [[gnu::always_inline]] size_t size() const { return static_cast<size_t>(last_ - first_); }
    [[gnu::always_inline]] bool empty() const { return last_ == first_; }
    size_t capacity() const { return static_cast<size_t>(cap_ - first_); }

    Value* begin() { return first_; }
    Value* end() { return last_; }
    const Value* begin() const { return first_; }
    const Value* end() const { return last_; }
    Value* data() { return first_; }

    [[gnu::always_inline]] Value& operator[](size_t i) { return first_[i]; }
    [[gnu::always_inline]] const Value& operator[](size_t i) const { return first_[i]; }
    [[gnu::always_inline]] Value& back() { return last_[-1]; }
    [[gnu::always_inline]] const Value& back() const { return last_[-1]; }

    // The argument may live in the stack itself: the slow path copies it
    // before the array moves.
    [[gnu::always_inline]] void push_back(const Value& v) {
        if (last_ == cap_) [[unlikely]]
            return push_slow(Value(v));
        ::new (static_cast<void*>(last_)) Value(v);
        ++last_;
    }
    [[gnu::always_inline]] void push_back(Value&& v) {
        if (last_ == cap_) [[unlikely]]
            return push_slow(std::move(v));
        ::new (static_cast<void*>(last_)) Value(std::move(v));
        ++last_;
    }
    [[gnu::always_inline]] Value& emplace_back() {
        if (last_ == cap_) [[unlikely]]
            push_slow(Value{});
        else
            ::new (static_cast<void*>(last_++)) Value();
        return last_[-1];
    }
    // Pushes a value without an object: its kind and payload written once,
    // rather than an empty value made first and then overwritten.
    [[gnu::always_inline]] void push_plain(ValueTag tag, ValuePayload payload) {
        if (last_ == cap_) [[unlikely]] {
            Value v;
            v.tag = tag;
            v.payload = payload;
            return push_slow(std::move(v));
        }
        // Default-initialised, not value-initialised: that would clear the
        // padding too, which the compiler does with a slow string store.
        Value* v = ::new (static_cast<void*>(last_)) Value;
        v->tag = tag;
        v->payload = payload;
        ++last_;
    }
    // Drops the top k values, which the caller knows hold no object.
    [[gnu::always_inline]] void drop_numbers(size_t k) { last_ -= k; }
    [[gnu::always_inline]] void pop_back() {
        --last_;
        last_->~Value();
    }

    // Moves the top value into slot `base` and drops everything above it:
    // the values between go top down, then the old value of slot `base`,
    // as popping the top, cutting the stack to `base` and pushing it back
    // would. Needs at least base + 2 values.
    // Only the values that hold an object are visited for their release,
    // and the end is stored again only before such a release.
    [[gnu::always_inline]] void return_to(size_t base) {
        Value* slot = first_ + base;
        Value* v = last_ - 1;
        const ValueTag tag = v->tag;
        const ValuePayload payload = v->payload;
        std::shared_ptr<Obj> object = std::move(v->object);
        while (--v != slot) {
            if (v->object) [[unlikely]] {
                last_ = v;
                v->object.reset();
            }
        }
        last_ = slot + 1;
        slot->tag = tag;
        slot->payload = payload;
        slot->object = std::move(object);
    }

    void resize(size_t n) {
        if (n < size()) {
            Value* keep = first_ + n;
            while (last_ != keep) pop_back();
            return;
        }
        if (n > capacity()) reallocate(grown(n));
        while (size() < n) ::new (static_cast<void*>(last_++)) Value();
    }
    void clear() { resize(0); }
    void reserve(size_t n) {
        if (n > capacity()) reallocate(n);
    }
    void shrink_to_fit() {
        if (cap_ != last_) reallocate(size());
    }

private:
    Value* first_ = nullptr;
    Value* last_ = nullptr;
    Value* cap_ = nullptr;

    size_t grown(size_t need) const {
        size_t n = capacity() < 16 ? 16 : capacity() * 2;
        return n < need ? need : n;
    }
    static void release(Value* p, size_t n) {
        if (p) std::allocator<Value>().deallocate(p, n);
    }
    [[gnu::noinline]] void push_slow(Value v) {
        reallocate(grown(size() + 1));
        ::new (static_cast<void*>(last_)) Value(std::move(v));
        ++last_;
    }
    [[gnu::noinline]] void reallocate(size_t n) {
        Value* to = n ? std::allocator<Value>().allocate(n) : nullptr;
        size_t count = size();
        for (size_t i = 0; i < count; ++i) {
            ::new (static_cast<void*>(to + i)) Value(std::move(first_[i]));
            first_[i].~Value();
        }
        release(first_, capacity());
        first_ = to;
        last_ = to + count;
        cap_ = to + n;
    }
};

}  // namespace ovex::userland::velth
