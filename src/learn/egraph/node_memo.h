// The hash-cons table of an e-graph: each distinct node once, with its class.
// Open addressing in one array, so that emptying and refilling it on every
// rebuild reuses its memory instead of freeing and allocating each entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ovex::userland::velth {

template <class Node, class Hash>
class NodeMemo {
public:
    size_t size() const { return count_; }

    // The class the node is known under, or null.
    const int32_t* find(const Node& node) const {
        if (slots_.empty()) return nullptr;
        const uint64_t h = Hash{}(node);
        for (size_t i = h & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (!s.used) return nullptr;
            if (s.hash == h && s.key == node) return &s.value;
        }
    }

    // Adds the node under the class unless it is there already; gives the
    // stored class and whether it was added.
    std::pair<int32_t*, bool> try_emplace(const Node& node, int32_t value) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        const uint64_t h = Hash{}(node);
        for (size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (!s.used) {
                s.used = true;
                s.hash = h;
                s.key = node;
                s.value = value;
                ++count_;
                return {&s.value, true};
            }
            if (s.hash == h && s.key == node) return {&s.value, false};
        }
    }

    void clear() {
        for (Slot& s : slots_) s.used = false;
        count_ = 0;
    }

private:
    struct Slot {
        Node key;
        uint64_t hash = 0;
        int32_t value = 0;
        bool used = false;
    };

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        mask_ = slots_.size() - 1;
        for (Slot& s : old) {
            if (!s.used) continue;
            size_t i = s.hash & mask_;
            while (slots_[i].used) i = (i + 1) & mask_;
            slots_[i] = std::move(s);
        }
    }

    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t count_ = 0;
};

}  // namespace ovex::userland::velth
