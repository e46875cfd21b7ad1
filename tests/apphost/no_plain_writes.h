// A platform host whose plain atomic writes fail: files holding keys must
// never pass through a temporary file that other accounts can read.
#pragma once

#include "forwarding_host.h"

namespace apphost_test {

class NoPlainWrites final : public velth_test::ForwardingHost {
public:
    Result<void> write_file_atomic(const std::string&, ovex::hal::ByteSpan) override {
        return Result<void>(ovex::error_kind::denied, "a plain write");
    }
};

}  // namespace apphost_test
