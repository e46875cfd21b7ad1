// Multipart form bodies: the parser's rules and messages on small bodies,
// then bodies made by curl -F read back field for field and byte for byte.
#include <gtest/gtest.h>

#include <fstream>

#include "http_peer.h"
#include "net/multipart.h"
#include "support/run_process.h"
#include "oracle.h"

using namespace ovex::net;
using namespace ovex::userland::velth;
using velth_test::HttpPeer;

namespace {

// Puts both maps in one string, fields first, so a single comparison covers the whole form; an
// empty form reads "{} {}".
std::string form_text(const MultipartForm& f) {
    return make_map_value(f.fields).to_text() + " " + make_map_value(f.files).to_text();
}

std::string crlf(std::string text) {  // "|" marks a line end in the tables
    std::string out;
    // "a||1|" becomes "a\r\n\r\n1\r\n"; the doubled mark makes the empty line that ends the
    // headers of a part.
    for (char c : text) out += c == '|' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// A repeated plain name keeps its last value, while tags[] gathers its values in a list under
// tags; a bare [] is an ordinary name. A delimiter counts only at the start of a line and, apart
// from the closing "--", with nothing but blanks after it, so "x--b y" and "--bz" remain content.
// A part with a filename, even an empty one, goes to files, where upload.bin and text/plain fill
// in what is missing.
TEST(Multipart, Parses) {
    const struct {
        const char* what;
        std::string body;
        std::string boundary;
        std::string want;
    } cases[] = {
        {"one field", crlf("--b|Content-Disposition: form-data; name=a||1|--b--|"), "b", "{a: \"1\"} {}"},
        {"quoted name, bare LF", "--b\nContent-Disposition: form-data; name=\"a\"\n\n1\n--b--\n", "b",
         "{a: \"1\"} {}"},
        {"only the closing delimiter", "--b--", "b", "{} {}"},
        {"list and replaced names",
         crlf("--b|Content-Disposition: form-data; name=tags[]||x|--b|Content-Disposition: form-data; name=tags[]||y|"
              "--b|content-disposition: FORM-DATA; name=t||1|--b|Content-Disposition: form-data; name=t||2|"
              "--b|Content-Disposition: form-data; name=[]||z|--b--"),
         "b", "{tags: [\"x\", \"y\"], t: \"2\", []: \"z\"} {}"},
        {"escaped quote in a name", crlf("--b|Content-Disposition: form-data; name=\"a\\\"b\"; x=1||v|--b--"), "b",
         "{a\"b: \"v\"} {}"},
        {"delimiter text inside content", crlf("--b|Content-Disposition: form-data; name=a||x--b y|--bz|--b--"), "b",
         "{a: \"x--b y\r\\n--bz\"} {}"},
        {"closing delimiter with blanks, then an epilogue",
         crlf("--b \t|Content-Disposition: form-data; name=a||1|--b-- \t|trailing words"), "b", "{a: \"1\"} {}"},
        {"files", crlf("--b|Content-Disposition: form-data; name=f; filename=\"C:\\dir\\a.txt\"|"
                       "Content-Type: image/png||PNG|--b|Content-Disposition: form-data; name=g; filename=\"\"||"
                       "|--b--"),
         "b",
         "{} {f: {name: \"f\", filename: \"a.txt\", type: \"image/png\", size: 3, data: <bytes 3: 50 4e 47>}, g: {name: \"g\", "
         "filename: \"upload.bin\", type: \"text/plain\", size: 0, data: <bytes 0:>}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MultipartForm f = parse_multipart(c.body, c.boundary);
        EXPECT_EQ(f.error, "");
        // to_text() writes a line feed as a backslash and n but leaves a carriage return raw,
        // hence the mixed "\r\\n" in one of the wanted texts.
        EXPECT_EQ(form_text(f), c.want);
    }
}

TEST(Multipart, Messages) {
    const std::string part = crlf("Content-Disposition: form-data; name=a||1|");
    std::string hundred = "--b\r\n";
    // A part ends with its own line end, so the delimiter added after it opens a new line. The
    // last part gets the closing form instead.
    for (int i = 0; i < 100; i++) hundred += part + (i == 99 ? "--b--" : "--b\r\n");
    std::string hundred_one = "--b\r\n";
    for (int i = 0; i < 101; i++) hundred_one += part + (i == 100 ? "--b--" : "--b\r\n");
    // An unended header block is reported by its length: 4097 bytes are too large, a short one is
    // truncated. "--b" at the very end closes nothing, as the final "--" is missing. In "X:
    // y\n\r\n" the mixed line ends do not end the block, so the empty line is taken for a header
    // without a colon.
    const struct {
        const char* what;
        std::string body;
        std::string boundary;
        const char* message;
    } cases[] = {
        {"no boundary", "--b--", "", "missing multipart boundary"},
        {"long boundary", "--b--", std::string(129, 'b'), "multipart boundary too long (max 128)"},
        {"control byte in the boundary", "--b--", "b\x7f", "invalid multipart boundary"},
        {"empty body", "", "b", "empty multipart body"},
        {"preamble", "hello\r\n--b--", "b", "multipart boundary not found at start of body"},
        {"delimiter not ending its line", "--bx\r\n", "b", "multipart boundary not found at start of body"},
        {"headers never end, long", "--b\r\n" + std::string(4097, 'h'), "b",
         "multipart part headers too large (max 4096)"},
        {"headers never end, short", "--b\r\nContent-Disposition: form-data; name=a\r\n", "b",
         "truncated multipart part: headers not terminated"},
        {"header block over 4096", "--b\r\nX: " + std::string(4100, 'h') + "\r\n\r\n1\r\n--b--", "b",
         "multipart part headers too large (max 4096)"},
        {"no closing delimiter", crlf("--b|Content-Disposition: form-data; name=a||1|"), "b",
         "truncated multipart part: closing boundary not found"},
        {"last delimiter at the end", crlf("--b|Content-Disposition: form-data; name=a||1|--b"), "b",
         "truncated multipart part: closing boundary not found"},
        {"header without a colon", crlf("--b|Content-Disposition form-data||1|--b--"), "b",
         "malformed multipart part header"},
        {"header name of blanks", crlf("--b| \t: x||1|--b--"), "b", "malformed multipart part header"},
        {"empty line in the block", "--b\r\nX: y\n\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--b--", "b",
         "malformed multipart part header"},
        {"empty block", crlf("--b|||1|--b--"), "b", "multipart part missing Content-Disposition"},
        {"no disposition", crlf("--b|Content-Type: text/plain||1|--b--"), "b",
         "multipart part missing Content-Disposition"},
        {"attachment", crlf("--b|Content-Disposition: attachment; name=a||1|--b--"), "b",
         "multipart part Content-Disposition is not form-data"},
        {"no name", crlf("--b|Content-Disposition: form-data; filename=x||1|--b--"), "b",
         "multipart part missing name"},
        {"empty name", crlf("--b|Content-Disposition: form-data; name=\"\"||1|--b--"), "b",
         "multipart part missing name"},
        {"101 parts", hundred_one, "b", "too many multipart parts (max 100)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MultipartForm f = parse_multipart(c.body, c.boundary);
        EXPECT_EQ(f.error, c.message);
        EXPECT_EQ(form_text(f), "{} {}");  // nothing parsed before the failure survives
    }
    // Exactly 100 parts still pass; the 101 in the table are the first count to fail.
    EXPECT_EQ(parse_multipart(hundred, "b").error, "");
}

TEST(Multipart, BoundaryAndParameters) {
    EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=\"abc def\""), "abc def");
    // The parameter name ignores case, while the value keeps its own and stops at the semicolon.
    EXPECT_EQ(multipart_boundary("multipart/form-data; BOUNDARY=AbC;x=1"), "AbC");
    // An open quote, an empty value and a missing parameter all give "", which parse_multipart()
    // answers with "missing multipart boundary".
    EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=\"open"), "");
    EXPECT_EQ(multipart_boundary("multipart/form-data; boundary="), "");
    EXPECT_EQ(multipart_boundary("multipart/form-data"), "");
    std::string v;
    // The semicolon inside the quotes does not end the value of name, so filename is still found
    // after it. Blanks around the = and after an unquoted value are dropped.
    EXPECT_TRUE(header_param("form-data; name = \"a;b\" ; filename=x.txt ", "filename", v));
    EXPECT_EQ(v, "x.txt");
    EXPECT_TRUE(header_param("form-data; name=\"a\\\\b\\\"\"", "name", v));
    EXPECT_EQ(v, "a\\\\b\"");  // only a backslash before a quote is an escape
    EXPECT_FALSE(header_param("form-data", "name", v));
    EXPECT_FALSE(header_param("form-data; novalue", "name", v));
}

TEST(Multipart, UploadNames) {
    const struct {
        std::string given;
        std::string saved;
    } cases[] = {
        {"C:\\dir\\a.txt", "a.txt"},
        {"../../etc/passwd", "passwd"},
        {"...", "upload.bin"},
        {"", "upload.bin"},
        {"dir/", "upload.bin"},
        {" . name . ", "name"},
        {"a\x01\x1f\x7f" "b", "ab"},
        {std::string("cut\0here", 8), "cut"},
        {std::string(300, 'n'), std::string(255, 'n')},
        // Names Windows would read as a drive, a data stream or a device.
        {"C:x.txt", "C_x.txt"},
        {"a.txt:stream", "a.txt_stream"},
        {"NUL.txt", "_NUL.txt"},
        {"con", "_con"},
        {"Com1.tar.gz", "_Com1.tar.gz"},
        {"lpt9", "_lpt9"},
        {"aux .txt", "_aux .txt"},
        {"COM0.txt", "COM0.txt"},
        {"console.txt", "console.txt"},
        {"nul." + std::string(300, 'x'), "_nul." + std::string(250, 'x')},
        {"nulx.txt", "nulx.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_upload_name(c.given), c.saved) << c.given;
}

// curl's own bodies, captured by the echo route.
TEST(MultipartCurl, FieldsNamesAndBytes) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "curl's bytes would come through a text-mode pipe";
    VELTH_REQUIRE_ORACLE("/usr/bin/curl --version");
    HttpPeer peer;
    if (peer.port() == 0) VELTH_PEER_MISSING("python3") << "needs python3 as the HTTP peer";
    std::string binary;
    // Within each run of 256 steps i * 7 gives every byte value once, as 7 is odd; i / 256 shifts
    // the next run by one.
    for (int i = 0; i < 4096; i++) binary += static_cast<char>((i * 7 + i / 256) & 0xFF);
    // The tail resembles the start of a delimiter and the end of a header block, yet it must come
    // back as content.
    binary += "\r\n--\r\n\r\n";
    const std::string file = velth_test::temp_path("velth-multipart");
    {
        // The inner block closes the stream, and so flushes the file, before curl opens it.
        std::ofstream f(file, std::ios::binary);
        f << binary;
    }
    const std::string long_name(300, 'L');
    const std::string cmd =
        "/usr/bin/curl -s --max-time 30 " + peer.base() + "/echo -F 'a=plain text' -F 'tags[]=x' -F 'tags[]=y'" +
        " -F 'bin=@" + file + ";type=application/octet-stream'" + " -F 'win=@" + file +
        ";filename=C:\\dir\\win.txt'" + " -F 'up=@" + file + ";filename=../../etc/passwd'" + " -F 'long=@" + file +
        ";filename=" + long_name + "'";
    auto out = velth_test::run_oracle(cmd);
    // Removed ahead of the assertions, since a failing ASSERT leaves the test at once and would
    // leave the file behind.
    std::remove(file.c_str());
    ASSERT_TRUE(out.has_value());
    // The first empty line ends the head. The body holds more of them, but find() stops at the
    // first.
    const std::size_t split = out->find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    const std::string head = out->substr(0, split);
    const std::string body = out->substr(split + 4);
    const std::size_t ct = head.find("Content-Type: ");
    ASSERT_NE(ct, std::string::npos);
    // 14 is the length of "Content-Type: ". If this is the last line of the head, no CR LF follows
    // it: find() gives npos, the count becomes huge and substr() stops at the end of head.
    const std::string content_type = head.substr(ct + 14, head.find("\r\n", ct) - ct - 14);

    MultipartForm f = parse_multipart(body, multipart_boundary(content_type));
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(make_map_value(f.fields).to_text(), "{a: \"plain text\", tags: [\"x\", \"y\"]}");
    const struct {
        const char* field;
        std::string filename;
        const char* type;
    } files[] = {{"bin", file.substr(file.rfind('/') + 1), "application/octet-stream"},
                 {"win", "win.txt", "text/plain"},
                 {"up", "passwd", "application/octet-stream"},
                 {"long", std::string(255, 'L'), "text/plain"}};
    // The count catches an extra entry, which the lookups by name below would miss.
    ASSERT_EQ(f.files->size(), 4u);
    for (const auto& want : files) {
        SCOPED_TRACE(want.field);
        const Value* v = f.files->find(want.field);
        ASSERT_TRUE(v && v->map_obj());
        const MapObj& m = *v->map_obj();
        EXPECT_EQ(m.find("name")->as_string(), want.field);
        EXPECT_EQ(m.find("filename")->as_string(), want.filename);
        EXPECT_EQ(m.find("size")->to_int(), static_cast<std::int64_t>(binary.size()));
        const auto& data = m.find("data")->as_bytes();
        // The string is built from a range and compared by length, so the zero bytes in the data
        // do not cut the comparison short.
        EXPECT_EQ(std::string(data.begin(), data.end()), binary);
        // curl guesses a type from the name's extension.
        if (std::string(want.field) != "long") {
            EXPECT_EQ(m.find("type")->as_string(), want.type);
        }
    }
}

}  // namespace
