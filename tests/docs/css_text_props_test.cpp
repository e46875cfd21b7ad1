// The text properties: colours, fonts and sizes, spacing, alignment,
// decoration, families and generated content.
#include <gtest/gtest.h>

#include "css_apply_cases.h"

namespace web = ovex::userland::web;

namespace {

using namespace css_cases;

TEST(TextProperties, ColoursFontsAndSizes) {
    // The size of 60 lies close to the cap of 64 that the pixel row reaches, and navy differs from
    // the colours set in the rows, so a value taken from the parent can be told apart from one set
    // on the element.
    const web::Style p60 = parent_with({{"font-size", "60px"}, {"color", "navy"}});
    // Relative sizes work from the parent: larger gives 60 * 1.2 = 72 and 50% gives 30. The 100px
    // row is cut to 64, yet larger is not cut. A viewport unit leaves the inherited 60 in place.
    // In color, currentColor means the parent's colour, navy, while in accent-color it means the
    // element's own, lime. Transparent text is not taken, so the earlier red stays.
    run({
        {{{"color", "red"}, {"color", "transparent"}}, [](auto& s) { EXPECT_EQ(s.color, 0xffff0000u); }},
        {{{"color", "red"}, {"color", "currentColor"}}, [](auto& s) { EXPECT_EQ(s.color, 0xff000080u); }},
        {{{"font-size", "larger"}}, [](auto& s) { EXPECT_FLOAT_EQ(s.font_size, 72); }},
        {{{"font-size", "100px"}}, [](auto& s) { EXPECT_EQ(s.font_size, 64); }},
        {{{"font-size", "50%"}}, [](auto& s) { EXPECT_EQ(s.font_size, 30); }},
        {{{"font-size", "2vw"}}, [](auto& s) { EXPECT_EQ(s.font_size, 60); }},
        {{{"font-size", "x-large"}}, [](auto& s) { EXPECT_EQ(s.font_size, 22); }},
        {{{"accent-color", "red"}, {"accent-color", "auto"}}, [](auto& s) { EXPECT_EQ(s.accent_color, 0u); }},
        {{{"color", "lime"}, {"accent-color", "currentcolor"}}, [](auto& s) { EXPECT_EQ(s.accent_color, 0xff00ff00u); }},
    },
        p60);
    // Without a parent argument the sizes start from 15. The weight rows put the step to bold at
    // 600, and 1001 is out of range, so it leaves the earlier bold alone. An oblique with an angle
    // resets italic instead of keeping it.
    run({
        {{{"font-weight", "550"}}, [](auto& s) { EXPECT_EQ(s.bold, 0); }},
        {{{"font-weight", "600"}}, [](auto& s) { EXPECT_EQ(s.bold, 1); }},
        {{{"font-weight", "bold"}, {"font-weight", "1001"}}, [](auto& s) { EXPECT_EQ(s.bold, 1); }},
        {{{"font-weight", "600.5"}}, [](auto& s) { EXPECT_EQ(s.bold, 1); }},
        {{{"font-style", "italic"}, {"font-style", "oblique 10deg"}}, [](auto& s) { EXPECT_EQ(s.italic, 0); }},
        {{{"font", "italic bold 12px/1.5 Georgia, serif"}},
         [](auto& s) {
             // Flags are 0 or 1, so a sum of 2 means both are set.
             EXPECT_EQ(s.italic + s.bold, 2);
             EXPECT_EQ(s.font_size, 12);
             EXPECT_EQ(s.line_height_factor, 1.5f);
             // The factor is kept and the pixel height is worked out from the size in the same
             // shorthand: 12 * 1.5 = 18.
             EXPECT_EQ(s.line_height, 18);
             EXPECT_EQ(s.font_serif, 1);
         }},
        {{{"font", "12px 100"}},
         [](auto& s) {
             // The bare 100 is read as a second size that replaces the 12, not as a weight, and it
             // is not cut to 64 as the font-size property would do.
             EXPECT_EQ(s.font_size, 100);
             EXPECT_EQ(s.bold, 0);
         }},
        {{{"font", "14px/20px monospace"}},
         [](auto& s) {
             EXPECT_EQ(s.font_size, 14);
             EXPECT_EQ(s.line_height, 20);
             EXPECT_EQ(s.font_monospace, 1);
         }},
        {{{"font", "200px Arial"}},
         [](auto& s) {
             // A size of 200px is not taken by the shorthand, so the inherited 15 stays, but the
             // family after it is still read.
             EXPECT_EQ(s.font_size, 15);
             EXPECT_EQ(s.font_arial, 1);
         }},
        {{{"line-height", "1.5"}},
         [](auto& s) {
             // 15 * 1.5 is 22.5, and the stored height is rounded up to a whole pixel.
             EXPECT_EQ(s.line_height, 23);
             EXPECT_EQ(s.line_height_factor, 1.5f);
         }},
        {{{"line-height", "2"}, {"line-height", "20px"}},
         [](auto& s) {
             EXPECT_EQ(s.line_height, 20);
             // A length must clear the factor left by the earlier declaration, or the record would
             // hold two competing line heights.
             EXPECT_EQ(s.line_height_factor, 0);
         }},
        {{{"font-size", "14px"}, {"line-height", "150%"}}, [](auto& s) { EXPECT_EQ(s.line_height, 21); }},
        {{{"line-height", "20px"}, {"line-height", "normal"}}, [](auto& s) { EXPECT_EQ(s.line_height, 0); }},
    });
}

TEST(TextProperties, SpacingAlignmentDecorationAndFamilies) {
    const web::Style p20 = parent_with({{"font-size", "20px"}});
    // An em follows the font size, so 0.1em at 20px is 2. A percentage resets the spacing to 0 and
    // does not keep the earlier 3px.
    run({
        {{{"letter-spacing", "0.1em"}}, [](auto& s) { EXPECT_FLOAT_EQ(s.letter_spacing, 2); }},
        {{{"letter-spacing", "3px"}, {"letter-spacing", "5%"}}, [](auto& s) { EXPECT_EQ(s.letter_spacing, 0); }},
    },
        p20);
    // Properties differ in how they treat a word they don't know: text-align falls back to left,
    // while text-decoration keeps the earlier underline. A none anywhere in the decoration list
    // clears both lines. The family rows pack three flags into decimal digits, monospace, serif
    // and arial, so 10 means serif alone. Unknown families are skipped until one is recognised,
    // and a list with none recognised keeps the earlier flags.
    run({
        {{{"text-align", "end"}}, [](auto& s) { EXPECT_EQ(s.text_align, web::TextAlign::kRight); }},
        {{{"text-align", "justify"}, {"text-align", "middle"}},
         [](auto& s) { EXPECT_EQ(s.text_align, web::TextAlign::kLeft); }},
        {{{"text-decoration", "underline line-through"}},
         [](auto& s) { EXPECT_EQ(s.underline + s.line_through, 2); }},
        {{{"text-decoration", "underline none"}}, [](auto& s) { EXPECT_EQ(s.underline + s.line_through, 0); }},
        {{{"text-decoration", "underline"}, {"text-decoration", "overline red"}},
         [](auto& s) { EXPECT_EQ(s.underline, 1); }},
        {{{"text-transform", "capitalize"}}, [](auto& s) { EXPECT_EQ(s.text_transform, web::TextTransform::kCapitalize); }},
        {{{"white-space", "break-spaces"}}, [](auto& s) { EXPECT_EQ(s.white_space, web::WhiteSpace::kPre); }},
        {{{"white-space", "pre-line"}}, [](auto& s) { EXPECT_EQ(s.white_space, web::WhiteSpace::kPreLine); }},
        {{{"text-overflow", "clip ellipsis"}}, [](auto& s) { EXPECT_EQ(s.text_ellipsis, 1); }},
        {{{"page-break-inside", "avoid-page"}}, [](auto& s) { EXPECT_EQ(s.break_inside_avoid, 1); }},
        {{{"list-style", "square inside none"}}, [](auto& s) { EXPECT_EQ(s.list_marker, 0); }},
        {{{"-webkit-appearance", "none"}}, [](auto& s) { EXPECT_EQ(s.appearance_none, 1); }},
        {{{"font-family", "'Segoe UI', Consolas"}},
         [](auto& s) { EXPECT_EQ(s.font_monospace * 100 + s.font_serif * 10 + s.font_arial, 0); }},
        {{{"font-family", "monospace"}, {"font-family", "Wingdings, serif"}},
         [](auto& s) { EXPECT_EQ(s.font_monospace * 100 + s.font_serif * 10 + s.font_arial, 10); }},
        {{{"font-family", "serif"}, {"font-family", "Wingdings"}}, [](auto& s) { EXPECT_EQ(s.font_serif, 1); }},
        {{{"font-family", "Liberation Sans"}}, [](auto& s) { EXPECT_EQ(s.font_arial, 1); }},
        {{{"font-family", "Noto Sans Mono"}}, [](auto& s) { EXPECT_EQ(s.font_monospace, 1); }},
    });
}

TEST(TextProperties, ContentDecodesStringsAndHoldsAttrReferences) {
    // An attr() reference is stored in the text as byte 1, the name, then byte 2, so it can be
    // filled in later. The function name ignores case, but the attribute name keeps its own. The
    // blank after a hex escape ends the escape and is dropped, which turns \41 and a blank into a
    // plain A. An unclosed string runs to the end of the value, while an unclosed attr() is
    // dropped and the text before it kept.
    struct Row {
        const char* value;
        std::string text;
        int has;
    } rows[] = {
        {"'a\\41 b'", "aAb", 1},
        {"'x' attr(title)", "x\x01title\x02", 1},
        {"\"\\\"q\\\\\"", "\"q\\", 1},
        {"'\\1F600'", "\xF0\x9F\x98\x80", 1},
        {"'\\0'", "\xEF\xBF\xBD", 1},  // no scalar value
        {"counter(n)", "", 1},
        {"''", "", 1},
        {"'open", "open", 1},
        {"'a' attr(title", "a", 1},
        {"ATTR( Name )", "\x01Name\x02", 1},
    };
    for (const Row& r : rows) {
        const web::Style s = applied({{"content", r.value}});
        EXPECT_EQ(s.content_text, r.text) << r.value;
        // The flag is separate from the text because an empty string and a counter both count as
        // content although they yield no characters.
        EXPECT_EQ(s.has_content, r.has) << r.value;
    }
    const web::Style s = applied({{"content", "'keep'"}, {"content", "none"}});
    // With none, only the flag is cleared and the old text stays behind, so readers must test
    // has_content before they use content_text.
    EXPECT_EQ(s.content_text, "keep");
    EXPECT_EQ(s.has_content, 0);
    // With nothing readable before the unclosed attr(), no content is recorded at all.
    EXPECT_EQ(applied({{"content", "attr(x"}}).has_content, 0);
}

}  // namespace
