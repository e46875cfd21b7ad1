// The language client's pure parts: the server table, document URIs,
// column units, the frames cut from a server's output and the replies
// turned into editor records.
#include "editor/lsp_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hal/editor_paths.h"

using namespace ovex::userland;
using ovex::text::JsonTree;

namespace {

JsonTree json(const std::string& text) {
    auto r = JsonTree::parse(text);
    EXPECT_TRUE(r.ok) << text;
    return r.ok ? std::move(r).value() : JsonTree();
}

TEST(LspServers, TableAndOverrides) {
    EXPECT_EQ(server_command_for(lang::C), "clangd");
    EXPECT_EQ(server_command_for(lang::Cpp), "clangd");
    EXPECT_EQ(server_command_for(lang::TypeScript), "typescript-language-server");
    EXPECT_EQ(server_command_for(lang::Python), "pylsp");
    EXPECT_EQ(server_command_for(lang::Go), "gopls");
    EXPECT_EQ(server_command_for(lang::Rust), "rust-analyzer");
    EXPECT_EQ(server_command_for(lang::Markdown), "");
    EXPECT_EQ(server_kind_for(lang::Velth), LspServerKind::VelthServer);
    set_server_command(lang::Rust, "/opt/ra");
    EXPECT_EQ(server_command_for(lang::Rust), "/opt/ra");
    set_server_command(lang::Rust, "");
    EXPECT_EQ(server_command_override(lang::Rust), "");
    EXPECT_EQ(server_command_for(lang::Rust), "rust-analyzer");
    EXPECT_FALSE(server_available(""));
    EXPECT_FALSE(server_available("no-such-server-program-here"));
    // A language without a server is never started.
    EXPECT_EQ(lsp_registry().get_or_start(lang::Markdown, ""), nullptr);
}

TEST(LspUris, PathsAndUrisRoundTrip) {
    const struct {
        const char* path;
        const char* uri;
    } cases[] = {
        {"C:\\src\\a b.c", "file:///C:/src/a%20b.c"},
        {"//server/share/a.c", "file://server/share/a.c"},
        {"c:/x#1/100%.c", "file:///c:/x%231/100%25.c"},
        {"C:/caf\xC3\xA9/k.c", "file:///C:/caf%C3%A9/k.c"},
        {"file:///kept as is", "file:///kept as is"},
    };
    for (const auto& c : cases) EXPECT_EQ(path_to_uri(c.path), c.uri) << c.path;
    if (!ovex::hal::paths_have_drive_letters()) {
        EXPECT_EQ(path_to_uri("/tmp/a b/x~y_z-1.c"), "file:///tmp/a%20b/x~y_z-1.c");
        EXPECT_EQ(path_to_uri("/a:b"), "file:///a%3Ab");
        EXPECT_EQ(path_to_uri("rel.c"), "file://" + ovex::hal::full_path(".") + "/rel.c");
        EXPECT_EQ(uri_to_path(path_to_uri("/t/#%\xE2\x82\xAC ?&.c")), "/t/#%\xE2\x82\xAC ?&.c");
    }
    const struct {
        const char* uri;
        const char* path;
    } back[] = {
        {"file:///c:/src/a%20b.c", "C:/src/a b.c"},
        {"file:///c%3A/src/a.c", "C:/src/a.c"},
        {"file://server/share/x", "//server/share/x"},
        {"file:///tmp/100%zz%4", "/tmp/100%zz%4"},
        {"file:///a+b", "/a+b"},
        {"file://", ""},
        {"untitled:Untitled-1", "untitled:Untitled-1"},
    };
    for (const auto& c : back) EXPECT_EQ(uri_to_path(c.uri), c.path) << c.uri;
}

TEST(LspColumns, ByteColumnsAndUtf16Units) {
    // "é" is two bytes and one unit, the emoji four bytes and two units.
    const std::string line =
        "a\xC3\xA9"
        "b\xF0\x9F\x98\x80"
        "c";
    const struct {
        int bytes, units;
    } cases[] = {{0, 0}, {1, 1}, {3, 2}, {4, 3}, {8, 5}, {9, 6}, {11, 8}};
    for (const auto& c : cases) {
        EXPECT_EQ(utf16_column(line, c.bytes), c.units) << c.bytes;
        EXPECT_EQ(byte_column(line, c.units), c.bytes) << c.units;
    }
    EXPECT_EQ(to_byte_column({line}, 3, 4), 4);  // a line the buffer lacks
}

TEST(LspFrames, CutFromArbitraryReads) {
    const std::string a = "{\"id\":1}", b = "{\"jsonrpc\":\"2.0\",\"x\":\"\\r\\n\\r\\n\"}";
    const auto frame = [](const std::string& body, const std::string& extra = "") {
        return "Content-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
    };
    const std::string stream =
        frame(a) + "X-Junk: 1\r\n\r\n" + "short\r\n\r\n" +
        frame(b, "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\n") + frame(a);
    // Every split of the stream into two reads gives the same three bodies.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        FrameReader r;
        std::vector<std::string> out;
        r.feed(stream.data(), cut, out);
        r.feed(stream.data() + cut, stream.size() - cut, out);
        ASSERT_EQ(out, (std::vector<std::string>{a, b, a})) << cut;
    }
    // Byte by byte, too.
    FrameReader r;
    std::vector<std::string> out;
    for (char c : stream) r.feed(&c, 1, out);
    EXPECT_EQ(out.size(), 3u);
}

TEST(LspFrames, OversizedOrMalformedLengthsAreDropped) {
    FrameReader r;
    std::vector<std::string> out;
    const std::string huge = "Content-Length: 67108865\r\n\r\n";
    r.feed(huge.data(), huge.size(), out);
    const std::string body(1 << 20, 'x');
    for (int i = 0; i < 64; ++i)
        r.feed(body.data(), body.size(), out);  // the dropped body, as it comes
    const std::string rest =
        "y"
        "Content-Length: 2\r\n\r\n{}"
        "Content-Length: 99999999999999999999\r\n\r\n"
        "Content-Length: nope\r\n\r\n"
        "Content-Length: 3\r\n\r\n[1]";
    r.feed(rest.data(), rest.size(), out);
    // The last byte of the dropped body was the "y"; the huge announcement
    // is dropped with the body nothing can hold anyway.
    ASSERT_GE(out.size(), 1u);
    EXPECT_EQ(out.front(), "{}");
    EXPECT_EQ(out.back(), "[1]");

    // Endless bytes with no header end are let go, and a frame after them
    // is still found, its terminator split across the cut.
    out.clear();
    const std::string noise(200000, 'n');
    r.feed(noise.data(), noise.size(), out);
    const std::string next = "\r\nContent-Length: 2\r\n\r\n[]";
    r.feed(next.data(), next.size(), out);
    EXPECT_EQ(out, std::vector<std::string>{"[]"});
}

TEST(LspReplies, CompletionItems) {
    const std::string items = R"([{"label":"printf","kind":3,"detail":"int","insertText":"printf(",
        "documentation":{"kind":"markdown","value":"prints"}},{"label":"only"},{"label":"k","kind":"x1"},
        {"label":"d","documentation":"plain"}])";
    const auto bare = completion_items(json(items));
    const auto list = completion_items(json("{\"isIncomplete\":true,\"items\":" + items + "}"));
    ASSERT_EQ(bare.size(), 4u);
    ASSERT_EQ(list.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(bare[i].insert_text, list[i].insert_text);
    EXPECT_EQ(bare[0].label, "printf");
    EXPECT_EQ(bare[0].insert_text, "printf(");
    EXPECT_EQ(bare[0].kind, 3);
    EXPECT_EQ(bare[0].detail, "int");
    EXPECT_EQ(bare[0].documentation, "prints");
    EXPECT_EQ(bare[1].kind, 1);
    EXPECT_EQ(bare[1].insert_text, "only");
    EXPECT_EQ(bare[1].detail, "");
    EXPECT_EQ(bare[2].kind, 0);
    EXPECT_EQ(bare[3].documentation, "plain");
    EXPECT_TRUE(completion_items(json("{\"other\":[]}")).empty());
    EXPECT_TRUE(completion_items(json("null")).empty());
}

TEST(LspReplies, LocationsHoverAndDiagnostics) {
    const std::string loc =
        R"({"uri":"file:///w/a%20b.c","range":{"start":{"line":4,"character":2},"end":{"line":4,"character":9}}})";
    const auto one = reply_locations(json(loc), true);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].uri, "file:///w/a%20b.c");
    EXPECT_EQ(one[0].path, "/w/a b.c");
    EXPECT_EQ(one[0].start_line, 4);
    EXPECT_EQ(one[0].start_character, 2);
    EXPECT_EQ(one[0].end_character, 9);
    EXPECT_TRUE(reply_locations(json(loc), false).empty());  // references want an array
    EXPECT_EQ(reply_locations(json("[" + loc + "," + loc + "]"), false).size(), 2u);
    const auto link =
        reply_locations(json(R"([{"targetUri":"file:///x","targetRange":{}}])"), true);
    ASSERT_EQ(link.size(), 1u);
    EXPECT_EQ(link[0].path, "");

    EXPECT_EQ(
        hover_info(json(R"({"contents":["plain",{"language":"c","value":"int x"},""]})")).contents,
        "plain\nint x");
    EXPECT_EQ(hover_info(json(R"({"contents":{"kind":"markdown","value":"**x**"}})")).contents,
              "**x**");
    EXPECT_EQ(hover_info(json(R"({"contents":"s"})")).contents, "s");
    EXPECT_EQ(hover_info(json("null")).contents, "");

    const auto d = diagnostics_of(json(R"({"uri":"file:///a","diagnostics":[{"message":"m",
        "range":{"start":{"line":1,"character":2},"end":{"line":3,"character":4}}},
        {"message":"w","severity":2,"source":"clang"}]})"));
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].severity, 1);
    EXPECT_EQ(d[0].source, "lsp");
    EXPECT_EQ(d[0].end_line, 3);
    EXPECT_EQ(d[0].end_character, 4);
    EXPECT_EQ(d[1].severity, 2);
    EXPECT_EQ(d[1].source, "clang");
    EXPECT_TRUE(diagnostics_of(json(R"({"uri":"file:///a"})")).empty());
}

}  // namespace

namespace {

// A server names files by absolute path; editors holding the file under a
// relative path, or another file, are matched as such.
TEST(LspDiagnostics, ReachEveryEditorOfTheReportedFile) {
    auto rel = make_code_editor({});
    rel->path = "dir/rel.c";
    rel->lines = {"\xF0\x9F\x98\x80x"};
    auto other = make_code_editor({});
    other->path = "dir/other.c";
    LspDiagnostic d;
    d.start_character = 2;  // after the emoji, in UTF-16 units
    d.end_character = 3;
    // As a server names it: its URI made back into a path.
    const std::string reported = uri_to_path(path_to_uri(ovex::hal::full_path(".") + "/dir/rel.c"));
    deliver_diagnostics(reported, {d});
    ASSERT_EQ(rel->diagnostics.size(), 1u);
    EXPECT_EQ(rel->diagnostics[0].start_character, 4);
    EXPECT_EQ(rel->diagnostics[0].end_character, 5);
    EXPECT_TRUE(other->diagnostics.empty());
    deliver_diagnostics(reported, {});
    EXPECT_TRUE(rel->diagnostics.empty());
    if (ovex::hal::paths_have_drive_letters()) {
        // A Windows path as the file system gives it still matches.
        auto win = make_code_editor({});
        win->path = "c:\\w\\x.c";
        deliver_diagnostics("C:/w/x.c", {d});
        EXPECT_EQ(win->diagnostics.size(), 1u);
    }
}

TEST(LspText, JoinedLinesAndTheirHash) {
    EXPECT_EQ(join_lines({"a", "", "b"}), "a\n\nb\n");
    EXPECT_EQ(join_lines({}), "");
    EXPECT_EQ(lsp_text_hash(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(lsp_text_hash("a"), 0xaf63dc4c8601ec8cULL);  // 64-bit FNV-1a of "a"
}

}  // namespace
