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
    size_t size() const { return keys_.size(); }

    // The class the node is known under, or null.
    const int32_t* find(const Node& node) const {
        if (slots_.empty()) return nullptr;
        const uint64_t h = Hash{}(node);
        for (size_t i = h & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.key == kEmpty) return nullptr;
            if (s.hash == uint32_t(h >> 32) && keys_[s.key] == node) return &s.value;
        }
    }

    // Adds the node under the class unless it is there already; gives the
    // stored class and whether it was added.
    std::pair<int32_t*, bool> try_emplace(const Node& node, int32_t value) {
        if ((keys_.size() + 1) * 2 > slots_.size()) grow();
        const uint64_t h = Hash{}(node);
        for (size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.key == kEmpty) {
                s.key = uint32_t(keys_.size());
                s.hash = uint32_t(h >> 32);
                s.value = value;
                keys_.push_back(node);
                return {&s.value, true};
            }
            if (s.hash == uint32_t(h >> 32) && keys_[s.key] == node) return {&s.value, false};
        }
    }

    void clear() {
        for (Slot& s : slots_) s.key = kEmpty;
        keys_.clear();
    }

private:
    // The probed array holds small slots and the nodes sit apart in insertion
    // order, so a probe touches a fraction of the memory a node in each slot
    // would; the hash's high half tells most unequal nodes apart unread.
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    struct Slot {
        uint32_t key = kEmpty;  // index into keys_
        uint32_t hash = 0;
        int32_t value = 0;
    };

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        mask_ = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.key == kEmpty) continue;
            size_t i = Hash{}(keys_[s.key]) & mask_;
            while (slots_[i].key != kEmpty) i = (i + 1) & mask_;
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;
    std::vector<Node> keys_;
    size_t mask_ = 0;
};

}  // namespace ovex::userland::velth
