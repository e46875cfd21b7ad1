#include "hal/result.h"

namespace ovex {

const char* error_kind_name(ErrorKind kind) noexcept {
    static const char* const names[] = {"ok",          "not-found", "denied",  "exhausted",
                                        "invalid",     "conflict",  "unsupported", "io-error",
                                        "corrupt",     "busy",      "expired"};
    if (kind < sizeof names / sizeof names[0]) return names[kind];
    return "?";
}

std::string Error::to_text() const {
    std::string out = error_kind_name(kind);
    if (!message.empty()) {
        out += ": ";
        out += message;
    }
    return out;
}

}  // namespace ovex
