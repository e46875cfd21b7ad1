// The bytes that follow DATA, made as the message is handed over: every line
// end leaves as CR LF, a lone CR too, leading dots are doubled, a message
// without a final line end gets one, and the ".\r\n" line ends it. The output
// goes to the sink in pieces of at most the buffer's size, so a message with
// a large attachment is never held a second time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "hal/result.h"

namespace ovex::net {

class SmtpDataWriter {
public:
    using Sink = std::function<Error(const char* data, std::size_t size)>;
    SmtpDataWriter(Sink sink, std::size_t buffer_bytes);

    // Message text; a line end may be split across two calls.
    Error text(std::string_view bytes);
    // The base64 lines (76 characters, CR LF) of the bytes, as the message
    // text would hold them; they need no line-end or dot change.
    Error base64_lines(std::string_view bytes);
    // The final line end when missing and the ending dot line, then the rest
    // of the buffer.
    Error finish();

private:
    Error put(const char* data, std::size_t size);
    Error flush();

    Sink sink_;
    std::string buffer_;
    std::size_t used_ = 0;
    bool line_start_ = true;
    bool after_cr_ = false;       // an LF right after a CR is already written
    bool ends_in_break_ = false;  // the last byte taken was a CR or an LF
    Error failed_;
};

}  // namespace ovex::net
