/*
 * Sorts names into keywords, type names and the rest, and turns a line into coloured tokens that
 * own their text. highlight_code runs the header's highlight_spans, which calls back to
 * code_word_class for each name it finds. That lookup is a binary search in a table built at first
 * use.
 */
#include "ui/face/code_tokens.h"

#include <algorithm>
#include <array>

#include "ui/face/face.h"

namespace ovex::userland::face {

namespace {

// The views point into string literals, which live as long as the program, so the table need not
// copy the words.
struct WordTable {
    std::vector<std::pair<std::string_view, int>> words;  // sorted by word
};

const WordTable& word_table() {
    // Built once under the language's one-time initialisation of statics;
    // read-only afterwards, so any number of threads may tokenize.
    static const WordTable table = [] {
        static const char* const kKeywords[] = {
            "int",      "float",    "double",   "char",      "bool",     "void",     "auto",   "const",
            "static",   "constexpr", "if",      "else",      "for",      "while",    "do",     "switch",
            "case",     "default",  "break",    "continue",  "return",   "class",    "struct", "enum",
            "union",    "namespace", "using",   "typedef",   "template", "typename", "public", "private",
            "protected", "virtual", "override", "inline",    "explicit", "try",      "catch",  "throw",
            "new",      "delete",   "nullptr",  "NULL",      "true",     "false",    "function", "let",
            "var",      "face",     "title",    "state",     "kind",     "on",       "set",    "put",
            "say",      "clear",    "focus",    "stop",      "button",   "field",    "tile",   "table",
            "list",     "panel",    "row",      "column",    "grid",     "editor",   "import", "export",
            "from",     "def",      "self"};
        static const char* const kTypes[] = {
            "uint8_t", "uint16_t", "uint32_t",   "uint64_t",   "int8_t", "int16_t", "int32_t",
            "int64_t", "size_t",   "string",     "vector",     "map",    "set",     "pair",
            "shared_ptr", "unique_ptr", "Result", "Kernel",   "Session", "Value",  "Widget",
            "Runtime", "Face",     "HostBindings", "EntityID"};
        WordTable t;
        for (const char* w : kTypes) t.words.emplace_back(w, 1);
        for (const char* w : kKeywords) t.words.emplace_back(w, 2);
        // A word in both lists is a keyword: the keyword entry sorts after
        // the type entry and replaces it below.
        std::stable_sort(t.words.begin(), t.words.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // Merges neighbours with the same word and keeps the higher class. "set" stands in both
        // lists, so its entries 1 and 2 become a single 2.
        std::vector<std::pair<std::string_view, int>> unique;
        for (const auto& w : t.words) {
            if (!unique.empty() && unique.back().first == w.first) unique.back().second = std::max(unique.back().second, w.second);
            else unique.push_back(w);
        }
        t.words = std::move(unique);
        return t;
    }();
    return table;
}

}  // namespace

// The search relies on the table being sorted by the same comparison. Case counts: "Face" is a
// type name, 1, while "face" is a keyword, 2. lower_bound may stop at a later word, hence the
// equality test.
int code_word_class(std::string_view word) {
    const auto& words = word_table().words;
    auto it = std::lower_bound(words.begin(), words.end(), word,
                               [](const auto& entry, std::string_view w) { return entry.first < w; });
    return it != words.end() && it->first == word ? it->second : 0;
}

std::vector<CodeToken> highlight_code(const std::string& line) {
    std::vector<CodeToken> out;
    const Palette& pal = current_palette();
    // Spans arrive in line order and cover the whole line, so the copies joined give it back. An
    // empty line yields no tokens.
    highlight_spans(line, pal.ink, pal.dim, [&](std::size_t at, std::size_t len, std::uint32_t colour) {
        out.push_back(CodeToken{line.substr(at, len), colour});
    });
    return out;
}

}  // namespace ovex::userland::face
