// Opening PDF files: cross-references, recovery, streams, object streams and
// passwords, on hand-made files and on files rewritten by qpdf.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "docs/pdf_read/pdf_doc.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

using namespace ovex::userland::velth::pdf;
using velth_test::run_shell;
using velth_test::sh_quote;
using velth_test::slurp;

namespace {

// Writes numbered objects and a cross-reference table whose offsets are right
// (or, on request, all zero).
struct PdfBuilder {
    std::string head = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::map<int, std::string> bodies;

    void add(int num, const std::string& body) { bodies[num] = body; }

    std::string build(const std::string& trailer_extra = "/Root 1 0 R", bool zero_offsets = false) const {
        std::string out = head;
        std::map<int, std::size_t> offsets;
        for (const auto& [num, body] : bodies) {
            offsets[num] = out.size();
            out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
        }
        const int size = bodies.empty() ? 1 : bodies.rbegin()->first + 1;
        const std::size_t xref_at = out.size();
        out += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
        for (int n = 1; n < size; ++n) {
            char line[32];
            auto it = offsets.find(n);
            if (it == offsets.end()) std::snprintf(line, sizeof line, "0000000000 00000 f \n");
            else std::snprintf(line, sizeof line, "%010zu 00000 n \n", zero_offsets ? std::size_t{0} : it->second);
            out += line;
        }
        out += "trailer\n<< /Size " + std::to_string(size) + " " + trailer_extra + " >>\nstartxref\n" +
               std::to_string(xref_at) + "\n%%EOF\n";
        return out;
    }
};

std::string stream_obj(const std::string& dict_extra, const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " " + dict_extra + " >>\nstream\n" + data + "\nendstream";
}

// A one-page file with a title and a content stream.
std::string hello_pdf() {
    PdfBuilder b;
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
    b.add(4, stream_obj("", "BT /F1 12 Tf 72 720 Td (Hello PDF) Tj ET"));
    b.add(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.add(6, "<< /Title (Secret Title) >>");
    return b.build("/Root 1 0 R /Info 6 0 R");
}

struct Opened {
    bool ok = false;
    std::string err;
    std::string content;  // the first page's decoded content
    std::string title;
    std::vector<std::string> warnings;
};

Opened open_bytes(std::string bytes, const std::string& password = {}) {
    Opened r;
    Doc doc(std::move(bytes));
    r.ok = doc.open(password, r.err);
    if (!r.ok) {
        r.warnings = doc.warnings;
        return r;
    }
    const ObjPtr root = doc.lookup(doc.trailer, "Root");
    const ObjPtr kids = doc.lookup(doc.lookup(root, "Pages"), "Kids");
    if (is_kind(kids, ObjKind::Array) && !kids->items.empty()) {
        const ObjPtr contents = doc.lookup(kids->items[0], "Contents");
        decode_stream(doc, contents, r.content);
    }
    const ObjPtr title = doc.lookup(doc.lookup(doc.trailer, "Info"), "Title");
    if (is_kind(title, ObjKind::String)) r.title = pdf_text_string(title->text);
    r.warnings = doc.warnings;
    return r;
}

using TempDir = velth_test::TempDir;
std::string hex_of(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (const char c : s) {
        out.push_back(d[static_cast<std::uint8_t>(c) >> 4]);
        out.push_back(d[static_cast<std::uint8_t>(c) & 15]);
    }
    return out;
}

}  // namespace

TEST(PdfDocument, OpensAndFindsItsObjects) {
    const Opened r = open_bytes(hello_pdf());
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.content, "BT /F1 12 Tf 72 720 Td (Hello PDF) Tj ET");
    EXPECT_EQ(r.title, "Secret Title");
    EXPECT_TRUE(r.warnings.empty());
}

TEST(PdfDocument, HeaderWithinTheFirstKilobyte) {
    EXPECT_TRUE(open_bytes(std::string(1024, ' ') + hello_pdf()).ok);
    const Opened late = open_bytes(std::string(1025, ' ') + hello_pdf());
    EXPECT_FALSE(late.ok);
    EXPECT_EQ(late.err, "not a PDF (no %PDF header)");
    EXPECT_EQ(open_bytes("%PD").err, "not a PDF (no %PDF header)");
}

TEST(PdfDocument, DamagedCrossReferencesAreRebuilt) {
    PdfBuilder b;
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
    b.add(4, stream_obj("", "old"));
    // A later definition of object 4 past the table wins in recovery.
    std::string zeroed = b.build("/Root 1 0 R", true);
    zeroed += "4 0 obj\n" + stream_obj("", "new") + "\nendobj\n";
    const Opened r = open_bytes(zeroed);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.content, "new");
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0], "the cross-reference table points at no catalog; the file was read object by object");

    // No table, no trailer: the catalog is found by its type.
    std::string bare = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                       "2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj\n"
                       "3 0 obj << /Contents 4 0 R >> endobj\n"
                       "x12 0 obj (not an object) endobj\n"
                       "4 0 obj << /Length 99 >> stream\r\nbare\r\nendstream endobj\n";
    const Opened r2 = open_bytes(bare);
    ASSERT_TRUE(r2.ok) << r2.err;
    EXPECT_EQ(r2.content, "bare");
    ASSERT_EQ(r2.warnings.size(), 1u);
    EXPECT_EQ(r2.warnings[0], "the cross-reference table is damaged or missing; the file was read object by object");

    EXPECT_EQ(open_bytes("%PDF-1.4\n1 0 obj << /Type /Pages >> endobj\n").err, "no document catalog (/Root) found");

    // A subsection that starts past every object number names none of them.
    std::string far = b.build();
    far.replace(far.find("xref\n0 "), 7, "xref\n" + std::string(60, '6') + " ");
    const Opened r3 = open_bytes(far);
    ASSERT_TRUE(r3.ok) << r3.err;
    EXPECT_EQ(r3.content, "old");
    ASSERT_EQ(r3.warnings.size(), 1u);
    EXPECT_EQ(r3.warnings[0], "the cross-reference table points at no catalog; the file was read object by object");
}

TEST(PdfDocument, StreamLengthsAndEndstream) {
    struct Case {
        std::string dict, data, want;
    };
    const Case cases[] = {
        {"/Length 3", "abc", "abc"},
        {"/Length 500", "abc", "abc"},          // too long: cut at endstream
        {"/Length 1", "abc", "abc"},            // too short: no endstream there
        {"/Length 7 0 R", "abc", "abc"},        // the length object is a reference itself
        {"/Length 6 0 R", "abc", "abc"},        // the length object is missing
        {"/Length 15", "xx endstream yy", "xx endstream yy"},  // right length beats an inner keyword
    };
    for (const auto& c : cases) {
        PdfBuilder b;
        b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.add(2, "<< /Kids [3 0 R] >>");
        b.add(3, "<< /Contents 4 0 R >>");
        b.add(4, "<< " + c.dict + " >>\nstream\r\n" + c.data + "\r\nendstream");
        b.add(7, "8 0 R");
        b.add(8, "3");
        const Opened r = open_bytes(b.build());
        ASSERT_TRUE(r.ok) << r.err;
        EXPECT_EQ(r.content, c.want) << c.dict;
    }
    // No endstream at all: the data runs to the end of the file.
    Doc doc(std::string("%PDF-1.4\n1 0 obj << >> stream\nto the end"));
    const ObjPtr s = doc.read_object_at(9, 1, false);
    ASSERT_TRUE(is_kind(s, ObjKind::Stream));
    EXPECT_EQ(s->data, "to the end");
}

TEST(PdfDocument, ChainedIndirectLengthsStayBounded) {
    // Each stream's length is the next stream: reading them used to nest without limit.
    PdfBuilder b;
    const int n = 100000;
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add(2, "<< /Kids [3 0 R] >>");
    b.add(3, "<< /Contents 10 0 R >>");
    for (int i = 10; i < 10 + n; ++i) b.add(i, "<< /Length " + std::to_string(i + 1) + " 0 R >>\nstream\nabc\nendstream");
    const Opened r = open_bytes(b.build());
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.content, "abc");
}

TEST(PdfDocument, CompressedObjectsAndCrossReferenceStreams) {
    // Objects 1..3 packed into stream 5; a cross-reference stream (unfiltered) describes them.
    const std::string packed_body = "<< /Type /Catalog /Pages 2 0 R >> << /Kids [3 0 R] >> << /Contents 4 0 R >>";
    const std::string header = "1 0 2 34 3 53 ";
    std::string file = "%PDF-1.5\n";
    std::map<int, std::size_t> off;
    off[4] = file.size();
    file += "4 0 obj\n" + stream_obj("", "packed content") + "\nendobj\n";
    off[5] = file.size();
    file += "5 0 obj\n" + stream_obj("/Type /ObjStm /N 3 /First " + std::to_string(header.size()), header + packed_body) +
            "\nendobj\n";
    auto be = [](std::uint64_t v, int w) {
        std::string s;
        for (int k = w - 1; k >= 0; --k) s.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
        return s;
    };
    std::string rows = be(0, 1) + be(0, 4) + be(0, 2);
    for (int i = 0; i < 3; ++i) rows += be(2, 1) + be(5, 4) + be(static_cast<std::uint64_t>(i), 2);
    rows += be(1, 1) + be(off[4], 4) + be(0, 2);
    rows += be(1, 1) + be(off[5], 4) + be(0, 2);
    const std::size_t xs = file.size();
    rows += be(1, 1) + be(xs, 4) + be(0, 2);
    file += "6 0 obj\n" + stream_obj("/Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R", rows) + "\nendobj\nstartxref\n" +
            std::to_string(xs) + "\n%%EOF\n";
    const Opened r = open_bytes(file);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.content, "packed content");
    EXPECT_TRUE(r.warnings.empty());

    // The same file with its startxref broken opens by indexing the object stream.
    std::string broken = file;
    broken.replace(broken.rfind("startxref\n") + 10, std::to_string(xs).size(), std::string(std::to_string(xs).size(), '9'));
    const Opened r2 = open_bytes(broken);
    ASSERT_TRUE(r2.ok) << r2.err;
    EXPECT_EQ(r2.content, "packed content");
}

TEST(PdfDocument, IncrementalUpdatesAndLoops) {
    PdfBuilder b;
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add(2, "<< /Kids [3 0 R] >>");
    b.add(3, "<< /Contents 4 0 R >>");
    b.add(4, stream_obj("", "first"));
    std::string file = b.build("/Root 1 0 R /Info 9 0 R");
    const std::size_t first_xref = std::stoul(file.substr(file.rfind("startxref\n") + 10));
    const std::size_t obj4 = file.size();
    file += "4 0 obj\n" + stream_obj("", "second") + "\nendobj\n";
    const std::size_t xref2 = file.size();
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", obj4);
    file += "xref\n4 1\n" + std::string(line) + "trailer\n<< /Size 5 /Prev " + std::to_string(first_xref) +
            " >>\nstartxref\n" + std::to_string(xref2) + "\n%%EOF\n";
    const Opened r = open_bytes(file);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.content, "second");
    EXPECT_TRUE(r.warnings.empty());

    // A Prev that points back at the newest section ends the chain.
    std::string looped = file;
    looped.replace(looped.rfind("/Prev ") + 6, std::to_string(first_xref).size(), std::to_string(xref2));
    EXPECT_TRUE(open_bytes(looped).ok);
}

TEST(PdfDocument, DecompressionBombIsRefused) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    // Deflate blocks of zeros repeated far past the per-stream limit; each
    // block stands alone after a full flush, so repeating it stays valid.
    const auto res = run_shell(
        "python3 -c 'import zlib,sys\n"
        "c=zlib.compressobj(9,zlib.DEFLATED,15); head=c.compress(bytes(1<<20))+c.flush(zlib.Z_FULL_FLUSH)\n"
        "blk=c.compress(bytes(1<<20))+c.flush(zlib.Z_FULL_FLUSH)\n"
        "sys.stdout.write((head+blk*300+c.flush()).hex())'");
    ASSERT_EQ(res.status, 0) << res.err;
    std::string bomb;
    for (std::size_t i = 0; i + 1 < res.out.size(); i += 2) bomb.push_back(static_cast<char>(std::stoi(res.out.substr(i, 2), nullptr, 16)));
    PdfBuilder b;
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add(2, "<< /Kids [3 0 R] >>");
    b.add(3, "<< /Contents 4 0 R >>");
    b.add(4, stream_obj("/Filter /FlateDecode", bomb));
    const Opened r = open_bytes(b.build());
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_TRUE(r.content.empty());
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0], "a stream is larger than this reader takes");
}

TEST(PdfDocument, FilterChainsAndDamagedFlate) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    const auto res = run_shell(
        "python3 -c 'import zlib,base64,sys\n"
        "z=zlib.compress(b\"chained data\")\n"
        "sys.stdout.write(base64.a85encode(z,adobe=True).decode()+\"\\n\"+z[:-4].hex()+\"\\n\"+z.hex())'");
    ASSERT_EQ(res.status, 0) << res.err;
    const auto nl = res.out.find('\n'), nl2 = res.out.find('\n', nl + 1);
    auto unhex = [](const std::string& h) {
        std::string s;
        for (std::size_t i = 0; i + 1 < h.size(); i += 2) s.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
        return s;
    };
    struct Case {
        std::string filter, data, want;
        bool decodes;
    };
    const Case cases[] = {
        {"/Filter [/ASCII85Decode /FlateDecode]", res.out.substr(0, nl), "chained data", true},
        {"/Filter /FlateDecode", unhex(res.out.substr(nl + 1, nl2 - nl - 1)), "chained data", true},  // no checksum
        {"/Filter [/AHx /Fl]", hex_of(unhex(res.out.substr(nl2 + 1))) + ">", "chained data", true},
        {"/Filter /DCTDecode", "\xFF\xD8", "", false},
        {"/Filter /FlateDecode", "not zlib at all", "", false},
    };
    for (const auto& c : cases) {
        PdfBuilder b;
        b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.add(2, "<< /Kids [3 0 R] >>");
        b.add(3, "<< /Contents 4 0 R >>");
        b.add(4, stream_obj(c.filter, c.data));
        Doc doc(b.build());
        std::string err, out;
        ASSERT_TRUE(doc.open("", err)) << err;
        EXPECT_EQ(decode_stream(doc, doc.get_object(4), out), c.decodes) << c.filter;
        EXPECT_EQ(out, c.want) << c.filter;
        if (c.filter == "/Filter /FlateDecode" && !c.decodes) {
            EXPECT_EQ(doc.warnings, std::vector<std::string>{"a Flate stream could not be decompressed"});
        }
    }
}

// qpdf rewrites the same file in each of its layouts and encryptions; every
// one must give back the same content and title.
TEST(PdfDocument, QpdfVariantsOpenAlike) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    TempDir dir;
    const std::string src = dir.write("hello.pdf", hello_pdf());
    struct Variant {
        const char* name;
        const char* args;
        bool encrypted;
    };
    const Variant variants[] = {
        {"qdf", "--qdf", false},
        {"objstm", "--object-streams=generate", false},
        {"plain", "--compress-streams=n", false},
        {"r2", "--allow-weak-crypto --encrypt upw opw 40 --", true},
        {"r3", "--allow-weak-crypto --encrypt upw opw 128 --use-aes=n --", true},
        {"r4", "--encrypt upw opw 128 --use-aes=y --", true},
        {"r4objstm", "--object-streams=generate --encrypt upw opw 128 --use-aes=y --", true},
        {"r5", "--encrypt upw opw 256 --force-R5 --", true},
        {"r6", "--object-streams=generate --encrypt upw opw 256 --", true},
        {"r6empty", "--encrypt '' opw 256 --", false},
        {"r3empty", "--allow-weak-crypto --encrypt '' opw 128 --use-aes=n --", false},
    };
    for (const auto& v : variants) {
        const std::string out = (dir.path / (std::string(v.name) + ".pdf")).string();
        const auto q = run_shell("qpdf " + std::string(v.args) + " " + sh_quote(src) + " " + sh_quote(out));
        ASSERT_TRUE(q.status == 0 || q.status == 3) << v.name << ": " << q.err;
        const std::string bytes = slurp(out);
        for (const char* pw : {v.encrypted ? "upw" : "", "opw"}) {
            const Opened r = open_bytes(bytes, pw);
            ASSERT_TRUE(r.ok) << v.name << " " << pw << ": " << r.err;
            EXPECT_NE(r.content.find("(Hello PDF) Tj"), std::string::npos) << v.name << " " << pw << ": " << r.content;
            EXPECT_EQ(r.title, "Secret Title") << v.name << " " << pw;
        }
        const Opened none = open_bytes(bytes);
        if (v.encrypted) {
            EXPECT_EQ(none.err, "the PDF needs a password to open (pass {password: ...})") << v.name;
            EXPECT_EQ(open_bytes(bytes, "wrong").err, "the password does not open this PDF") << v.name;
        } else {
            EXPECT_TRUE(none.ok) << v.name << ": " << none.err;
        }
    }
    // With an empty user password the older revisions try it first whatever
    // was given; the AES-256 ones try only the password given.
    EXPECT_TRUE(open_bytes(slurp((dir.path / "r3empty.pdf").string()), "wrong").ok);
    EXPECT_EQ(open_bytes(slurp((dir.path / "r6empty.pdf").string()), "wrong").err, "the password does not open this PDF");
    {
    }
}

TEST(PdfDocument, OtherSecurityHandlersAreNamed) {
    PdfBuilder b;
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add(2, "<< /Kids [] >>");
    b.add(3, "<< /Filter /FooSecurity /O (x) /U (y) >>");
    EXPECT_EQ(open_bytes(b.build("/Root 1 0 R /Encrypt 3 0 R")).err,
              "encrypted with the \"FooSecurity\" security handler; only the standard (password) handler can be opened");
    b.add(3, "<< /Filter /Standard /V 1 /R 2 >>");
    EXPECT_EQ(open_bytes(b.build("/Root 1 0 R /Encrypt 3 0 R")).err, "the encryption dictionary has no /O or /U");
    EXPECT_EQ(open_bytes(b.build("/Root 1 0 R /Encrypt 9 0 R")).err, "the encryption dictionary could not be read");
}

// The catalog inside an encrypted object stream: it can only be found once
// the key is installed.
TEST(PdfDocument, EncryptedCatalogInsideAnObjectStream) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    TempDir dir;
    const std::string script = std::string(VELTH_SOURCE_DIR) + "/tests/docs/pdf_read/encrypted_objstm.py";
    for (const char* user : {"", "secret"}) {
        const std::string out = (dir.path / "enc.pdf").string();
        const auto res = run_shell("python3 " + sh_quote(script) + " " + sh_quote(out) + " " + sh_quote(user));
        ASSERT_EQ(res.status, 0) << res.err;
        const Opened r = open_bytes(slurp(out), user);
        ASSERT_TRUE(r.ok) << user << ": " << r.err;
        EXPECT_EQ(r.content, "BT (inside an encrypted object stream) Tj ET");
        EXPECT_TRUE(r.warnings.empty());
        EXPECT_TRUE(open_bytes(slurp(out), "owner").ok);
    }
}
