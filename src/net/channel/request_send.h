// Sending a request while watching for an answer the server begins before
// it has taken the whole request: a refusal (a body too large, a missing
// permission) is read as soon as it comes, and sending stops there, rather
// than after the server has stopped taking the body and the send failed.
#pragma once

#include <string>
#include <string_view>

#include "net/channel/stream.h"

namespace ovex::channel {

struct RequestSent {
    enum class End {
        sent,     // every byte went and was taken
        refused,  // an error answer (4xx, 5xx, or no status at all) came first
        failed,   // the send failed
    };
    End end = End::sent;
    // refused: the answer's status line. sent: the status line of a final
    // answer that came before the request was all taken, empty when none
    // did (interim answers are read and passed over either way).
    std::string status_line;
    std::string error;  // failed: why
};

// Sends the head and then the body (empty when it rode with the head),
// under the stream's write time-out. An answer with a status below 400
// that comes early does not stop the send: the server may still take the
// rest, and when it does not, the failure names that answer.
RequestSent send_request(Stream& stream, std::string_view head, std::string_view body, int timeout_ms,
                         bool upgrade_asked);

}  // namespace ovex::channel
