// Reading what an IMAP server sends: atoms, quoted strings, literals, NIL
// and lists, and whole untagged responses, with hard limits so a hostile
// server cannot make the client build unbounded structures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hal/result.h"
#include "net/mail/mail_connection.h"

namespace ovex::net {

enum class ImapValueKind : std::uint8_t { nil = 0, atom = 1, string = 2, list = 3 };

struct ImapValue {
    ImapValueKind kind = ImapValueKind::nil;
    std::string text;
    std::vector<ImapValue> items;

    bool is_text() const { return kind == ImapValueKind::atom || kind == ImapValueKind::string; }
};

inline constexpr int kImapMaxDepth = 64;
inline constexpr std::size_t kImapMaxListItems = 2000000;
inline constexpr std::size_t kImapMaxResponseValues = 4000000;
inline constexpr std::size_t kImapMaxLiteral = 536870912;

// What one command's untagged responses may add up to. Each value is charged
// its text's length plus kImapValueCharge, each response the length of its
// first line plus kImapResponseCharge, so that floods of small values count
// for the memory they take and not only for their bytes on the wire.
inline constexpr std::size_t kImapMaxCommandResponses = 1000000;
inline constexpr std::uint64_t kImapMaxCommandBytes = 1073741824;
inline constexpr std::uint64_t kImapValueCharge = 64;
inline constexpr std::uint64_t kImapResponseCharge = 256;

struct ImapBudget {
    std::uint64_t limit = kImapMaxCommandBytes;
    std::uint64_t left = kImapMaxCommandBytes;
};

struct ImapParseState {
    MailConnection* connection;
    std::string line;
    std::size_t pos = 0;
    // What the command being answered may still collect; null when nothing
    // bounds it beyond one response.
    ImapBudget* budget = nullptr;
};

struct UntaggedResponse {
    std::string keyword;
    bool has_number = false;
    std::uint32_t number = 0;
    std::string code;
    ImapValue code_value;
    std::string text;
    std::vector<ImapValue> values;
};

// Takes `bytes` from a budget (none: nothing to take); exhausted, with
// nothing taken, when fewer are left.
Error charge_imap_budget(ImapBudget* budget, std::uint64_t bytes);

Result<UntaggedResponse> parse_untagged_response(MailConnection& connection, const std::string& line,
                                                 ImapBudget* budget = nullptr);
Result<ImapValue> parse_imap_value(ImapParseState& state, int depth);
Result<ImapValue> parse_imap_list(ImapParseState& state, int depth);
std::uint64_t imap_value_number(const ImapValue& value);
std::string ascii_upper(const std::string& text);
bool ascii_equal_nocase(const std::string& a, const std::string& b);

// The code of a status line from "[" at the cursor: its name in upper case,
// then its values up to "]" or the end of the line. `strict` passes a value's
// parse error on; otherwise a bad value just ends the code.
Error parse_status_code(ImapParseState& state, std::string& code, ImapValue& first, std::vector<ImapValue>& more,
                        bool strict);
void skip_spaces(ImapParseState& state);

}  // namespace ovex::net
