/*
 * Runs the line highlighter on single lines and compares the tokens it gives back with a readable
 * string. describe makes the call and renders the result, and check_lines feeds it tables of cases
 * that need no memory of earlier lines. Tests about constructs that span lines pass one LineState
 * through successive describe calls, so the order of those calls is part of the test. The
 * remaining tests cover the lookups around the highlighter: path to language, language to name and
 * keyword count, and matching a word against a keyword table.
 */
#include "editor/highlight.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ovex::userland;

namespace {

// The enumerator's value is the index, so the names must stay in the order of TokenKind. A kind
// added there without a name here would read past the end of the array.
const char* kind_name(TokenKind k) {
    static const char* names[] = {"Plain",    "Keyword",    "Type",     "String",   "Comment",
                                  "Number",   "Preproc",    "Variable", "Function", "Annotation",
                                  "Tag",      "Property",   "Heading",  "Emphasis", "Link",
                                  "Code",     "Markup"};
    return names[static_cast<int>(k)];
}

// "Kind:text" for each token, space separated, so a fixture reads as the line does.
std::string describe(Language language, const std::string& line, LineState* state = nullptr) {
    std::vector<Token> tokens;
    highlight_line(language, line, state, tokens);
    std::string out;
    // End of the previous token. Tokens must be non-empty, in order and free of overlap, but gaps
    // are allowed: text without a kind of its own usually gets no token and is missing from the
    // string.
    int end = 0;
    for (const Token& t : tokens) {
        EXPECT_GT(t.length, 0);
        EXPECT_GE(t.start, end) << "overlap in " << line;
        end = t.start + t.length;
        EXPECT_LE(end, static_cast<int>(line.size()));
        if (!out.empty()) out += ' ';
        out += kind_name(t.kind);
        out += ':';
        // The token's text is copied with any blanks it holds. In the TOML case the key token is
        // "port " with its trailing space, which together with the separator gives the two spaces
        // before Number:80.
        out += line.substr(t.start, t.length);
    }
    return out;
}

// The last path component decides, so an ssh address or a dotted folder such as dir.d does not
// disturb the result. Whole names are tried as well as extensions: Dockerfile.dev is recognised by
// its start, while my.dockerfile is Text because dockerfile is not an extension. Letter case is
// ignored in README.MD and JSONC.
TEST(LanguageForPath, NamesAndExtensions) {
    struct Case {
        const char* path;
        Language want;
    } cases[] = {
        {"README.MD", lang::Markdown},    {"Makefile", lang::Makefile},
        {"GNUmakefile", lang::Makefile},  {"Dockerfile.dev", lang::Dockerfile},
        {"CMakeLists.txt", lang::CMake},  {"x/.env", lang::Shell},
        {"archive.tar.gz", lang::Text},   {"notes", lang::Text},
        {"a.", lang::Text},               {"C:\\src\\main.c", lang::C},
        {"src/a.hpp", lang::Cpp},         {"x.m", lang::Cpp},
        {"s/t.JSONC", lang::Json},        {"conf/app.ini", lang::Toml},
        {"p.phtml", lang::Php},           {"w.svelte", lang::Html},
        {"tool.mk", lang::Makefile},      {"fix.patch", lang::Diff},
        {"main.vl", lang::Velth},         {"dir.d/.gitignore", lang::Shell},
        {"ssh://u@h:22/etc/nginx.conf", lang::Toml}, {"dockerfile", lang::Dockerfile},
        {"my.dockerfile", lang::Text},
    };
    for (const Case& c : cases) EXPECT_EQ(language_for_path(c.path), c.want) << c.path;
}

// The counts pin the exact size of the keyword tables, so adding or removing a keyword means
// changing the number here too. The value 200 belongs to no language and must fall back to Text
// with no keywords.
TEST(LanguageSpec, TablesAndNames) {
    struct Case {
        Language l;
        const char* name;
        std::uint64_t keywords;
    } cases[] = {
        {lang::C, "C", 37},           {lang::Cpp, "C++", 80},        {lang::CSharp, "C#", 84},
        {lang::Java, "Java", 55},     {lang::Kotlin, "Kotlin", 56},  {lang::Swift, "Swift", 56},
        {lang::Go, "Go", 38},         {lang::Rust, "Rust", 39},      {lang::Python, "Python", 38},
        {lang::Ruby, "Ruby", 38},     {lang::Lua, "Lua", 22},        {lang::Php, "PHP", 81},
        {lang::JavaScript, "JavaScript", 44}, {lang::TypeScript, "TypeScript", 76},
        {lang::Yaml, "YAML", 7},      {lang::Shell, "Shell", 34},    {lang::Sql, "SQL", 76},
        {lang::CMake, "CMake", 31},   {lang::Dockerfile, "Dockerfile", 19},
        {lang::Velth, "Velth", 25},   {lang::Json, "JSON", 0},       {lang::Text, "Text", 0},
        {200, "Text", 0},
    };
    for (const Case& c : cases) {
        LanguageSpec s = language_spec(c.l);
        // The name is a C string, so it is compared by content; EXPECT_EQ would compare the two
        // pointers.
        EXPECT_STREQ(s.name, c.name);
        EXPECT_EQ(s.keyword_count, c.keywords) << c.name;
    }
    // This flag is why the lexer case for JSON with 'a' expects no token.
    EXPECT_FALSE(language_spec(lang::Json).single_quote_strings);
    EXPECT_TRUE(is_markdown(lang::Markdown));
    EXPECT_FALSE(is_markdown(lang::Text));
}

// The want field uses the format of describe, and an empty string there means the line gives no
// tokens.
struct LineCase {
    Language l;
    const char* line;
    const char* want;
};

// No state is passed, so a case cannot leak an open comment or fence into the next one and the
// rows may be reordered freely.
void check_lines(const std::vector<LineCase>& cases) {
    for (const LineCase& c : cases) EXPECT_EQ(describe(c.l, c.line), c.want) << c.line;
}

// A name followed by a parenthesis is a function even across a space, but not across a tab, and a
// keyword wins over both, as in "if (x)". An unclosed quote runs to the end of the line, which is
// why the apostrophe in "don't" yields the string 't.
TEST(HighlightLine, CodeLexer) {
    // Keyword case depends on the language: SQL takes SELECT and from alike, while Dockerfile
    // takes FROM and leaves from plain. An at sign needs a name directly after it to be an
    // annotation, so "x @ y" gives nothing.
    check_lines({
        {lang::C, "printf (x)", "Function:printf"},
        {lang::C, "if (x)", "Keyword:if"},
        {lang::C, "MAX_SIZE", "Type:MAX_SIZE"},
        {lang::C, "print\t(x)", ""},
        {lang::C, "  #include <x>", "Preproc:#include <x>"},
        {lang::C, "x = 0x1F + 1_000 + 3.14 + 1e5 + 2.5f; // done",
         "Number:0x1F Number:1_000 Number:3.14 Number:1e5 Number:2.5f Comment:// done"},
        {lang::C, "s = \"a\\\"b\" + 'c'", "String:\"a\\\"b\" String:'c'"},
        {lang::C, "\"open", "String:\"open"},
        {lang::C, "#!/bin/run", "Preproc:#!/bin/run"},
        {lang::Python, "@dataclass class A:", "Annotation:@dataclass Keyword:class Type:A"},
        {lang::Python, "x @ y # mul", "Comment:# mul"},
        {lang::Sql, "SELECT a from t -- c", "Keyword:SELECT Keyword:from Comment:-- c"},
        {lang::Dockerfile, "FROM from", "Keyword:FROM"},
        {lang::Json, "'a'", ""},
        {lang::Json, "{\"k\": 12}", "String:\"k\" Number:12"},
        {lang::Text, "don't", "String:'t"},
        {lang::Shell, "echo ${HOME}/$x $ `d`",
         "Keyword:echo Variable:${HOME} Variable:$x Variable:$ String:`d`"},
        {lang::Go, "s := `raw`", "String:`raw`"},
        {lang::Velth, "fn f() # note", "Keyword:fn Function:f Comment:# note"},
        {lang::Lua, "local x -- c", "Keyword:local Comment:-- c"},
        {lang::Rust, "caf\xc3\xa9 Ok", "Type:Ok"},
        {lang::Ruby, "12px", "Number:12"},
    });
}

// One state runs through the C lines below, so a line's expected tokens depend on the lines before
// it.
TEST(HighlightLine, BlockCommentsCarryAcrossLines) {
    LineState st;
    EXPECT_EQ(describe(lang::C, "/*/", &st), "Comment:/*/");
    EXPECT_EQ(st.in_block_comment, 0);
    EXPECT_EQ(describe(lang::C, "x /* a", &st), "Comment:/* a");
    EXPECT_EQ(st.in_block_comment, 1);
    // A directive line shows as one even inside a comment and leaves it open.
    EXPECT_EQ(describe(lang::C, "#include <x>", &st), "Preproc:#include <x>");
    EXPECT_EQ(st.in_block_comment, 1);
    // An empty line gives no token but must not clear the flag, or a comment would end at its
    // first blank line.
    EXPECT_EQ(describe(lang::C, "", &st), "");
    EXPECT_EQ(st.in_block_comment, 1);
    // The comment token includes the closing mark, and lexing then resumes on the same line: c
    // stays plain and if is found as a keyword.
    EXPECT_EQ(describe(lang::C, "b */ c if", &st), "Comment:b */ Keyword:if");
    EXPECT_EQ(st.in_block_comment, 0);
    // Without a state the line is the first of a file and nothing is kept.
    EXPECT_EQ(describe(lang::C, "/* open", nullptr), "Comment:/* open");
    EXPECT_EQ(describe(lang::C, "still code", nullptr), "");

    // A fresh state, so the CSS lines don't depend on how the C lines ended.
    LineState css;
    EXPECT_EQ(describe(lang::Css, "a { /* x", &css), "Plain:a Comment:/* x");
    EXPECT_EQ(describe(lang::Css, "*/ color: red", &css), "Comment:*/ Property:color Plain:red");
}

// In CSS a name followed by a colon is a property, so the selector in a:hover counts as one too,
// and the rest prints as Type::hover, the kind Type with the text ":hover". A hyphen ends an
// at-word, which splits @font-face into @font and face.
TEST(HighlightLine, CssAndConfig) {
    check_lines({
        {lang::Css, "@font-face .5em #id a:hover",
         "Keyword:@font Plain:face Type:.5em Type:#id Property:a Type::hover"},
        {lang::Css, "w: 12px 100% 1.5em 'q'",
         "Property:w Number:12px Number:100% Number:1.5em String:'q'"},
        {lang::Yaml, "- key: yes # c", "Property:key Keyword:yes Comment:# c"},
        {lang::Yaml, "---", ""},
        {lang::Yaml, "name: \"v\" 1.5 ON", "Property:name String:\"v\" Number:1.5 Keyword:ON"},
        {lang::Toml, "[server]", "Type:[server]"},
        {lang::Toml, "port = 80", "Property:port  Number:80"},
        {lang::Toml, "# only", "Comment:# only"},
    });
}

// In a diff the start of the line decides the kind of the whole line, so the +++ header has to win
// over the single plus of an added line. Markdown gives the leading marker its own token and then
// looks for inline spans in the rest; a lone underscore opens nothing.
TEST(HighlightLine, DiffAndMarkdown) {
    check_lines({
        {lang::Diff, "+++ b/x", "Keyword:+++ b/x"},
        {lang::Diff, "@@ -1 +1 @@", "Preproc:@@ -1 +1 @@"},
        {lang::Diff, "+added", "Emphasis:+added"},
        {lang::Diff, "-gone", "Comment:-gone"},
        {lang::Diff, " same", ""},
        {lang::Markdown, "**bold", "Emphasis:**bold"},
        {lang::Markdown, "*** x", "Markup:*** x"},
        {lang::Markdown, "1) item", "Markup:1)"},
        {lang::Markdown, "#tag", "Heading:#tag"},
        {lang::Markdown, "> see `code` and [a](b) *i* _ x",
         "Markup:> Code:`code` Link:[a](b) Emphasis:*i*"},
        {lang::Markdown, "- a __b__", "Markup:- Emphasis:__b__"},
    });

    // The indentation before a fence stays outside its token. Either fence mark closes the other,
    // so ~~~ ends the block opened with backticks and the next # line is a heading again.
    LineState st;
    EXPECT_EQ(describe(lang::Markdown, "  ```c", &st), "Markup:```c");
    EXPECT_EQ(describe(lang::Markdown, "# not a heading", &st), "Code:# not a heading");
    EXPECT_EQ(describe(lang::Markdown, "~~~", &st), "Markup:~~~");
    EXPECT_EQ(st.in_code_fence, 0);
    EXPECT_EQ(describe(lang::Markdown, "# heading", &st), "Heading:# heading");
}

// Inside a tag, attribute names, bracketed bindings and quoted values get tokens of their own, and
// the closing > is a separate Tag token. In PHP the text outside the <?php and ?> marks is treated
// as markup, so the plain a and b yield nothing.
TEST(HighlightLine, MarkupAndPhp) {
    check_lines({
        {lang::Html, "<input [value]='x' disabled>",
         "Tag:<input Annotation:[value] String:'x' Property:disabled Tag:>"},
        {lang::Html, "<!-->after", "Comment:<!-->"},
        {lang::Xml, "<?xml v=\"1\"?>", "Tag:<?xml Property:v String:\"1\" Property:? Tag:>"},
        {lang::Html, "x {{ name }} </a>", "Variable:{{ name }} Tag:</a Tag:>"},
        {lang::Html, "<a =b", "Tag:<a Property:b"},
        {lang::Php, "a <?php echo 1; ?> b",
         "Preproc:<?php Keyword:echo Number:1 Preproc:?>"},
    });
    LineState st;
    // Only the state matters here: PHP opened and closed on one line must leave in_php at 0.
    describe(lang::Php, "a <?php echo 1; ?> b", &st);
    EXPECT_EQ(st.in_php, 0);
    EXPECT_EQ(describe(lang::Php, "<?php", &st), "Preproc:<?php");
    EXPECT_EQ(st.in_php, 1);
    EXPECT_EQ(describe(lang::Php, "$x = f(); /* c", &st), "Variable:$x Function:f Comment:/* c");
    // One line closes the PHP comment, leaves PHP and opens a markup comment. Both kinds of
    // comment share in_block_comment, so the flag is 1 again at the end, and with in_php at 0 the
    // next line is closed by --> instead.
    EXPECT_EQ(describe(lang::Php, "*/ ?><!-- m", &st), "Comment:*/ Preproc:?> Comment:<!-- m");
    EXPECT_EQ(st.in_php, 0);
    EXPECT_EQ(st.in_block_comment, 1);
    EXPECT_EQ(describe(lang::Php, "-->  <b>", &st), "Comment:--> Tag:<b Tag:>");
    EXPECT_EQ(st.in_block_comment, 0);
}

// The last argument turns on matching without regard to case. Words match whole, so selects is not
// taken for select, and the TOML spec yields no match even for true.
TEST(KeywordMatch, CaseRules) {
    LanguageSpec sql = language_spec(lang::Sql);
    EXPECT_TRUE(keyword_match(sql, "SeLeCt", true));
    EXPECT_FALSE(keyword_match(sql, "SeLeCt", false));
    EXPECT_FALSE(keyword_match(language_spec(lang::Toml), "true", true));
    EXPECT_FALSE(keyword_match(sql, "selects", true));
}

}  // namespace
