// Transport codecs, the strict UTF-8 test, identifiers and address scopes:
// tables of the rules, then differential runs against python3.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/oracle.h"
#include "sys2.h"

using namespace ovex::userland::velth;
using sys2_test::call;
using sys2_test::Case;
using sys2_test::expect_cases;
using sys2_test::hex_of;

namespace {

// Runs script builtins and their C++ counterparts against fixed tables and against python3. The
// table tests pair an expression with its printed value or its error. The oracle tests build a
// list of inputs, send them to one python process with one input per line, and compare line i of
// the answer with input i, so both sides must keep the order and the number of lines. Random
// inputs come from generators with fixed seeds, which makes a failing input come up again on the
// next run. Input that could hold a newline or a NUL travels as hex.
const char* kPython = "/usr/bin/python3";

// The length runs from 0 to max_len inclusive, hence the + 1, so empty input is covered too. Any
// byte value can appear, including NUL and newline.
std::string random_bytes(std::mt19937_64& rng, size_t max_len) {
    std::string s(rng() % (max_len + 1), '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Blank lines are kept and a final newline adds no extra entry: "a\n\n" gives "a" and "". The
// oracle tests need this, because an empty input can have an empty line as its answer.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

// Whitespace is skipped anywhere, vertical tab and form feed included, but a NUL is refused, as
// are the URL-safe characters - and _. Decoding ends at the padding, so "Zg==garbage!" is still
// "f". Missing padding is accepted: "QQ" is 010000 010000, whose first eight bits are 0x41, "A",
// and the four left over are dropped. A lone "Q" carries only six bits and yields no byte.
TEST(Encodings, Base64DecoderRules) {
    const Case cases[] = {
        {R"(base64_encode(""))", R"("")"},
        {R"(base64_encode("f"))", R"("Zg==")"},
        {R"(base64_encode("\xff\xfe"))", R"("//4=")"},
        {R"(base64_decode("Zm9v\nYmFy"))", R"("foobar")"},
        {R"(base64_decode(" Zm\t9v\r\x0bYm\x0cFy "))", R"("foobar")"},
        {R"(base64_decode("Zg==garbage!"))", R"("f")"},
        {R"(base64_decode("QQ"))", R"("A")"},
        {R"(base64_decode("QQ=="))", R"("A")"},
        {R"(base64_decode("Q"))", R"("")"},
        {R"(base64_decode("Z"))", R"("")"},
        {R"(base64_decode("Zm9v-"))", "error: base64_decode: invalid base64 input"},
        {R"(base64_decode("Zm9v_"))", "error: base64_decode: invalid base64 input"},
        {R"(base64_decode("Zm\x009v"))", "error: base64_decode: invalid base64 input"},
        {R"(base64_decode(5))", "error: base64_decode() wants a string, got a int"},
        {R"(base64_encode(nil))", "error: base64_encode() wants a string, got a nil"},
    };
    expect_cases(cases);
}

// A pair of hex characters is read like a signed number, so leading whitespace or a sign may take
// the place of the first digit: "-1" is 0xFF, and "+f-f" is 0x0F followed by -15, which is 0xF1.
// At least one digit must follow, so " -" and "+-" fail, and so does a trailing space as in "1 ".
// The percent decoder reads its two characters the same way, as "%-1" shows. In url_decode a plus
// is a space, while url_encode writes a real plus as %2B.
TEST(Encodings, HexAndPercentRules) {
    const Case cases[] = {
        {R"(hex_encode("\n"))", R"("0a")"},
        {R"(hex_decode("0A0b") == "\x0a\x0b")", "true"},
        {R"(hex_decode(""))", R"("")"},
        {R"(hex_decode("-1") == "\xff")", "true"},
        {R"(hex_decode(" -"))", "error: hex_decode: invalid hex string"},
        {R"(hex_decode("+f-f") == "\x0f\xf1")", "true"},
        {R"(hex_decode(" 7\t7") == "\x07\x07")", "true"},
        {R"(hex_decode("abc"))", "error: hex_decode: invalid hex string"},
        {R"(hex_decode("zz"))", "error: hex_decode: invalid hex string"},
        {R"(hex_decode("0x"))", "error: hex_decode: invalid hex string"},
        {R"(hex_decode("+-"))", "error: hex_decode: invalid hex string"},
        {R"(hex_decode("1 "))", "error: hex_decode: invalid hex string"},
        {R"(url_encode("a b/é"))", R"("a%20b%2F%C3%A9")"},
        {R"(url_encode("AZaz09-._~+"))", R"("AZaz09-._~%2B")"},
        {R"(url_decode("a+b%2f"))", R"("a b/")"},
        {R"(url_decode("%-1") == "\xff")", "true"},
        {R"(url_decode("%4"))", "error: url_decode: invalid percent-encoded string"},
        {R"(url_decode("%zz"))", "error: url_decode: invalid percent-encoded string"},
        {R"(url_decode("100%"))", "error: url_decode: invalid percent-encoded string"},
        {R"(url_decode("%"))", "error: url_decode: invalid percent-encoded string"},
    };
    expect_cases(cases);

    // Bytes are base64 input but not hex input.
    velth_test::ScriptVm s;
    // The value is set as a global so that the expressions can name it. These two bytes give the
    // same "//4=" as the string "\xff\xfe" in the base64 table.
    s.vm->set_global("raw", make_bytes({0xFF, 0xFE}));
    EXPECT_EQ(sys2_test::outcome(s, "base64_encode(raw)"), R"("//4=")");
    EXPECT_EQ(sys2_test::outcome(s, "hex_encode(raw)"), "error: hex_encode() wants a string, got a bytes");
}

// Several rows sit on either side of a limit: F4 8F BF BF is the last code point and F4 90 80 80
// the one after it, and ED 9F BF is directly followed by the first surrogate, ED A0 80.
TEST(Encodings, StrictUtf8Table) {
    // The bytes are held as std::string, not as a char pointer, so that a row can contain a NUL.
    // The last row gives its length of 3 for the same reason; from the bare literal only "a" would
    // be taken.
    struct Row {
        std::string bytes;
        bool valid;
    } rows[] = {
        {"", true},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
        {"\xED\x9F\xBF", true},           // U+D7FF
        {"\xC0\x80", false},              // overlong NUL
        {"\xE0\x9F\xBF", false},          // overlong three-byte
        {"\xF0\x8F\xBF\xBF", false},      // overlong four-byte
        {"\xED\xA0\x80", false},          // surrogate
        {"\xF4\x90\x80\x80", false},      // past U+10FFFF
        {"\x80", false},                  // lone continuation
        {"\xF5\x80\x80\x80", false},      // lead byte never used
        {"\xE2\x82", false},              // cut short
        {"a\xE2\x82z", false},            // broken
        {std::string("a\0b", 3), true},
    };
    velth_test::ScriptVm s;
    // A row goes in twice, first as a string value and then as a bytes value, and both must get
    // the same answer.
    for (const Row& r : rows) {
        std::string err;
        Value v = call(s, "utf8_valid", {make_string(r.bytes)}, err);
        ASSERT_EQ(err, "") << hex_of(r.bytes);
        EXPECT_EQ(v.as_bool(), r.valid) << hex_of(r.bytes);
        v = call(s, "utf8_valid", {make_bytes(std::vector<uint8_t>(r.bytes.begin(), r.bytes.end()))}, err);
        EXPECT_EQ(v.as_bool(), r.valid) << "bytes " << hex_of(r.bytes);
    }
    std::string err;
    // With an argument of the wrong type the result is ignored and only the message left in err
    // counts.
    call(s, "utf8_valid", {make_int(5)}, err);
    EXPECT_EQ(err, "utf8_valid() wants a string or bytes, got a int");
}

// Short hex is filled with zeros on the right, not the left, so "abc" becomes abc000... and not
// ...000abc. Dashes pass in the usual 8-4-4-4-12 grouping but not in "ab-cd", and 33 digits are
// one too many. With two integers, each fills 64 bits in two's complement, so -1 becomes sixteen f
// digits. A float is refused even when it is whole, as 2.0 is.
TEST(Encodings, Id128Forms) {
    const Case cases[] = {
        {R"(id128("0x000000000000000100000000000000ff") == id128("000000000000000100000000000000ff"))", "true"},
        {R"(id128("abc"))", R"(id128("abc00000000000000000000000000000"))"},
        {R"(id128(""))", R"(id128("00000000000000000000000000000000"))"},
        {R"(id128("01234567-89ab-cdef-0123-456789ABCDEF"))", R"(id128("0123456789abcdef0123456789abcdef"))"},
        {R"(id128(1, 2))", R"(id128("00000000000000010000000000000002"))"},
        {R"(id128(-1, 0))", R"(id128("ffffffffffffffff0000000000000000"))"},
        {"let a = id128(\"ab12\")\nid128(a) == a", "true"},
        {R"(id128("ab-cd"))", "error: id128(): 'ab-cd' is not a valid hex identity"},
        {R"(id128("xyz"))", "error: id128(): 'xyz' is not a valid hex identity"},
        {R"(id128("0123456789abcdef0123456789abcdef0"))",
         "error: id128(): '0123456789abcdef0123456789abcdef0' is not a valid hex identity"},
        {R"(id128(1.5))", "error: id128() expects 0 args, 1 hex string, or (hi, lo) integers"},
        {R"(id128(1, 2.0))", "error: id128() expects 0 args, 1 hex string, or (hi, lo) integers"},
    };
    expect_cases(cases);
}

// Two separate machines each ask for an identity with no arguments. A counter kept per machine
// could give both the same low half; the second must be larger here.
TEST(Encodings, LocalIdentitiesCountUpFromOneProcessWideCounter) {
    velth_test::ScriptVm a, b;
    std::string err;
    Value first = call(a, "id128", {}, err);
    Value second = call(b, "id128", {}, err);
    EXPECT_EQ(id128_high(first.as_id128()), 0xbeefc00112345678ULL);
    EXPECT_EQ(id128_high(second.as_id128()), 0xbeefc00112345678ULL);
    EXPECT_GT(id128_low(first.as_id128()), 32768u);
    // The check asks for at least one more, not exactly one more, so other identities taken from
    // the counter in between would not break it.
    EXPECT_GE(id128_low(second.as_id128()), id128_low(first.as_id128()) + 1);
}

TEST(Encodings, AddressFamilyAndScope) {
    const Case cases[] = {
        {R"(ip_family("[fe80::1]:80"))", R"("ipv6")"},
        {R"(ip_family("example"))", R"("ipv4")"},
        {R"(ip_family(""))", R"("ipv4")"},
        {R"(ip_scope("127.0.0.1:8080"))", R"("loopback")"},
        {R"(ip_scope(" 10.1.2.3 , 8.8.8.8"))", R"("private")"},
        {R"(ip_scope("172.31.255.255"))", R"("private")"},
        {R"(ip_scope("172.32.0.1"))", R"("public")"},
        {R"(ip_scope("172.15.0.1"))", R"("public")"},
        {R"(ip_scope("192.168.4.4"))", R"("private")"},
        {R"(ip_scope("169.254.1.1"))", R"("link-local")"},
        {R"(ip_scope("100.127.0.1"))", R"("cgnat")"},
        {R"(ip_scope("100.128.0.1"))", R"("public")"},
        {R"(ip_scope("0.0.0.0"))", R"("unspecified")"},
        {R"(ip_scope("255.255.255.255"))", R"("public")"},
        {R"(ip_scope("1.2.3.+4"))", R"("public")"},
        {R"(ip_scope("1.2.3.-0"))", R"("public")"},
        {R"(ip_scope("1.2.3.-1"))", R"("unknown")"},
        {R"(ip_scope("256.1.1.1"))", R"("unknown")"},
        {R"(ip_scope("1.2.3.4x"))", R"("unknown")"},
        {R"(ip_scope("1.2.3"))", R"("unknown")"},
        {R"(ip_scope("[::1]:443"))", R"("loopback")"},
        {R"(ip_scope("fd00::1"))", R"("private")"},
        {R"(ip_scope("fc00::1"))", R"("private")"},
        {R"(ip_scope("fe80::1%eth0"))", R"("link-local")"},
        {R"(ip_scope("febf::1"))", R"("link-local")"},
        {R"(ip_scope("fec0::1"))", R"("public")"},
        {R"(ip_scope("::"))", R"("unspecified")"},
        {R"(ip_scope("0:0:0:0:0:0:0:0"))", R"("unspecified")"},
        {R"(ip_scope("::0"))", R"("unspecified")"},
        {R"(ip_scope("[::]:8080"))", R"("unspecified")"},
        {R"(ip_is_public("::"))", "false"},
        {R"(ip_is_public("[::]:8080"))", "false"},
        {R"(ip_is_public("::ffff:0.0.0.0"))", "false"},
        {R"(ip_scope("::1"))", R"("loopback")"},
        {R"(ip_scope("::2"))", R"("public")"},
        {R"(ip_is_public("2606:4700::1"))", "true"},
        {R"(ip_scope("FE80::1"))", R"("link-local")"},
        {R"(ip_scope("fe80::1%"))", R"("unknown")"},
        {R"(ip_scope(":::"))", R"("unknown")"},
        {R"(ip_is_public("::ffff:127.0.0.1"))", "false"},
        {R"(ip_is_public("8.8.8.8"))", "true"},
        {R"(ip_is_public(""))", "false"},
        {R"(ip_is_public("10.0.0.1"))", "false"},
        {R"(ip_scope(nil))", "error: ip_scope() wants a string, got a nil"},
        // A leading zero makes a number octal to the connect and URL readers
        // (0177.0.0.1 reaches 127.0.0.1, 010.0.0.1 reaches 8.0.0.1), so such a
        // text names no address here and is never public.
        {R"(ip_scope("0177.0.0.1"))", R"("unknown")"},
        {R"(ip_scope("010.0.0.1"))", R"("unknown")"},
        {R"(ip_scope("1.2.3.04"))", R"("unknown")"},
        {R"(ip_scope("00.0.0.0"))", R"("unknown")"},
        {R"(ip_scope("127.0.0.01"))", R"("unknown")"},
        {R"(ip_scope("1.2.3.+04"))", R"("unknown")"},
        {R"(ip_scope("1.2.3.-00"))", R"("unknown")"},
        {R"(ip_scope("0177.0.0.1:80"))", R"("unknown")"},
        {R"(ip_scope("[::ffff:0177.0.0.1]:80"))", R"("unknown")"},
        {R"(ip_scope("::ffff:010.0.0.1"))", R"("unknown")"},
        {R"(ip_is_public("0177.0.0.1"))", "false"},
        {R"(ip_is_public("010.0.0.1"))", "false"},
        {R"(ip_is_public("1.2.3.04"))", "false"},
        {R"(ip_is_public("00.0.0.0"))", "false"},
        {R"(ip_is_public("127.0.0.01"))", "false"},
        {R"(ip_is_public("::ffff:08.8.8.8"))", "false"},
        {R"(ip_scope("127.0.0.1"))", R"("loopback")"},
        {R"(ip_scope("10.0.0.1"))", R"("private")"},
        {R"(ip_scope("8.8.8.8"))", R"("public")"},
        {R"(ip_scope("1.2.3.0"))", R"("public")"},
        {R"(ip_scope("::ffff:8.8.8.8"))", R"("public")"},
        {R"(ip_is_public("127.0.0.1"))", "false"},
        {R"(ip_is_public("0.0.0.0"))", "false"},
    };
    expect_cases(cases);
    // Brackets mark where a host ends, so the port after them goes. Without brackets a single
    // colon starts a port, but several colons mean an IPv6 address, which is kept whole. Only the
    // part before the first comma is used, with spaces and tabs trimmed from it.
    EXPECT_EQ(ip_host_text("[::1]:8080"), "::1");
    EXPECT_EQ(ip_host_text("10.0.0.5:443"), "10.0.0.5");
    EXPECT_EQ(ip_host_text(" \t2001:db8::1\t, x"), "2001:db8::1");
}

TEST(EncodingsOracle, CodecsMatchPythonOnRandomBytes) {
    VELTH_REQUIRE_ORACLE(std::string(kPython) + " -c pass");
    std::mt19937_64 rng(20261221);
    std::vector<std::string> inputs;
    std::string feed;
    for (int i = 0; i < 400; ++i) {
        inputs.push_back(random_bytes(rng, 40));
        // Hex keeps an input on one line whatever bytes it holds. An empty input becomes an empty
        // line; python's split leaves one extra piece after the last newline, and [:-1] removes
        // just that piece, so empty inputs still count.
        feed += hex_of(inputs.back()) + "\n";
    }
    // safe='' makes quote escape the slash as well, which it would otherwise leave alone and which
    // url_encode writes as %2F. The bar can separate the fields because none of the three
    // encodings ever produces one. The program is placed between double quotes on the command
    // line, so its own strings use single quotes.
    const char* script =
        "import sys, base64, urllib.parse\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    b = bytes.fromhex(line)\n"
        "    print(base64.b64encode(b).decode(), b.hex(), urllib.parse.quote(b, safe=''), sep='|')\n";
    auto out = velth_test::run_oracle(std::string(kPython) + " -c \"" + script + "\"", feed);
    ASSERT_TRUE(out.has_value());
    auto lines = lines_of(*out);
    // This has to stop the test, not just record a failure, since the loop below reads lines[i]
    // for every input.
    ASSERT_EQ(lines.size(), inputs.size());
    velth_test::ScriptVm s;
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string err;
        const std::string& in = inputs[i];
        // The three results are joined in the order python prints them, so one comparison covers
        // all three encoders.
        std::string got = call(s, "base64_encode", {make_string(in)}, err).as_string() + "|" +
                          call(s, "hex_encode", {make_string(in)}, err).as_string() + "|" +
                          call(s, "url_encode", {make_string(in)}, err).as_string();
        EXPECT_EQ(got, lines[i]) << hex_of(in);
        // Each decoder takes python's text back to the bytes.
        size_t p1 = lines[i].find('|'), p2 = lines[i].find('|', p1 + 1);
        EXPECT_EQ(call(s, "base64_decode", {make_string(lines[i].substr(0, p1))}, err).as_string(), in);
        // The middle field lies between the two bars. Python writes hex in lower case, so raising
        // it makes the decoder read upper-case digits, which the encoder's own output would not
        // exercise.
        std::string upper = lines[i].substr(p1 + 1, p2 - p1 - 1);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(call(s, "hex_decode", {make_string(upper)}, err).as_string(), in);
        // The plus rule cannot disturb this round trip: quote writes a space as %20 and a plus as
        // %2B, so no bare plus reaches the decoder.
        EXPECT_EQ(call(s, "url_decode", {make_string(lines[i].substr(p2 + 1))}, err).as_string(), in);
    }
}

TEST(EncodingsOracle, UrlDecodeMatchesUnquotePlus) {
    VELTH_REQUIRE_ORACLE(std::string(kPython) + " -c pass");
    std::mt19937_64 rng(77);
    // The escapes here are all complete, so any joined text is valid input. Broken ones are left
    // to the table, because python passes them through unchanged where url_decode reports an
    // error. No piece holds a newline, so the texts can be sent as they are.
    static const char* pieces[] = {"a", "Z", "~", "+", "%41", "%e2%82%ac", "%2B", "%20", "-", ".", "%ff", "9"};
    std::vector<std::string> inputs;
    std::string feed;
    for (int i = 0; i < 300; ++i) {
        std::string s;
        // The first 12 bounds the number of pieces, 0 to 11. The second is the size of the pieces
        // array and must change with it.
        for (size_t k = rng() % 12; k > 0; --k) s += pieces[rng() % 12];
        inputs.push_back(s);
        feed += s + "\n";
    }
    // The plus signs are replaced before the escapes are decoded, so that "%2B+" gives 2b20, a
    // plus and a space. In the other order both would end up as spaces. The answer is printed as
    // hex because %ff and the like need not form valid text.
    const char* script =
        "import sys, urllib.parse\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    print(urllib.parse.unquote_to_bytes(line.replace('+', ' ')).hex())\n";
    auto out = velth_test::run_oracle(std::string(kPython) + " -c \"" + script + "\"", feed);
    ASSERT_TRUE(out.has_value());
    auto lines = lines_of(*out);
    ASSERT_EQ(lines.size(), inputs.size());
    velth_test::ScriptVm s;
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string err;
        EXPECT_EQ(hex_of(call(s, "url_decode", {make_string(inputs[i])}, err).as_string()), lines[i]) << inputs[i];
    }
}

TEST(EncodingsOracle, Utf8ValidityMatchesStrictDecoding) {
    VELTH_REQUIRE_ORACLE(std::string(kPython) + " -c pass");
    std::mt19937_64 rng(4242);
    // Mostly lead and continuation bytes near the edges, so the overlong,
    // surrogate and range rules are hit often.
    static const uint8_t interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                          0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0,
                                          0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    std::vector<std::string> inputs;
    std::string feed;
    for (int i = 0; i < 3000; ++i) {
        // One to six bytes leave room for sequences that are cut short as well as for a full
        // four-byte sequence with neighbours.
        std::string s(1 + rng() % 6, '\0');
        // sizeof gives the number of entries only because an entry is one byte wide.
        for (char& c : s) c = static_cast<char>(interesting[rng() % sizeof interesting]);
        inputs.push_back(s);
        feed += hex_of(s) + "\n";
    }
    // print(1) is reached only when the strict decode did not throw, so exactly one digit comes
    // out per input.
    const char* script =
        "import sys\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    try:\n"
        "        bytes.fromhex(line).decode('utf-8', 'strict'); print(1)\n"
        "    except UnicodeDecodeError:\n"
        "        print(0)\n";
    auto out = velth_test::run_oracle(std::string(kPython) + " -c \"" + script + "\"", feed);
    ASSERT_TRUE(out.has_value());
    auto lines = lines_of(*out);
    ASSERT_EQ(lines.size(), inputs.size());
    int valid = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        // The C++ function is called directly here; the builtin that scripts use is covered by the
        // table test.
        EXPECT_EQ(utf8_is_valid(inputs[i]) ? "1" : "0", lines[i]) << hex_of(inputs[i]);
        valid += lines[i] == "1";
    }
    EXPECT_GT(valid, 50);  // both answers are well represented
}

// python3's ipaddress reads each host text, and its classes map to the
// scope words. The IPv4 tests are the scope table's own ranges (python's
// is_private also holds ranges that table calls public); "::" in any
// spelling is unspecified, as 0.0.0.0 is.
TEST(EncodingsOracle, AddressScopesMatchPythonIpaddress) {
    VELTH_REQUIRE_ORACLE(std::string(kPython) + " -c pass");
    const std::vector<std::string> texts = {
        // The address, however it is written.
        "::ffff:127.0.0.1", "::FFFF:127.0.0.1", "::ffff:7f00:1", "::FFFF:7F00:0001", "::ffff:10.0.0.1",
        "[::ffff:10.0.0.1]:80", "0:0:0:0:0:ffff:192.168.1.1", "::ffff:169.254.9.9", "::ffff:100.64.0.1",
        "::ffff:0.0.0.0", "::ffff:0:0", "::ffff:8.8.8.8", "::ffff:172.16.0.1", "FE80::1", "fe80:0:0:0:0:0:0:1",
        "fe80:0000:0000:0000:0000:0000:0000:0001", "FEBF:ffff::1", "fec0::1", "FD00::1", "FC00::1", "fbff::1",
        "fe7f::1", "0:0:0:0:0:0:0:1", "0000:0000:0000:0000:0000:0000:0000:0001", "::0001", "[0::1]:443",
        "::1%lo", "0:0:0:0:0:0:0:0", "::0", "[::]:8080", "0000::0000", "::127.0.0.1", "2001:db8::1", "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8",
        // No address.
        "1::2::3", "12345::1", "::ffff:256.0.0.1", "::ffff:01.0.0.1", "::ffff:1.2.3", "fe80:::1",
        "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7::8", "gggg::1", "[fe80::1", "fe80::1%", "fe80::1%a%b", ":::", "fe80:zz",
        // The scope rules' own cases.
        "127.0.0.1:8080", " 10.1.2.3 , 8.8.8.8", "172.31.255.255", "172.32.0.1", "172.15.0.1", "192.168.4.4",
        "169.254.1.1", "100.127.0.1", "100.128.0.1", "0.0.0.0", "0.1.2.3", "255.255.255.255", "256.1.1.1",
        "1.2.3.4x", "1.2.3", "[::1]:443", "[::1]:8080", "fd00::1", "fc00::1", "fe80::1%eth0", "febf::1", "::",
        "8.8.8.8", "", "10.0.0.5:443", "[fe80::1]:80",
        // Leading zeros, which python refuses as this reader does.
        "0177.0.0.1", "010.0.0.1", "1.2.3.04", "00.0.0.0", "127.0.0.01", "::ffff:0177.0.0.1"};
    // The texts contain no newline, so they can be sent unencoded. The empty text becomes a blank
    // line, which python cannot parse as an address and so answers with "unknown".
    std::string feed;
    for (const std::string& t : texts) feed += t + "\n";
    // The host text is reduced as ip_host_text does, then read by python.
    const char* script =
        "import sys, ipaddress as ip\n"
        "def host(t):\n"
        "    t = t.split(',')[0].strip(' \\t')\n"
        "    if t.startswith('[') and ']' in t: return t[1:t.index(']')]\n"
        "    return t.split(':')[0] if t.count(':') == 1 else t\n"
        "def v4(a):\n"
        "    n = lambda c: a in ip.ip_network(c)\n"
        "    if a.is_loopback: return 'loopback'\n"
        "    if n('10.0.0.0/8') or n('172.16.0.0/12') or n('192.168.0.0/16'): return 'private'\n"
        "    if a.is_link_local: return 'link-local'\n"
        "    if n('100.64.0.0/10'): return 'cgnat'\n"
        "    return 'unspecified' if n('0.0.0.0/8') else 'public'\n"
        "def scope(t):\n"
        "    try: a = ip.ip_address(host(t))\n"
        "    except ValueError: return 'unknown'\n"
        "    if a.version == 4: return v4(a)\n"
        "    if a.ipv4_mapped: return v4(a.ipv4_mapped)\n"
        "    if a.is_unspecified: return 'unspecified'\n"
        "    if a.is_loopback: return 'loopback'\n"
        "    if a.is_link_local: return 'link-local'\n"
        "    return 'private' if a in ip.ip_network('fc00::/7') else 'public'\n"
        "for line in sys.stdin.read().split('\\n')[:-1]: print(scope(line))\n";
    auto out = velth_test::run_oracle(std::string(kPython) + " -c \"" + script + "\"", feed);
    ASSERT_TRUE(out.has_value());
    auto lines = lines_of(*out);
    ASSERT_EQ(lines.size(), texts.size());
    std::set<std::string> seen;
    for (size_t i = 0; i < texts.size(); ++i) {
        // The whole text is passed in, with its port, brackets or list, so the reduction to a host
        // is compared along with the scope.
        EXPECT_EQ(ip_scope_of(texts[i]), lines[i]) << "'" << texts[i] << "'";
        seen.insert(lines[i]);
    }
    // The seven are loopback, private, link-local, cgnat, unspecified, public and unknown.
    // Removing the last text for one of them from the list makes this fail.
    EXPECT_EQ(seen.size(), 7u);  // every scope word is among python's answers
}

TEST(EncodingsOracle, UuidsParseAsVersionFour) {
    VELTH_REQUIRE_ORACLE(std::string(kPython) + " -c pass");
    velth_test::ScriptVm s;
    std::string feed;
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string err;
        std::string u = call(s, "uuid_v4", {}, err).as_string();
        // The length is checked first, and stops the test, because fixed positions are read next.
        // After groups of 8 and 4 digits with their dashes, position 14 holds the version digit,
        // and position 19 starts the fourth group, where the variant's leading bits 10 allow only
        // 8, 9, a or b.
        ASSERT_EQ(u.size(), 36u);
        EXPECT_EQ(u[14], '4');
        EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
        seen.insert(u);
        feed += u + "\n";
    }
    EXPECT_EQ(seen.size(), 200u);
    // uuid.UUID also accepts upper case and text without dashes, so str(u) == line is what holds
    // the builtin to the lower-case dashed form.
    const char* script =
        "import sys, uuid\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    u = uuid.UUID(line)\n"
        "    print(int(u.version == 4 and u.variant == uuid.RFC_4122 and str(u) == line))\n";
    auto out = velth_test::run_oracle(std::string(kPython) + " -c \"" + script + "\"", feed);
    ASSERT_TRUE(out.has_value());
    for (const std::string& line : lines_of(*out)) EXPECT_EQ(line, "1");
}
