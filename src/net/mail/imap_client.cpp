/*
 * Speaks the client side of IMAP over a MailConnection. Requests go through command(), which sends
 * one tagged line, gathers the untagged responses and returns them with the server's final status;
 * the callers turn those into mailbox details, UIDs or messages. The capability list is shared
 * state: command() refreshes it whenever an answer carries one, and the sign-in methods choose
 * their mechanism by it. Calls run in order: open(), then login() or authenticate_oauth(), then
 * select() before searching or fetching. open() starts an outer deadline for the sign-in, which
 * the later calls clear.
 */
#include "net/mail/imap_client.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "crypto/base64.h"

namespace ovex::net {

namespace {

std::string base64_of(const std::string& text) {
    return crypto::base64_encode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void append_texts(std::vector<std::string>& out, const std::vector<ImapValue>& values) {
    for (const ImapValue& v : values)
        if (v.is_text()) out.push_back(ascii_upper(v.text));
}

// A status code's first value is stored apart from the rest, so the list is put together from both
// places.
std::vector<std::string> capability_list(const ImapValue& first, const std::vector<ImapValue>& more) {
    std::vector<std::string> list;
    if (first.is_text()) list.push_back(ascii_upper(first.text));
    append_texts(list, more);
    return list;
}

// Texts of a list's atoms and strings, as sent.
void list_texts(std::vector<std::string>& out, const ImapValue& list) {
    for (const ImapValue& v : list.items)
        if (v.is_text()) out.push_back(v.text);
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// BAD means the server could not accept the command as written, whatever the command was. For any
// other status the caller knows best what a refusal means, such as not_found when a mailbox will
// not open.
Error status_error(const CommandResult& r, ErrorKind other, const std::string& message) {
    return {r.status == "BAD" ? error_kind::invalid : other, message + r.text};
}

// One answer of the server, however fast it comes, ends within the time-out.
class AnswerDeadline {
public:
    explicit AnswerDeadline(MailConnection& c) : c_(c) { c_.set_deadline(c_.timeout_ms); }
    ~AnswerDeadline() { c_.clear_deadline(); }
    // A copy would clear the connection's deadline when destroyed, while the first object still
    // relies on it.
    AnswerDeadline(const AnswerDeadline&) = delete;
    AnswerDeadline& operator=(const AnswerDeadline&) = delete;

private:
    MailConnection& c_;
};

}  // namespace

ImapClient::ImapClient(hal::PlatformHost& host, std::string tls_home, std::uint32_t timeout_ms, std::string trust_store)
    : connection(host, std::move(tls_home), timeout_ms, std::move(trust_store)) {}

// Builds an IMAP quoted string: a"b becomes "a\"b". Line ends pass through unchanged and would end
// the command early, so login() screens its texts with login_can_carry and select() passes names
// that encode_mailbox_name has already turned into printable ASCII.
std::string imap_quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Runs one command to its tagged answer. An error is returned when the connection, a limit or the
// parser fails; a NO or BAD from the server is still a result, so callers must check `status`.
// `payload` is held back until the server asks for it with a "+" line.
Result<CommandResult> ImapClient::command(const std::string& text, const std::optional<std::string>& payload) {
    ++tag_counter;
    char tag[8];
    // The remainder keeps the number at four digits, so tag and terminator take 6 of the 8 bytes.
    // Counter 10000 gives A0000; reuse does no harm because one command is finished before the
    // next is sent.
    std::snprintf(tag, sizeof tag, "A%04u", static_cast<unsigned>(tag_counter % 10000));
    const std::string tag_space = std::string(tag) + " ";
    // Covers the write and every line up to the tagged answer, so a server that keeps trickling
    // responses cannot stretch the wait.
    const AnswerDeadline deadline(connection);
    Error e = connection.write(tag_space + text + "\r\n");
    if (e.kind != error_kind::ok) return e;
    bool payload_sent = false;
    CommandResult result;
    ImapBudget budget{max_response_bytes, max_response_bytes};
    std::string line;
    for (;;) {
        auto l = connection.read_line(kImapLineLimit);
        if (!l.ok) return l.error;
        line = std::move(l.value());
        // The first request for more gets the payload, later ones an empty line. XOAUTH2 needs
        // this: a server reports a rejected token in another "+" line and sends its tagged NO only
        // after the client has replied.
        if (starts_with(line, "+")) {
            if (payload && !payload_sent) {
                payload_sent = true;
                e = connection.write(*payload + "\r\n");
            } else {
                e = connection.write("\r\n");
            }
            if (e.kind != error_kind::ok) return e;
        } else if (starts_with(line, "* ")) {
            // Two limits bound the memory one command can take: the number of responses and the
            // bytes in them. Each response is charged a fixed amount on top of its line, so a
            // flood of tiny ones uses up the budget too, and the parser goes on charging the same
            // budget.
            if (result.untagged.size() >= max_responses)
                return Error{error_kind::exhausted, "the server sent more than " + std::to_string(max_responses) +
                                                        " responses to one command"};
            e = charge_imap_budget(&budget, kImapResponseCharge + line.size());
            if (e.kind != error_kind::ok) return e;
            auto u = parse_untagged_response(connection, line, &budget);
            if (!u.ok) return u.error;
            result.untagged.push_back(std::move(u.value()));
        } else if (starts_with(line, tag_space)) {
            // Lines that fit none of the three forms, such as an answer under another tag, are
            // skipped.
            break;
        }
    }
    // Splits the tagged line. For "A0007 OK [READ-ONLY] done" the cursor starts at 6, behind the
    // tag and its space; status becomes OK, the code READ-ONLY and the text "done".
    ImapParseState st{&connection, line, tag_space.size()};
    const std::size_t word = st.pos;
    while (st.pos < line.size() && line[st.pos] != ' ') ++st.pos;
    result.status = ascii_upper(line.substr(word, st.pos - word));
    skip_spaces(st);
    if (st.pos < line.size() && line[st.pos] == '[') {
        parse_status_code(st, result.code, result.code_value, result.code_more, false);
        skip_spaces(st);
    }
    // The code's values have taken no literal here, so the cursor is still on `line`.
    result.text = st.pos < st.line.size() ? st.line.substr(st.pos) : std::string();
    // Done for every command, since a server may send its capabilities unasked, for instance with
    // the answer to a login.
    update_capabilities(result);
    return result;
}

// Each announcement replaces the list instead of adding to it, so the last one counts. The tagged
// answer is looked at after the untagged responses because it arrives after them. Without any
// announcement the list stays as it was.
void ImapClient::update_capabilities(const CommandResult& result) {
    for (const UntaggedResponse& u : result.untagged) {
        if (u.keyword == "CAPABILITY") {
            capabilities.clear();
            append_texts(capabilities, u.values);
        } else if ((u.keyword == "OK" || u.keyword == "PREAUTH") && u.code == "CAPABILITY") {
            capabilities = capability_list(u.code_value, u.values);
        }
    }
    if (result.code == "CAPABILITY") capabilities = capability_list(result.code_value, result.code_more);
}

bool ImapClient::has_capability(const std::string& name) const {
    for (const std::string& c : capabilities)
        if (ascii_equal_nocase(c, name)) return true;
    return false;
}

// Reduces a command to success or failure. A failed exchange is checked first, as there is no
// status to read then.
Error ImapClient::expect_ok(const Result<CommandResult>& result, const std::string& label) {
    if (!result.ok) return result.error;
    if (result->status == "OK") return {};
    return {result->status == "BAD" ? error_kind::invalid : error_kind::io_error,
            label + ": " + result->status + " " + result->text};
}

Error ImapClient::open(const std::string& host_name, std::uint16_t port, std::uint8_t security) {
    // Forgets what an earlier connection announced, so that no decision below rests on another
    // session.
    capabilities.clear();
    // One time-out for the whole sign-in: connecting, the greeting, the
    // capabilities, STARTTLS and its handshake, and the login that follows.
    connection.set_outer_deadline(connection.timeout_ms);
    Error e = connection.connect(host_name, port, security);
    if (e.kind != error_kind::ok) return e;
    // Declared outside the block so that the parsed greeting outlives the answer deadline, which
    // has to end before command() sets its own.
    Result<UntaggedResponse> g = Error{};
    {
        const AnswerDeadline deadline(connection);
        auto greeting = connection.read_line(kImapLineLimit);
        if (!greeting.ok) return greeting.error;
        if (!starts_with(*greeting, "* "))
            return {error_kind::corrupt, "not an IMAP server: it greeted with '" + greeting->substr(0, 60) + "'"};
        ImapBudget budget{max_response_bytes, max_response_bytes};
        g = parse_untagged_response(connection, *greeting, &budget);
    }
    if (!g.ok) return g.error;
    if (g->keyword == "BYE" || g->keyword == "NO")
        return {error_kind::denied, "the server refused the connection: " + g->text};
    // Wrapping the greeting as a command result lets update_capabilities read a CAPABILITY code in
    // it.
    CommandResult just_greeting;
    just_greeting.untagged.push_back(std::move(g.value()));
    update_capabilities(just_greeting);
    // Spares a round trip when the greeting already listed them. The result can be ignored:
    // command() stores the list, and after a failure it is simply still empty.
    if (capabilities.empty()) (void)command("CAPABILITY");
    if (security == mail_security::starttls) {
        if (!has_capability("STARTTLS")) return {error_kind::unsupported, "the server does not offer STARTTLS"};
        e = expect_ok(command("STARTTLS"), "STARTTLS");
        if (e.kind != error_kind::ok) return e;
        e = connection.start_tls();
        if (e.kind != error_kind::ok) return e;
        // What was announced before encryption does not hold afterwards; a server may offer other
        // mechanisms under TLS. Clearing first also makes sure that the old list is gone even if
        // the new request fails.
        capabilities.clear();
        (void)command("CAPABILITY");
    }
    return {};
}

namespace {
// A quoted string cannot hold NUL, line ends or 8-bit bytes. Quotes and backslashes are fine, as
// imap_quote escapes them.
bool login_can_carry(const std::string& s) {
    for (unsigned char c : s)
        if (c == 0 || c == '\r' || c == '\n' || c >= 128) return false;
    return true;
}
}  // namespace

Error ImapClient::login(const std::string& user, const std::string& password) {
    const SignInEnds ends(connection);
    // LOGINDISABLED is obeyed only while the connection is unencrypted. Returning here keeps the
    // password from being sent at all.
    if (has_capability("LOGINDISABLED") && !connection.secure())
        return {error_kind::denied, "the server refuses LOGIN on an unencrypted connection"};
    if (!login_can_carry(user) || !login_can_carry(password)) {
        // PLAIN sends the credentials in base64, so a password with non-ASCII letters gets through
        // where LOGIN's quoted string could not hold it.
        if (has_capability("AUTH=PLAIN")) return authenticate_plain(user, password);
        return {error_kind::unsupported,
                "these credentials hold characters that LOGIN cannot carry and the server has no AUTH=PLAIN"};
    }
    return finish_login(command("LOGIN " + imap_quote(user) + " " + imap_quote(password)));
}

Error ImapClient::authenticate_plain(const std::string& user, const std::string& password) {
    std::string message;
    // PLAIN is three fields separated by NUL: an identity to act as, the user and the password.
    // The first is left empty, so the message begins with NUL. The bytes are pushed singly because
    // appending the literal "\0" would add nothing.
    message.push_back('\0');
    message += user;
    message.push_back('\0');
    message += password;
    const std::string encoded = base64_of(message);
    // With SASL-IR the response may travel in the command line itself, which saves a round trip.
    // Without it, command() keeps the response until the server's "+".
    if (has_capability("SASL-IR")) return finish_login(command("AUTHENTICATE PLAIN " + encoded));
    return finish_login(command("AUTHENTICATE PLAIN", encoded));
}

Error ImapClient::authenticate_oauth(const std::string& user, const std::string& token) {
    const SignInEnds ends(connection);
    // An empty list means the capabilities could not be learned, not that the mechanism is
    // missing, so the attempt is made and the server decides.
    if (!capabilities.empty() && !has_capability("AUTH=XOAUTH2") && !has_capability("AUTH=OAUTHBEARER"))
        return {error_kind::unsupported, "the server does not offer XOAUTH2"};
    // The literals are split on purpose: in "\x01auth" the hex escape would take in the "a" as a
    // further digit.
    const std::string message = "user=" + user + "\x01" + "auth=Bearer " + token + "\x01\x01";
    const std::string encoded = base64_of(message);
    if (has_capability("SASL-IR")) return finish_login(command("AUTHENTICATE XOAUTH2 " + encoded));
    return finish_login(command("AUTHENTICATE XOAUTH2", encoded));
}

// Common end of the sign-in methods. Capabilities often change once a user is signed in, so they
// are asked for again, unless the OK carried them and command() has already stored them. A failure
// of that extra request does not undo the login.
Error ImapClient::finish_login(const Result<CommandResult>& result) {
    if (!result.ok) return result.error;
    if (result->status == "OK") {
        if (result->code != "CAPABILITY") (void)command("CAPABILITY");
        return {};
    }
    return {result->status == "BAD" ? error_kind::invalid : error_kind::denied,
            "the server refused the login: " + result->status + " " + result->text};
}

// The answer is ignored and the connection closed in any case, so this reports success even if the
// server is already gone.
Error ImapClient::logout() {
    connection.clear_outer_deadline();  // signed in (or never asked to)
    (void)command("LOGOUT");
    connection.close();
    return {};
}

// Gives the UTF-16 units that mailbox names are encoded from. A byte that cannot start a character
// becomes U+FFFD and the scan moves on by one; a sequence cut off by the end of the text becomes a
// single U+FFFD.
std::vector<std::uint16_t> utf8_to_utf16_units(const std::string& bytes) {
    std::vector<std::uint16_t> units;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        std::size_t len;
        std::uint32_t cp;
        if (lead < 0x80) {
            units.push_back(lead);
            ++i;
            continue;
        }
        if (lead >= 0xC0 && lead <= 0xDF) {
            len = 2;
            cp = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            len = 3;
            cp = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF7) {
            len = 4;
            cp = lead & 0x07u;
        } else {
            units.push_back(0xFFFD);
            ++i;
            continue;
        }
        if (i + len > bytes.size()) {
            units.push_back(0xFFFD);
            break;
        }
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3Fu);
        i += len;
        if (cp >= 0x10000) {
            // Splits a code point above 0xFFFF into a surrogate pair. U+1F600 less 0x10000 is
            // 0xF600, whose upper bits give 0xD83D and lower ten 0xDE00. The low half needs no
            // subtraction, since 0x10000 has no bits there.
            units.push_back(static_cast<std::uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(static_cast<std::uint16_t>(cp));
        }
    }
    return units;
}

// Writes a name in IMAP's modified UTF-7. Printable ASCII stays as it is, "&" becomes "&-", and
// other runs become base64 of their UTF-16 units between "&" and "-": "Entwürfe" gives
// "Entw&APw-rfe". The alphabet ends in a comma where usual base64 has a slash, a character often
// used to separate folder levels.
std::string encode_mailbox_name(const std::string& name) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
    std::string out;
    std::size_t i = 0;
    while (i < name.size()) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 0x20 && c <= 0x7E) {
            out += c == '&' ? "&-" : std::string(1, static_cast<char>(c));
            ++i;
            continue;
        }
        // Takes the whole run, so that neighbouring characters share one encoded block. A
        // multi-byte character is never cut, as none of its bytes falls in the printable range.
        std::size_t end = i;
        while (end < name.size()) {
            const unsigned char d = static_cast<unsigned char>(name[end]);
            if (d >= 0x20 && d <= 0x7E) break;
            ++end;
        }
        std::string wide;
        for (std::uint16_t u : utf8_to_utf16_units(name.substr(i, end - i))) {
            wide.push_back(static_cast<char>(u >> 8));
            wide.push_back(static_cast<char>(u & 0xFF));
        }
        out.push_back('&');
        // Passes bytes on in groups of six bits. Fewer than six wait between bytes, so the old
        // bits that the shift pushes out of the top have already been written.
        std::uint32_t bits = 0;
        int nbits = 0;
        for (unsigned char b : wide) {
            bits = (bits << 8) | b;
            nbits += 8;
            while (nbits >= 6) {
                nbits -= 6;
                out.push_back(alphabet[(bits >> nbits) & 0x3F]);
            }
        }
        // Fills the last group with zero bits instead of adding "=". The 16 bits of "ü" leave 1100
        // over, which becomes 110000, the "w" in "APw".
        if (nbits > 0) out.push_back(alphabet[(bits << (6 - nbits)) & 0x3F]);
        out.push_back('-');
        i = end;
    }
    return out;
}

// Opens a mailbox and collects its state from the untagged responses. Whatever the server does not
// mention keeps the default in MailboxInfo.
Result<MailboxInfo> ImapClient::select(const std::string& name, bool read_only) {
    connection.clear_outer_deadline();  // signed in (or never asked to)
    auto r = command(std::string(read_only ? "EXAMINE " : "SELECT ") + imap_quote(encode_mailbox_name(name)));
    if (!r.ok) return r.error;
    if (r->status != "OK") return status_error(*r, error_kind::not_found, "cannot open " + name + ": ");
    MailboxInfo info;
    for (const UntaggedResponse& u : r->untagged) {
        if (u.keyword == "EXISTS" && u.has_number) {
            info.exists = u.number;
        } else if (u.keyword == "RECENT" && u.has_number) {
            info.recent = u.number;
        } else if (u.keyword == "FLAGS" && !u.values.empty() && u.values[0].kind == ImapValueKind::list) {
            list_texts(info.flags, u.values[0]);
        } else if (u.keyword == "OK") {
            if (u.code == "UIDVALIDITY") info.uid_validity = static_cast<std::uint32_t>(imap_value_number(u.code_value));
            if (u.code == "UIDNEXT") info.uid_next = static_cast<std::uint32_t>(imap_value_number(u.code_value));
            // A mod-sequence may need more than 32 bits, so unlike the two values above it is not
            // narrowed here.
            if (u.code == "HIGHESTMODSEQ") info.highest_modseq = imap_value_number(u.code_value);
        }
    }
    // A server may grant only reading even though SELECT asked for more, and says so in the code
    // of its tagged answer.
    info.read_only = read_only || r->code == "READ-ONLY";
    return info;
}

// `criteria` goes into the command unchanged, so the caller must supply valid search syntax with
// its strings quoted. UIDs from several SEARCH responses are joined in the order sent, and no
// match gives an empty list, not an error.
Result<std::vector<std::uint32_t>> ImapClient::uid_search(const std::string& criteria) {
    connection.clear_outer_deadline();  // signed in (or never asked to)
    auto r = command("UID SEARCH " + criteria);
    if (!r.ok) return r.error;
    if (r->status != "OK") return status_error(*r, error_kind::io_error, "search failed: ");
    std::vector<std::uint32_t> uids;
    for (const UntaggedResponse& u : r->untagged) {
        if (u.keyword != "SEARCH") continue;
        for (const ImapValue& v : u.values) {
            if (!v.is_text() || v.text.empty()) continue;
            bool digits = true;
            for (char c : v.text) digits = digits && c >= '0' && c <= '9';
            if (digits) uids.push_back(static_cast<std::uint32_t>(imap_value_number(v)));
        }
    }
    return uids;
}

namespace {

// The UIDs a UID set names, as the inclusive ranges of its elements. A set
// that uses "*" (the mailbox's highest UID, known only to the server) or does
// not read as a set names every UID.
class UidSet {
public:
    // Reads elements until the text ends; "5:3,9" gives the ranges 3-5 and 9-9, as the ends of a
    // range may come in either order. Every break leads to the line that makes the set name
    // everything, which also covers an empty text and a trailing comma. Being too generous here
    // lets extra messages through, while being too strict would lose requested ones.
    explicit UidSet(const std::string& text) {
        std::size_t at = 0;
        while (!any_) {
            std::uint32_t lo = 0, hi = 0;
            if (!number(text, at, lo)) break;
            hi = lo;
            if (at < text.size() && text[at] == ':') {
                ++at;
                if (!number(text, at, hi)) break;
            }
            ranges_.emplace_back(std::min(lo, hi), std::max(lo, hi));
            if (at == text.size()) {
                merge_ranges();
                return;
            }
            if (text[at++] != ',') break;
        }
        any_ = true;
    }
    bool holds(std::uint32_t uid) const {
        if (any_) return true;
        // Finds the first range that starts above `uid`; only the one before it can hold the UID.
        // With 3-5 and 9-9, UID 7 lands on 9-9, and the range before ends at 5, so it is not in
        // the set.
        auto after = std::upper_bound(ranges_.begin(), ranges_.end(), uid,
                                      [](std::uint32_t u, const auto& r) { return u < r.first; });
        return after != ranges_.begin() && uid <= std::prev(after)->second;
    }

private:
    // One UID at `at`; "*" makes the set name everything.
    bool number(const std::string& text, std::size_t& at, std::uint32_t& out) {
        if (at < text.size() && text[at] == '*') {
            any_ = true;
            return false;
        }
        const std::size_t start = at;
        std::uint64_t n = 0;
        // Stops as soon as the value leaves 32 bits, which keeps `n` from overflowing on long
        // digit strings. Such a number is then refused below.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && n <= 0xFFFFFFFFu)
            n = n * 10 + static_cast<std::uint64_t>(text[at++] - '0');
        out = static_cast<std::uint32_t>(n);
        return at > start && n <= 0xFFFFFFFFu;
    }

    // Sorted and without overlaps, so a lookup is a binary search.
    void merge_ranges() {
        // Works in place: `kept` never passes the element being read, so no unread range is
        // overwritten. 1:4,3:9,12 becomes 1-9 and 12-12. Ranges that merely touch, like 3-5 and
        // 6-8, stay apart, which the lookup does not mind.
        std::sort(ranges_.begin(), ranges_.end());
        std::size_t kept = 0;
        for (const auto& r : ranges_) {
            if (kept > 0 && r.first <= ranges_[kept - 1].second) {
                ranges_[kept - 1].second = std::max(ranges_[kept - 1].second, r.second);
            } else {
                ranges_[kept++] = r;
            }
        }
        ranges_.resize(kept);
    }

    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_;
    // Once true, `ranges_` no longer matters, even if some elements were read before.
    bool any_ = false;
};

// A later FETCH response for a message already seen adds its items to it; an
// item sent again replaces the earlier one, as within one response.
void merge_fetched(FetchedMessage& into, FetchedMessage&& more) {
    // Flags need their own marker because an empty list is a real answer: the message has none.
    // For the date, size and ids, an empty or zero value means that the item was not in this
    // response, so the earlier one stays.
    if (more.has_flags) {
        into.has_flags = true;
        into.flags = std::move(more.flags);
    }
    if (!more.internal_date.empty()) into.internal_date = std::move(more.internal_date);
    if (more.size != 0) into.size = more.size;
    for (auto& [name, text] : more.sections) into.sections[name] = std::move(text);
    if (!more.gm_msgid.empty()) into.gm_msgid = std::move(more.gm_msgid);
    if (!more.gm_thrid.empty()) into.gm_thrid = std::move(more.gm_thrid);
    if (!more.gm_labels.empty()) into.gm_labels = std::move(more.gm_labels);
}

}  // namespace

// Fetches `items` for the UIDs in `set`, both sent as given. Messages come back in the order in
// which they first appear in the answer, which need not be that of `set`; UIDs the server does not
// answer for are simply absent.
Result<std::vector<FetchedMessage>> ImapClient::uid_fetch(const std::string& set, const std::string& items) {
    connection.clear_outer_deadline();  // signed in (or never asked to)
    auto r = command("UID FETCH " + set + " " + items);
    if (!r.ok) return r.error;
    if (r->status != "OK") return status_error(*r, error_kind::io_error, "fetch failed: ");
    // The answer may also hold FETCH responses nobody asked for (flag changes
    // made by another session, reported in passing) and a message answered in
    // more than one response: each asked-for UID comes back once.
    const UidSet asked(set);
    std::vector<FetchedMessage> messages;
    std::unordered_map<std::uint32_t, std::size_t> index_of;
    for (UntaggedResponse& u : r->untagged) {
        if (u.keyword != "FETCH" || u.values.empty() || u.values[0].kind != ImapValueKind::list) continue;
        FetchedMessage m;
        m.seq = u.number;
        std::vector<ImapValue>& list = u.values[0].items;
        // The list alternates between item names and values. The bound stops before a last name
        // that has no value.
        for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
            if (!list[i].is_text()) continue;
            const std::string name = ascii_upper(list[i].text);
            ImapValue& value = list[i + 1];
            if (name == "UID") {
                m.uid = static_cast<std::uint32_t>(imap_value_number(value));
            } else if (name == "FLAGS") {
                m.has_flags = true;
                list_texts(m.flags, value);
            } else if (name == "INTERNALDATE") {
                m.internal_date = value.text;
            } else if (name == "RFC822.SIZE") {
                m.size = imap_value_number(value);
            } else if (name == "X-GM-MSGID") {
                m.gm_msgid = value.text;
            } else if (name == "X-GM-THRID") {
                m.gm_thrid = value.text;
            } else if (name == "X-GM-LABELS") {
                list_texts(m.gm_labels, value);
            } else if (starts_with(name, "BODY") || starts_with(name, "RFC822")) {
                // Cuts off the partial-fetch origin, so the answer "BODY[]<0>" is stored under
                // "BODY[]". The keys are upper case, whatever the server sent. Moving the text out
                // avoids copying whole message bodies.
                if (value.is_text()) m.sections[name.substr(0, name.find('<'))] = std::move(value.text);
            }
        }
        // Every answer to a UID command carries the UID; one without it was not asked for.
        if (m.uid == 0 || !asked.holds(m.uid)) continue;
        // The size of `messages` is the place a new message is about to take. For a UID already
        // seen, try_emplace changes nothing and returns the earlier place, where the new items are
        // merged in.
        const auto [at, fresh] = index_of.try_emplace(m.uid, messages.size());
        if (fresh) {
            messages.push_back(std::move(m));
        } else {
            merge_fetched(messages[at->second], std::move(m));
        }
    }
    return messages;
}

}  // namespace ovex::net
