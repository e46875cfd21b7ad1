// The formatter's layout rules and its proof, and the language server's
// framing, diagnostics and declaration scanner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/devtools.h"
#include "core/compiler/compile.h"

using namespace velth_cli;
namespace velth = ovex::userland::velth;

// Each case feeds one small text to format_source and compares the whole result. A level is two
// blanks. A line that opens several brackets adds a single level, so the content after "call(a, {"
// moves in by 2 and not by 4, and "})" takes that one level back.
TEST(FormatSource, LayoutRules) {
    // The cases pin where rules meet. A trailing operator indents the next line, a blank line in
    // between keeps that pending, and a comment line uses it up. "and" counts as an operator as a
    // whole word, so "band" does not continue. Brackets, hashes and slashes inside quotes or
    // comments have no effect on the layout.
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"brace block", "fn f() {\n        y\n    }\n", "fn f() {\n  y\n}\n"},
        {"two brackets on one line are one level",
         "call(a, {\nk: 1\n})\nnext\n", "call(a, {\n  k: 1\n})\nnext\n"},
        {"operator continues the next line", "let x = 1 +\n2\n", "let x = 1 +\n  2\n"},
        {"comment line clears the continuation", "let x = 1 +\n# note\n2\n", "let x = 1 +\n  # note\n2\n"},
        {"blank line keeps the continuation", "let x = 1 +\n\n2\n", "let x = 1 +\n\n  2\n"},
        {"band is no operator", "let band\nx\n", "let band\nx\n"},
        {"separate and is", "let v = a and\nb\n", "let v = a and\n  b\n"},
        {"quoted hash and brace", "let s = \"#{\\\"\"\nx\n", "let s = \"#{\\\"\"\nx\n"},
        {"hash after code is a comment", "let s = 1 # {\nx\n", "let s = 1 # {\nx\n"},
        {"slash comment ending in an operator", "// usage:\nx\n// a {\ny\n", "// usage:\nx\n// a {\ny\n"},
        {"slash comment after code", "let n = 1 // n +\nx\n", "let n = 1 // n +\nx\n"},
        {"slashes in a string are no comment", "let u = \"a//b\" +\n1\n", "let u = \"a//b\" +\n  1\n"},
        {"blank lines limited", "\n\na\n\n\n\n\nb\n\n\n", "a\n\n\nb\n"},
        {"crlf line ends", "a {\r\nb\r\n}\r\n", "a {\n  b\n}\n"},
        {"unbalanced closer at level 0", "}\nx\n", "}\nx\n"},
        {"closer with continuation and empty stack", "x +\n)\n", "x +\n  )\n"},
        {"last line without line feed", "a\n  b", "a\nb\n"},
        {"only blank", "\n  \n\t\n", ""},
        {"trailing blanks removed", "a  \t\n", "a\n"},
        {"leading closers in a row", "f([\n1\n])\n", "f([\n  1\n])\n"},
        {"byte-order mark kept at the front", "\xEF\xBB\xBF\n  fn f() {\n1\n}\n", "\xEF\xBB\xBF" "fn f() {\n  1\n}\n"},
        {"byte-order mark of a laid-out file", "\xEF\xBB\xBF" "a\n", "\xEF\xBB\xBF" "a\n"},
    };
    // The case name is printed on failure, since all the cases share this one line.
    for (const auto& c : cases) EXPECT_EQ(format_source(c.in), c.out) << c.name;
}

// The second source has other indentation, an extra blank line and a return expression broken
// after its "+", yet it must compare equal to the first. The third changes one number and the
// fourth one function name, and each must compare unequal.
TEST(FormatSource, SameFunctionIgnoresPositionsOnly) {
    auto a = velth::compile("fn f(x) {\nreturn x + 1\n}\nprint(f(2))\n", "a.vl", false);
    auto b = velth::compile("fn f(x) {\n    return x +\n1\n}\n\nprint(f(2))\n", "a.vl", false);
    auto c = velth::compile("fn f(x) {\nreturn x + 2\n}\nprint(f(2))\n", "a.vl", false);
    auto d = velth::compile("fn g(x) {\nreturn x + 1\n}\nprint(g(2))\n", "a.vl", false);
    // A null function compares as different, so without this stop a source that failed to compile
    // could satisfy the EXPECT_FALSE lines for the wrong reason.
    ASSERT_TRUE(a.fn && b.fn && c.fn && d.fn);
    EXPECT_TRUE(same_function(a.fn.get(), b.fn.get()));
    EXPECT_FALSE(same_function(a.fn.get(), c.fn.get()));  // a constant inside a nested function
    EXPECT_FALSE(same_function(a.fn.get(), d.fn.get()));
    EXPECT_FALSE(same_function(a.fn.get(), nullptr));
}

namespace {

// Reads messages out of a byte string as the server reads its input.
std::vector<std::string> read_messages(const std::string& bytes, bool& ended_ok) {
    // The bytes go through a real FILE, which the library deletes when it is closed. The rewind is
    // required as well as useful: C allows reading after writing on one stream only with a
    // repositioning or a flush in between.
    std::FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    std::vector<std::string> out;
    std::string body;
    while (lsp_read_message(f, body)) out.push_back(body);
    // The end-of-file flag belongs to the stream, so it has to be taken before the stream is
    // closed.
    ended_ok = std::feof(f) != 0;
    std::fclose(f);
    return out;
}

}  // namespace

// The expected lists hold just the bodies read before the first refusal. With two lengths the last
// one counts: 2 reads "{}", while 9 would leave the body cut short. A blank first line ends the
// headers before any length was seen, so nothing is read. In "two messages" the second header
// starts right after a body of one byte, which shows that a body is taken by count and not by
// line.
TEST(LspFraming, ReadMessage) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> bodies;
    } cases[] = {
        {"crlf", "Content-Length: 2\r\n\r\n{}", {"{}"}},
        {"lf only and other headers", "X: y\nContent-Length: 3\n\n[1]", {"[1]"}},
        {"spaces before the length", "Content-Length:      2\r\n\r\n{}", {"{}"}},
        {"second length counts", "Content-Length: 9\r\nContent-Length: 2\r\n\r\n{}", {"{}"}},
        {"two messages", "Content-Length: 1\r\n\r\n1Content-Length: 1\r\n\r\n2", {"1", "2"}},
        {"lower case header is not recognised", "content-length: 2\r\n\r\n{}", {}},
        {"empty first line", "\r\nContent-Length: 2\r\n\r\n{}", {}},
        {"cut body", "Content-Length: 10\r\n\r\nabcd", {}},
        {"too large", "Content-Length: 99999999999\r\n\r\n{}", {}},
        {"end inside a header", "Content-Len", {}},
    };
    for (const auto& c : cases) {
        bool eof = false;
        EXPECT_EQ(read_messages(c.input, eof), c.bodies) << c.name;
    }
}

// A header line that never ends is refused once it passes the bound, with
// no more than the bound read; one of the bound's length is still a header.
TEST(LspFraming, HeaderLinesAreBounded) {
    const std::string message = "Content-Length: 2\r\n\r\n{}";
    const std::size_t limit = kLspMaxHeaderLine;
    // The bound counts the carriage return but not the line feed. "X: " is 3 bytes, so 3 + (8192 -
    // 4) + 1 gives exactly 8192 and passes, and one more letter gives 8193. The long
    // Content-Length line would have the value 2 if its zeros were parsed, so it is refused for
    // its length and not for its number.
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> bodies;
    } cases[] = {
        {"a line at the bound", "X: " + std::string(limit - 4, 'a') + "\r\n" + message, {"{}"}},
        {"a line past the bound", "X: " + std::string(limit - 3, 'a') + "\r\n" + message, {}},
        {"a long Content-Length line", "Content-Length: " + std::string(limit, '0') + "2\r\n\r\n{}", {}},
    };
    for (const auto& c : cases) {
        bool eof = false;
        EXPECT_EQ(read_messages(c.input, eof), c.bodies) << c.name;
    }
    std::FILE* f = std::tmpfile();
    // 16 MiB without a line feed, so a reader that looked for the end of the line would go through
    // all of it.
    const std::string endless(16 * 1024 * 1024, 'a');
    std::fwrite(endless.data(), 1, endless.size(), f);
    std::rewind(f);
    std::string body;
    EXPECT_FALSE(lsp_read_message(f, body));
    // One byte past the bound may be consumed, since that is the byte that shows the line is too
    // long.
    EXPECT_LE(std::ftell(f), static_cast<long>(limit + 1));
    std::fclose(f);
}

TEST(LspDiagnostics, RangesFollowTheCompiler) {
    // Whatever the compiler reports, each error maps to a zero-based one-character
    // range at its column, or to the whole line when it has no column.
    const std::string text = "let a = 1\nlet b = (2 +\n";
    // The compiler is run on the same text and its own error list serves as the expectation, so
    // the test does not depend on the wording or the number of errors.
    auto compiled = velth::compile(text, "u", false);
    ASSERT_FALSE(compiled.errors.empty());
    ovex::hal::JsonValue params = lsp_diagnostics("u", text);
    EXPECT_EQ(params.members[0].first, "uri");
    const auto& list = params.get("diagnostics").elements;
    // The sizes must match before the loop uses one index for both lists.
    ASSERT_EQ(list.size(), compiled.errors.size());
    for (size_t i = 0; i < list.size(); i++) {
        const auto& e = compiled.errors[i];
        const auto& r = list[i].get("range");
        int64_t l = e.line <= 0 ? 0 : e.line - 1;
        EXPECT_EQ(r.get("start").get("line").as_int(), l);
        EXPECT_EQ(r.get("start").get("character").as_int(), e.column > 0 ? e.column - 1 : 0);
        EXPECT_EQ(r.get("end").get("character").as_int(), e.column > 0 ? e.column : 100000);
        EXPECT_EQ(list[i].get("message").as_string(), e.message);
    }
    // A clean text still gives an empty array, because in the protocol publishing an empty list is
    // what clears the marks an editor already shows.
    EXPECT_EQ(lsp_diagnostics("u", "let a = 1\n").get("diagnostics").write(), "[]");
}

// A declaration counts at brace depth 0, indented or not, and lines are numbered from zero. Braces
// in strings and comments must leave the depth alone: if the "{" in the first let were counted,
// the second let would look nested and be missed. "fnord" merely starts like a keyword, "fn(x)"
// has no name, and "let  x" with two blanks is not taken as a declaration.
TEST(LspSymbols, DeclarationScanner) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> found;  // name:f|v:line
    } cases[] = {
        {"nested let is skipped", "fn area(w, h) {\n  let inner = 1\n}\nlet total = 3\n", {"area:f:0", "total:v:3"}},
        {"not declarations", "fnord = 2\nlet  x = 1\nfn(x)\n", {}},
        {"quoted brace keeps depth", "let a = \"{\"\nlet b = 2\n", {"a:v:0", "b:v:1"}},
        {"brace after comment", "let a = 1 # {\nlet b = 2\n", {"a:v:0", "b:v:1"}},
        {"indented top level and crlf", "\r\n  fn go_2() {}\r\n", {"go_2:f:1"}},
        {"escaped quote", "let s = 'a\\'{'\nlet t = 1\n", {"s:v:0", "t:v:1"}},
    };
    for (const auto& c : cases) {
        // Each symbol is flattened to text such as "area:f:0", so one comparison covers name,
        // kind, line and order.
        std::vector<std::string> got;
        for (const auto& s : lsp_document_symbols(c.text))
            got.push_back(s.name + (s.is_function ? ":f:" : ":v:") + std::to_string(s.line));
        EXPECT_EQ(got, c.found) << c.name;
    }
}

TEST(FormatSource, IdempotentOnGeneratedText) {
    // Lines built from the pieces the layout rules react to, in a fixed
    // pseudo-random order: formatting twice must change nothing more.
    static const char* const pieces[] = {"{", "}", "(", ")", "[", "]", "x +", "y", "# c {", "'s{'", "\"q\\\"(\"",
                                         "", "  ", "\t", "\r", "and", "band", "z or", ":", "f(a, {", "})", "  }"};
    // The seed is fixed, so a failing round comes back on the next run. The multiplication wraps
    // modulo 2 to the 64th, which is defined for unsigned integers.
    uint64_t state = 12345;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The upper 31 bits are used because the low bits of such a generator repeat after very
        // short periods.
        return static_cast<size_t>(state >> 33);
    };
    for (int round = 0; round < 400; round++) {
        std::string text;
        size_t lines = next() % 12;
        for (size_t l = 0; l < lines; l++) {
            size_t parts = next() % 4;
            for (size_t p = 0; p < parts; p++) text += pieces[next() % (sizeof(pieces) / sizeof(pieces[0]))];
            // About one line in five gets no line feed, so pieces of neighbouring lines run
            // together and the text may also end without one.
            if (next() % 5) text += '\n';
        }
        std::string once = format_source(text);
        // The assertion stops at the first failing text and prints it, rather than repeating one
        // cause over 400 rounds.
        ASSERT_EQ(format_source(once), once) << "input: " << text;
        ASSERT_TRUE(once.empty() || once.back() == '\n');
        // The result is not looked at: the scanner merely has to return on unbalanced brackets and
        // open quotes.
        lsp_document_symbols(text);
    }
}

namespace {

// Bytes given out as they come, then silence (0, as a stdin that stays
// open) or the end (-1).
struct ScriptedInput final : LspInput {
    std::string bytes;
    bool stays_open = false;
    std::size_t at = 0;
    // The last parameter is ignored and nothing here waits, so the cases whose message speaks of
    // 30 s finish at once.
    int read(char* out, std::size_t n, int) override {
        // This comes before the copy because a count of 0 means silence to the reader, so a real
        // end has to be told apart from it here.
        if (at == bytes.size()) return stays_open ? 0 : -1;
        const std::size_t take = std::min(n, bytes.size() - at);
        std::memcpy(out, bytes.data() + at, take);
        at += take;
        return static_cast<int>(take);
    }
};

}  // namespace

// A message the server gives up on says why; a clean end between messages
// says nothing.
TEST(LspFraming, EveryRefusalSaysWhy) {
    // Two cases share the same cut body, 5 bytes of 100, and differ just in whether the input
    // stays open. That alone must change the reason from an ended input to a stopped one.
    const struct Case {
        const char* name;
        std::string input;
        bool stays_open;
        const char* why;
    } cases[] = {
        {"the end between messages", "Content-Length: 2\r\n\r\n{}", false, ""},
        {"a length past the bound", "Content-Length: 99999999999\r\n\r\n", false,
         "a message whose Content-Length (99999999999 bytes) is over the 67108864 bytes this server reads"},
        {"a body that ends", "Content-Length: 100\r\n\r\n{\"a\":", false,
         "the input ended inside a message: 5 of its 100 bytes came"},
        {"a body that stops, the input still open", "Content-Length: 100\r\n\r\n{\"a\":", true,
         "a message's body stopped: 5 of its 100 bytes came, then nothing for 30 s"},
        {"headers that stop", "Content-Length: 100\r\n", true, "a message's headers stopped: nothing came for 30 s"},
        {"headers that end", "Content-Length: 100\r\n", false, "the input ended inside a message's headers"},
        {"no length", "X-Other: 1\r\n\r\n{}", false, "a message without a Content-Length header"},
        {"a header line past the bound", "X: " + std::string(kLspMaxHeaderLine, 'a'), false,
         "a header line longer than 8192 bytes"},
    };
    for (const Case& c : cases) {
        ScriptedInput in;
        in.bytes = c.input;
        in.stays_open = c.stays_open;
        std::string body, why;
        // The loop runs until the first read that fails, and that call's reason is compared. In
        // the first case one message is read, then the clean end must leave the reason empty.
        while (lsp_read_message(in, body, &why)) {}
        EXPECT_EQ(why, c.why) << c.name;
    }
}
