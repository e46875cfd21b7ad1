#include "net/mail/smtp_data.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "crypto/base64.h"

namespace ovex::net {

namespace {
constexpr std::size_t kLineBytes = 57;  // 76 base64 characters
constexpr std::size_t kLineSize = 78;   // with CR LF
}  // namespace

SmtpDataWriter::SmtpDataWriter(Sink sink, std::size_t buffer_bytes)
    : sink_(std::move(sink)), buffer_(std::max(buffer_bytes, kLineSize), '\0') {}

Error SmtpDataWriter::flush() {
    if (failed_.kind != error_kind::ok) return failed_;
    if (used_ == 0) return {};
    failed_ = sink_(buffer_.data(), used_);
    used_ = 0;
    return failed_;
}

Error SmtpDataWriter::put(const char* data, std::size_t size) {
    while (size > 0) {
        if (used_ == buffer_.size())
            if (Error e = flush(); e.kind != error_kind::ok) return e;
        const std::size_t n = std::min(size, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, data, n);
        used_ += n;
        data += n;
        size -= n;
    }
    return {};
}

Error SmtpDataWriter::text(std::string_view bytes) {
    if (failed_.kind != error_kind::ok) return failed_;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        const char c = *p;
        if (c == '\r' || c == '\n') {
            if (c == '\r' || !after_cr_)
                if (Error e = put("\r\n", 2); e.kind != error_kind::ok) return e;
            after_cr_ = c == '\r';
            line_start_ = ends_in_break_ = true;
            ++p;
            continue;
        }
        after_cr_ = ends_in_break_ = false;
        if (line_start_ && c == '.')
            if (Error e = put(".", 1); e.kind != error_kind::ok) return e;
        line_start_ = false;
        const char* run = p;
        while (p < end && *p != '\r' && *p != '\n') ++p;
        if (Error e = put(run, static_cast<std::size_t>(p - run)); e.kind != error_kind::ok) return e;
    }
    return {};
}

Error SmtpDataWriter::base64_lines(std::string_view bytes) {
    if (failed_.kind != error_kind::ok) return failed_;
    if (bytes.empty()) return {};
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0) {
        if (buffer_.size() - used_ < kLineSize)
            if (Error e = flush(); e.kind != error_kind::ok) return e;
        // As many whole lines as the buffer has room for, encoded in place.
        const std::size_t lines = (buffer_.size() - used_) / kLineSize;
        for (std::size_t i = 0; i < lines && left > 0; ++i) {
            const std::size_t take = std::min(left, kLineBytes);
            used_ += crypto::base64_encode_to(std::span<const std::uint8_t>(p, take), buffer_.data() + used_);
            buffer_[used_++] = '\r';
            buffer_[used_++] = '\n';
            p += take;
            left -= take;
        }
    }
    // The lines end as text ending in CR LF would.
    line_start_ = ends_in_break_ = true;
    after_cr_ = false;
    return {};
}

Error SmtpDataWriter::finish() {
    if (failed_.kind != error_kind::ok) return failed_;
    if (!ends_in_break_)
        if (Error e = put("\r\n", 2); e.kind != error_kind::ok) return e;
    if (Error e = put(".\r\n", 3); e.kind != error_kind::ok) return e;
    return flush();
}

}  // namespace ovex::net
