// The object syntax, text strings and stream filters of the PDF reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "docs/pdf_read/pdf_doc.h"
#include "run_process.h"

using namespace ovex::userland::velth::pdf;

namespace {

// A compact rendering of what the parser made, so a whole sequence reads as one string.
std::string show(const ObjPtr& o) {
    // A null pointer means the lexer made no object, which is kept apart from a parsed null so
    // that tests can tell the end of input from a value.
    if (!o) return "<absent>";
    switch (o->kind) {
    case ObjKind::Null: return "null";
    case ObjKind::Bool: return o->boolean ? "true" : "false";
    case ObjKind::Number: {
        char buf[64];
        // %g drops a trailing ".0", so the r suffix is what tells a real from an integer: "5."
        // prints as 5r and "5" as 5.
        std::snprintf(buf, sizeof buf, "%g%s", o->number, o->is_integer ? "" : "r");
        return buf;
    }
    case ObjKind::String: return "(" + o->text + ")";
    case ObjKind::Name: return "/" + o->text;
    case ObjKind::Keyword: return "k:" + o->text;
    case ObjKind::Ref: return std::to_string(o->num) + "," + std::to_string(o->gen) + "R";
    case ObjKind::Array: {
        std::string s = "[";
        // The recursion puts a space after each element, the last one too, which is why expected
        // arrays read "[1 2 ]".
        for (const auto& it : o->items) s += show(it) + " ";
        return s + "]";
    }
    // Dictionaries land here. Entries print in stored order with repeated keys kept, so <</A 1 /A
    // 2 >> shows that the parser does not merge duplicates.
    default: {
        std::string s = "<<";
        for (const auto& e : o->entries) s += "/" + e.key + " " + show(e.value) + " ";
        return s + ">>";
    }
    }
}

// Parses until the lexer returns null and joins the objects with " | ". With refs false, "12 0 R"
// stays three separate objects instead of becoming one reference.
std::string parse_all(const std::string& in, bool refs) {
    Lexer lx(in);
    std::string out;
    while (true) {
        const ObjPtr o = lx.parse_object(refs);
        if (!o) break;
        if (!out.empty()) out += " | ";
        out += show(o);
    }
    return out;
}

// The script is wrapped in single quotes for the shell, so it must hold no single quote itself;
// the scripts below use double quotes throughout. Newlines and backslashes reach Python unchanged.
std::string run_python(const std::string& script) {
    const std::string cmd = "python3 -c '" + script + "'";
    FILE* f = popen(cmd.c_str(), "r");
    // An empty result makes the caller's comparison fail, so a pipe that cannot be opened still
    // shows up as a test failure.
    if (!f) return {};
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // The pipe has been read to its end before it is closed. A non-zero exit is reported, yet
    // whatever was printed is still returned.
    EXPECT_EQ(pclose(f), 0) << "python3 failed: " << script;
    return out;
}

std::string unhex(const std::string& h) {
    std::string out;
    // Takes two digits at a time: "4142" gives AB. A single digit left at the end is dropped by
    // the i + 1 bound.
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

TEST(PdfLexer, ObjectsAsParsed) {
    struct Case {
        const char* in;
        bool refs;
        const char* want;
    };
    // The cases pin the edges of each token. A reference needs R as a whole token and no comment
    // inside it; a key whose value is a keyword or missing is dropped; unclosed arrays and strings
    // end with the input. In "(\\0053)" the octal escape takes three digits, giving byte 5 and
    // then the character 3. An odd hex digit is padded with zero, so <41423> ends in byte 30, the
    // character 0.
    const Case cases[] = {
        {"12 0 R", true, "12,0R"},
        {"12 0 R", false, "12 | 0 | k:R"},
        {"12 0 Rx", true, "12 | 0 | k:Rx"},
        {"12 0 % c\nR", true, "12 | 0 | k:R"},
        {"<< /A 1 /B >>", true, "<</A 1 >>"},
        {"<< /A /B /C 3 >>", true, "<</A /B /C 3 >>"},
        {"<< /A foo /B 2 >>", true, "<</B 2 >>"},
        {"<< /A 1 /A 2 >>", true, "<</A 1 /A 2 >>"},
        {"[1 2", true, "[1 2 ]"},
        {"[1 ] 2]", true, "[1 ] | 2 | k:]"},
        {"(a(b)c)", true, "(a(b)c)"},
        {"(a\\)b)", true, "(a)b)"},
        {"(\\101)", true, "(A)"},
        {"(\\0053)", true, "(\0053)"},
        {"(a\\\r\nb\\nc)", true, "(ab\nc)"},
        {"(unterminated", true, "(unterminated)"},
        {"<48 65 6c6C 6f>", true, "(Hello)"},
        {"<41423>", true, "(AB0)"},
        {"<>", true, "()"},
        {"/A#42", true, "/AB"},
        {"/A#4", true, "/A#4"},
        {"/#2F", true, "//"},
        {"/(x)", true, "/ | (x)"},
        {"-.5", true, "-0.5r"},
        {"5.", true, "5r"},
        {".", true, "k:."},
        {"-", true, "k:-"},
        {"1.2.3", true, "1.2r"},
        {"5+3", true, "5 | 3"},
        {"12abc", true, "k:12abc"},
        {"true false null", true, "true | false | null"},
        {">> } ) {", true, "k:>> | k:} | k:) | k:{"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_all(c.in, c.refs), c.want) << c.in;
    // NUL separates like a space.
    EXPECT_EQ(parse_all(std::string("1\0 2", 4), true), "1 | 2");
}

// Guards the parser's recursion: input nested deeper than the limit must come back as a truncated
// tree rather than exhaust the stack.
TEST(PdfLexer, DeepNestingEndsAtTheLimit) {
    std::string deep(300, '[');
    deep += "1";
    Lexer lx(deep);
    ObjPtr o = lx.parse_object(true);
    int levels = 0;
    while (o && o->kind == ObjKind::Array) {
        ++levels;
        // Follows the first element down. An empty array yields null here, so the loop ends
        // whether the parser left out the inner element or stored a null one.
        o = o->items.empty() ? nullptr : o->items[0];
    }
    // Of 300 opening brackets 201 become arrays, the outermost and 200 nested in it. The innermost
    // number is not reached, so the walk must end on null and not on the 1.
    EXPECT_EQ(levels, 201);
    EXPECT_FALSE(o);
}

TEST(PdfText, StringsBecomeUtf8) {
    struct Case {
        std::string in, want;
    };
    // Explicit lengths keep the NUL bytes that a plain literal would end at. The surrogate pair
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes of UTF-8. A high
    // surrogate without its partner is encoded alone and the A after it survives; an odd last byte
    // is dropped. Without a byte order mark, bytes go through the PDF's own table, where 0x80 is a
    // bullet and 9F and NUL give nothing.
    const Case cases[] = {
        {std::string("\xFE\xFF\x00H\x00i", 6), "Hi"},
        {std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\xF0\x9F\x98\x80"},
        {std::string("\xFE\xFF\xD8\x3D\x00\x41", 6), "\xED\xA0\xBD" "A"},
        {std::string("\xFE\xFF\x00", 3), ""},
        {"\xEF\xBB\xBFh\xC3\xA9", "h\xC3\xA9"},
        {"\x80", "\xE2\x80\xA2"},
        {"\xA0", "\xE2\x82\xAC"},
        {"\xE9", "\xC3\xA9"},
        {std::string("a\x9F\x00z", 4), "az"},
        {"\x93", "\xEF\xAC\x81"},
    };
    for (const auto& c : cases) EXPECT_EQ(pdf_text_string(c.in), c.want);
    std::string s;
    // One past the last code point, 0x10FFFF, so nothing may be appended.
    append_utf8(s, 0x110000);
    EXPECT_TRUE(s.empty());
}

TEST(PdfFilters, AsciiAndRunLength) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    // The encoder is the reference: adobe framing, z groups and a short last group.
    const std::string sample = std::string("\0\0\0\0", 4) + "Man is distinguished, by his reason\x01\x02";
    // adobe=True adds the <~ and ~> marks and wrapcol=20 breaks the lines, so the decoder has to
    // pass over both. The four leading NUL bytes are what the encoder writes as a single z.
    const std::string a85 = run_python(
        "import base64,sys; sys.stdout.write(base64.a85encode(b\"\\0\\0\\0\\0Man is distinguished, by his reason\\x01\\x02\", adobe=True, wrapcol=20).decode())");
    EXPECT_EQ(ascii85_decode(a85), sample);
    EXPECT_EQ(ascii85_decode("<~"), "");
    EXPECT_EQ(ascii85_decode("9jqo^"), "Man ");
    EXPECT_EQ(ascii85_decode("9jqo"), "Man");  // four digits, three bytes
    EXPECT_EQ(ascii85_decode("9jzqo^"), "Man ");  // a z inside a group is ignored
    EXPECT_EQ(ascii85_decode("9jvwqo^"), "Man ");  // letters past u other than z are ignored
    // The > ends the data, so the 41 behind it is not decoded.
    EXPECT_EQ(ascii_hex_decode("48 65\n6c6C 6f> 41"), "Hello");
    // A last digit without a partner counts as if a 0 followed: 41 and 40 give "A@".
    EXPECT_EQ(ascii_hex_decode("414"), "A@");
    // Length byte 2 copies the next 3 bytes, FE (254) repeats the next byte 257 - 254 = 3 times,
    // and 80 ends the data before "zz".
    EXPECT_EQ(run_length_decode(std::string("\x02" "abc" "\xFE" "x" "\x80" "zz", 9)), "abcxxx");
    // The length byte promises two bytes and one is there; the decoder gives what is present.
    EXPECT_EQ(run_length_decode("\x01" "a"), "a");
    // A repeat code at the very end has no byte to repeat and adds nothing.
    EXPECT_EQ(run_length_decode(std::string("\x00" "a" "\xFD", 3)), "a");
}

TEST(PdfFilters, LzwBothEarlyChanges) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    // An independent encoder in Python; its data is long enough to pass 9, 10, 11 and 12 bits.
    const char* enc =
        "import sys,random\n"
        "def enc(data, early):\n"
        "  tab={bytes([i]):i for i in range(256)}; nxt=258; w=9; out=0; nb=0; res=bytearray()\n"
        "  def put(c):\n"
        "    nonlocal out,nb\n"
        "    out=(out<<w)|c; nb+=w\n"
        "    while nb>=8: nb-=8; res.append((out>>nb)&255)\n"
        "  put(256); cur=b\"\"\n"
        "  for b in data:\n"
        "    x=cur+bytes([b])\n"
        "    if x in tab: cur=x; continue\n"
        "    put(tab[cur])\n"
        "    if nxt<4096: tab[x]=nxt; nxt+=1\n"
        "    t=nxt-1+early\n"
        "    w=12 if t>=2048 else 11 if t>=1024 else 10 if t>=512 else 9\n"
        "    if nxt>=4094: put(256); tab={bytes([i]):i for i in range(256)}; nxt=258; w=9\n"
        "    cur=bytes([b])\n"
        "  put(tab[cur]); put(257)\n"
        "  if nb: res.append((out<<(8-nb))&255)\n"
        "  return res\n"
        "random.seed(7); d=bytes(random.choice(b\"abcdefgh \") for _ in range(40000))\n"
        "sys.stdout.write(d.hex()+\"\\n\"+enc(d,1).hex()+\"\\n\"+enc(d,0).hex())\n";
    std::string script = enc;
    const std::string out = run_python(script);
    // The output is three hex lines: the plain data, then the code stream with early change and
    // the one without. If there is no newline at all, nl1 + 1 wraps to 0 and the second search
    // fails too, so the one check below covers both.
    const auto nl1 = out.find('\n'), nl2 = out.find('\n', nl1 + 1);
    ASSERT_NE(nl2, std::string::npos);
    const std::string plain = unhex(out.substr(0, nl1));
    std::string got1, got0;
    // The flag says when codes get wider. In the encoder above, the step to 10 bits comes once nxt
    // reaches 512 with early change and 513 without, so a decoder using the wrong setting would
    // lose its place in the bits.
    lzw_decode(unhex(out.substr(nl1 + 1, nl2 - nl1 - 1)), got1, true);
    lzw_decode(unhex(out.substr(nl2 + 1)), got0, false);
    EXPECT_EQ(got1, plain);
    EXPECT_EQ(got0, plain);
    // The classic sample from the format's own description.
    std::string sample;
    // Read as 9-bit codes this is 256, 45, 258, 258, 65, 259, 66, 257. Code 258 is used before its
    // entry is complete and stands for "--", 259 for "---"; 257 ends the data.
    lzw_decode(unhex("800B6050220C0C8501"), sample, true);
    EXPECT_EQ(sample, "-----A---B");
}

TEST(PdfFilters, PngAndTiffPredictors) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    // Rows of three 8-bit components, filtered by Python with each PNG type in turn.
    const char* enc =
        "import sys\n"
        "rows=[bytes((r*37+c*11+(r*c)%7)&255 for c in range(12)) for r in range(6)]\n"
        "bpp=3; prev=bytes(12); out=bytearray()\n"
        "def paeth(a,b,c):\n"
        "  p=a+b-c; pa,pb,pc=abs(p-a),abs(p-b),abs(p-c)\n"
        "  return a if pa<=pb and pa<=pc else b if pb<=pc else c\n"
        "for i,row in enumerate(rows):\n"
        "  t=i%5; out.append(t)\n"
        "  for k in range(12):\n"
        "    a=row[k-bpp] if k>=bpp else 0; b=prev[k]; c=prev[k-bpp] if k>=bpp else 0\n"
        "    pr=[0,a,b,(a+b)//2,paeth(a,b,c)][t]\n"
        "    out.append((row[k]-pr)&255)\n"
        "  prev=row\n"
        "sys.stdout.write(b\"\".join(rows).hex()+\"\\n\"+out.hex())\n";
    const std::string out = run_python(enc);
    const auto nl = out.find('\n');
    const std::string plain = unhex(out.substr(0, nl));
    std::string data = unhex(out.substr(nl + 1));
    ObjPtr parms = make_obj(ObjKind::Dict);
    // Sets the value alone and leaves is_integer as make_obj gives it.
    auto num = [](double v) {
        ObjPtr n = make_obj(ObjKind::Number);
        n->number = v;
        return n;
    };
    // Three colours by four columns make 12 bytes a row, plus one leading type byte. The types run
    // 0 to 4 and back to 0, so the decoder has to follow each row's own byte and not the 12 given
    // here.
    parms->entries = {{"Predictor", num(12)}, {"Colors", num(3)}, {"Columns", num(4)}};
    // undo_predictor works in place, so the filtered data is copied and kept for the short-row
    // check.
    std::string whole = data;
    undo_predictor(whole, parms);
    EXPECT_EQ(whole, plain);
    // A short last row gives the bytes present.
    std::string cut = data.substr(0, data.size() - 5);
    // Of 6 * 13 = 78 bytes 73 remain, so the last row has its type byte and 7 of its 12 data
    // bytes.
    undo_predictor(cut, parms);
    EXPECT_EQ(cut, plain.substr(0, plain.size() - 5));

    // Colors is left out and counts as one, so a row is three bytes with no type byte. Each byte
    // adds the one to its left: 05 02 02 becomes 05 07 09. The sum starts afresh on every row, and
    // the lone 07 of the third row stays as it is.
    parms->entries = {{"Predictor", num(2)}, {"Columns", num(3)}};
    std::string tiff("\x01\x01\x01\x05\x02\x02\x07", 7);
    undo_predictor(tiff, parms);
    EXPECT_EQ(tiff, std::string("\x01\x02\x03\x05\x07\x09\x07", 7));
}
