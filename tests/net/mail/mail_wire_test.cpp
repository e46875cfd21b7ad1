// What leaves after DATA for a spread of composed messages: held fixed
// against digests taken from the composer that built the whole message text
// in one buffer, so streaming it changes no byte on the wire.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <algorithm>
#include <string>
#include <vector>

#include "net/mail/mail_compose.h"
#include "net/mail/smtp_client.h"
#include "net/mail/smtp_data.h"

using namespace ovex;
using namespace ovex::net;

namespace {

// A small generator with 32-bit wraparound, so the same seed gives the same sequence on every
// platform. The fixed digest rests on that: a library distribution could draw other values
// elsewhere.
struct Draw {
    std::uint32_t seed;
    std::uint32_t next(std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        // The lowest bits of such a generator repeat quickly, so they are shifted out. n must not
        // be 0.
        return (seed >> 8) % n;
    }
};

// Length is a minimum: pieces are added whole, so the result can run a few bytes over. A length of
// 0 gives an empty string and draws nothing.
std::string text_of(Draw& d, std::size_t length) {
    static const std::vector<std::string> bits = {"a", "word ", ".", "\n", "\r\n", "\r", "\t", "\xc3\xa4", "\xe2\x82\xac", "..", " "};
    std::string out;
    while (out.size() < length) out += bits[d.next(static_cast<std::uint32_t>(bits.size()))];
    return out;
}

std::string bytes_of(Draw& d, std::size_t length) {
    std::string out(length, '\0');
    for (char& c : out) c = static_cast<char>(d.next(256));
    return out;
}

// Messages like the ones scripts send: every body shape, long and 8-bit
// lines, and attachments whose sizes fall on and beside the encoder's seams.
struct Sample {
    std::vector<std::string> data;  // owns the attachments' bytes
    std::vector<OutgoingMail> mails;
};

Sample sample() {
    // A base64 line carries 57 bytes, so 56, 57 and 58 fall on either side of one line, 114 fills
    // two, and 57 * 1024 fills exactly 1024.
    static const std::size_t sizes[] = {0, 1, 2, 3, 56, 57, 58, 114, 1000, 57 * 1024 - 1, 57 * 1024, 57 * 1024 + 1, 200003};
    static const std::vector<std::string> names = {"", "Ann \"the\" O\\Neil", "J\xc3\xbcrgen", "Bob"};
    static const std::vector<std::string> subjects = {"", "hi", std::string(69, 's'), "a long subject " + std::string(100, 'w'),
                                                      std::string(1200, 'x'), "gr\xc3\xbc\xc3\x9f" + std::string(60, 'e')};
    Sample s;
    // All choices come from this one sequence. Adding, dropping or reordering a draw changes every
    // later message, and with it the digest.
    Draw d{7};
    // At most 60 * 3 = 180 strings are added, so the vector never reallocates. Moving its strings
    // could move the bytes the attachments refer to.
    s.data.reserve(200);
    for (int n = 0; n < 60; ++n) {
        OutgoingMail m;
        m.from = "ann@example.org";
        m.from_name = names[d.next(static_cast<std::uint32_t>(names.size()))];
        m.to = {"bob@example.net"};
        if (n % 3 == 0) m.cc = {"c1@example.net", "c2@example.net"};
        if (n % 4 == 0) m.bcc = {"hidden@example.net"};
        if (n % 5 == 0) m.reply_to = "r@example.org";
        m.subject = subjects[d.next(static_cast<std::uint32_t>(subjects.size()))];
        const std::uint32_t shape = d.next(3);
        // Shape 0 is text only, 1 is HTML only and 2 is both. Every seventh message takes fixed
        // lines of 900 and 901 characters, without drawing from the generator for them.
        if (shape != 1) m.text = n % 7 == 0 ? std::string(900, 'l') + "\n" + std::string(901, 'm') : text_of(d, 1 + d.next(3000));
        if (shape != 0 || m.text.empty()) m.html = "<p>" + text_of(d, d.next(500)) + "</p>";
        // Puts a dot at the start of the body, where the data block has to double it. An HTML-only
        // message gains a one-character text part this way.
        if (n % 9 == 0) m.text = "." + m.text;
        const std::uint32_t count = d.next(4);
        for (std::uint32_t i = 0; i < count; ++i) {
            s.data.push_back(bytes_of(d, sizes[d.next(static_cast<std::uint32_t>(std::size(sizes)))]));
            OutgoingAttachment a;
            a.filename = i == 1 ? "\xc3\x9c" "ber \"x\".pdf" : "file" + std::to_string(i) + ".bin";
            a.type = i == 2 ? "image/png" : "application/octet-stream";
            a.data = s.data.back();
            m.attachments.push_back(a);
        }
        // Steps of one second less than a day change the date and also the time of day.
        m.date = 1136239445 + n * 86399;
        s.mails.push_back(std::move(m));
    }
    return s;
}

// Accepts lower-case digits only, and returns false when the range would run past the end, so
// callers can ask near the end of the string.
bool is_hex(const std::string& s, std::size_t at, std::size_t count) {
    if (at + count > s.size()) return false;
    for (std::size_t i = at; i < at + count; ++i)
        if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
    return true;
}

// The random Message-ID and boundaries become fixed marks.
std::string without_random(const std::string& wire) {
    std::string out;
    out.reserve(wire.size());
    for (std::size_t i = 0; i < wire.size();) {
        // Matches "<", 32 hex digits and "@", which is 34 characters in all. Requiring the full
        // pattern leaves similar-looking body text alone, and the domain after "@" stays in the
        // digest.
        if (wire[i] == '<' && is_hex(wire, i + 1, 32) && i + 33 < wire.size() && wire[i + 33] == '@') {
            out += "<ID@";
            i += 34;
        } else if ((wire.compare(i, 4, "alt-") == 0 || wire.compare(i, 4, "mix-") == 0) && is_hex(wire, i + 4, 24)) {
            out.append(wire, i, 4).append("B");
            // Four characters of prefix and 24 hex digits are skipped. The prefix itself is kept,
            // so swapping the two kinds of boundary would still show.
            i += 28;
        } else {
            out += wire[i++];
        }
    }
    return out;
}

// FNV-1a: xor first, then multiply. The caller passes the previous result back in, so one number
// covers all messages and their order. Bytes must be unsigned here, since a negative char would
// flip the upper bits of the hash too.
std::uint64_t fnv(std::uint64_t h, const std::string& s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

constexpr std::uint64_t kFnvStart = 14695981039346656037ull;

// Taken from the composer that built each message whole and converted it to
// the data block in one buffer, with the random parts blanked out.
constexpr std::uint64_t kOneBufferDigest = 8157986354516514495ull;

// Sends each piece's text and then its base64 data, the order in which they stand in the message,
// and ends the block. The optional pointer receives the size of the largest single write.
std::string streamed(const ComposedMessage& message, std::size_t buffer, std::size_t* largest = nullptr) {
    std::string out;
    SmtpDataWriter writer(
        [&](const char* data, std::size_t size) {
            if (largest) *largest = std::max(*largest, size);
            out.append(data, size);
            return Error{};
        },
        buffer);
    for (const MessagePiece& p : message.pieces) {
        EXPECT_EQ(writer.text(p.text).kind, error_kind::ok);
        EXPECT_EQ(writer.base64_lines(p.base64_lines).kind, error_kind::ok);
    }
    EXPECT_EQ(writer.finish().kind, error_kind::ok);
    return out;
}

}  // namespace

TEST(MailWire, StreamedSampleIsByteForByteTheOneBufferMessage) {
    const Sample s = sample();
    // The smallest buffer holds one base64 line; the others cut lines and
    // text runs at varying places.
    for (const std::size_t buffer : {std::size_t{78}, std::size_t{1001}, std::size_t{256 * 1024}}) {
        // Both digests start again for each buffer size, because each round covers the whole
        // sample.
        std::uint64_t joined_digest = kFnvStart, streamed_digest = kFnvStart;
        for (const OutgoingMail& m : s.mails) {
            std::string id, error;
            const ComposedMessage pieces = compose_message_pieces(m, id, error);
            ASSERT_EQ(error, "");
            const std::string whole = pieces.joined();
            ASSERT_EQ(pieces.size(), whole.size());
            const std::string block = smtp_data_block(whole);
            std::size_t largest = 0;
            const std::string wire = streamed(pieces, buffer, &largest);
            // The random parts can stay in this comparison, since both sides come from the same
            // composed pieces. Only the digests need them blanked, as each composition draws new
            // ones.
            ASSERT_EQ(wire, block) << m.subject;
            EXPECT_LE(largest, buffer);
            joined_digest = fnv(joined_digest, without_random(block));
            streamed_digest = fnv(streamed_digest, without_random(wire));
        }
        EXPECT_EQ(joined_digest, kOneBufferDigest);
        EXPECT_EQ(streamed_digest, kOneBufferDigest) << buffer;
    }
}

// Checks that the writer remembers a CR or a line start from one call to the next. Strings of 0 to
// 11 characters from dot, CR, LF and "a" are cut at each position, both ends included, and must
// match the conversion done in one go. A buffer size of 1 leaves no room to hide a mistake at a
// seam.
TEST(MailWire, LineEndsAndDotsSplitAcrossPieces) {
    std::uint32_t seed = 99;
    for (int n = 0; n < 600; ++n) {
        std::string in;
        for (int i = 0; i < n % 12; ++i) {
            seed = seed * 1103515245u + 12345u;
            in.push_back(".\r\na"[(seed >> 16) % 4]);
        }
        const std::string want = smtp_data_block(in);
        for (std::size_t cut = 0; cut <= in.size(); ++cut) {
            std::string out;
            SmtpDataWriter writer(
                [&](const char* data, std::size_t size) {
                    out.append(data, size);
                    return Error{};
                },
                1);
            (void)writer.text(std::string_view(in).substr(0, cut));
            (void)writer.text(std::string_view(in).substr(cut));
            (void)writer.finish();
            ASSERT_EQ(out, want) << n << " cut at " << cut;
        }
    }
}

TEST(MailWire, Base64LinesAfterTextAndAtTheEnd) {
    // 58 bytes make one full line of 76 characters and a second line of 4, each with its line end.
    const std::string data(58, 'z');
    const std::string lines = base64_body_lines(data);
    struct Case {
        const char* before;
        const char* after;
        std::string want;
    } cases[] = {
        // A lone CR before the lines still becomes one line end.
        {"x\r", "", "x\r\n" + lines + ".\r\n"},
        // The lines end in CR LF: no second line end, and a dot after them is doubled.
        {"", ".", lines + "..\r\n.\r\n"},
        {"\r\n", "\n", "\r\n" + lines + "\r\n.\r\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        SmtpDataWriter writer(
            [&](const char* p, std::size_t size) {
                out.append(p, size);
                return Error{};
            },
            100);
        (void)writer.text(c.before);
        (void)writer.base64_lines(data);
        (void)writer.text(c.after);
        (void)writer.finish();
        EXPECT_EQ(out, c.want) << c.before << "|" << c.after;
        // Checks the handwritten value against the one-buffer conversion too, so the two ways of
        // building the block cannot drift apart.
        EXPECT_EQ(out, smtp_data_block(c.before + lines + c.after));
    }
}

TEST(MailWire, AFailedWriteStopsTheBlock) {
    int calls = 0;
    SmtpDataWriter writer(
        [&](const char*, std::size_t) {
            ++calls;
            return calls == 2 ? Error{error_kind::io_error, "the connection closed while writing"} : Error{};
        },
        100);
    // Four lines of 78 characters are 312 bytes, too much for three writes of 100, so the failing
    // second write is reached inside this call.
    EXPECT_EQ(writer.base64_lines(std::string(57 * 4, 'q')).message, "the connection closed while writing");
    // Nothing more is handed to the sink once it has failed.
    EXPECT_EQ(writer.text("more").kind, error_kind::io_error);
    EXPECT_EQ(writer.finish().kind, error_kind::io_error);
    // Still 2: the later text and finish calls return the stored error without calling the sink.
    EXPECT_EQ(calls, 2);
}
