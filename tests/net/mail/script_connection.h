// A connection whose server side is a list of chunks, each handed out by
// one read; an empty chunk stands for a read that times out. Once the
// chunks are used up the stream ends. What the client writes is kept.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hal/connection.h"

namespace mail_test {

struct ScriptState {
    std::vector<std::string> chunks;
    std::size_t next = 0;
    std::string written;
    int reads = 0;
    bool open = true;
};

class ScriptConnection final : public ovex::hal::Connection {
public:
    explicit ScriptConnection(std::shared_ptr<ScriptState> state) : s_(std::move(state)) {}
    bool write_all(ovex::hal::ByteSpan bytes) override {
        if (!s_->open) return false;
        s_->written.append(reinterpret_cast<const char*>(bytes.data), bytes.size);
        return true;
    }
    bool read_exact(ovex::hal::MutableByteSpan, int) override { return false; }
    std::string description() const override { return "script"; }
    void close() override { s_->open = false; }
    bool is_open() const override { return s_->open; }
    int native_handle() const override { return -1; }
    std::int64_t buffered_bytes() const override { return -1; }
    int read_some(ovex::hal::MutableByteSpan out, int) override {
        ++s_->reads;
        if (!s_->open) return -1;
        if (s_->next >= s_->chunks.size()) {
            s_->open = false;
            return 0;
        }
        std::string& c = s_->chunks[s_->next];
        const std::size_t n = std::min(out.size, c.size());
        std::memcpy(out.data, c.data(), n);
        if (n == c.size()) {
            ++s_->next;
        } else {
            c.erase(0, n);
        }
        return static_cast<int>(n);
    }

private:
    std::shared_ptr<ScriptState> s_;
};

// A state whose chunks are `chunks`, attached to `target` (anything with attach()).
template <class Target>
std::shared_ptr<ScriptState> attach_script(Target& target, std::vector<std::string> chunks) {
    auto state = std::make_shared<ScriptState>();
    state->chunks = std::move(chunks);
    target.attach(std::make_unique<ScriptConnection>(state));
    return state;
}

}  // namespace mail_test
