/*
 * Draws small SVG pictures through filters and checks chosen pixels, alpha values or hashes of the
 * outcome. Most tests write a filter with the id f, put it beside kRect in the 40 x 40 picture
 * that draw builds, and read the result through at; one pixel is one user unit there, so numbers
 * in the SVG text and in the checks can be compared directly. Pixels are 0xAARRGGBB with colour
 * not multiplied by alpha. Tests needing another size call render_svg_text themselves, which
 * relies on the SVG readers having been installed first.
 */
#include <gtest/gtest.h>

#include <string>

#include "docs/markup/svg_tree.h"
#include "ui/svg/svg_render.h"

using namespace ovex::userland::velth;

namespace {

// The last argument is not a backdrop: pixels that nothing paints come back as 0, and many checks
// below depend on that. Installing the readers here lets each test run alone.
DecodedImage draw(const std::string& body) {
    ovex::userland::web::install_svg_readers();
    return render_svg_text("<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40' viewBox='0 0 40 40'>" +
                               body + "</svg>",
                           40, 40, 0xFF000000u);
}

// Pixels are stored row by row from the top. Nothing checks the range: an x of 40 in a 40-wide
// picture would read the start of the next row.
uint32_t at(const DecodedImage& d, uint32_t x, uint32_t y) { return d.pixels[y * d.width + x]; }

// Covers pixels 10 to 29 both ways. A filter with default bounds reaches a tenth of 20, that is 2,
// further on each side, so its region is pixels 8 to 31. The probes at 7, 8, 9, 30 and 31 below
// follow from these numbers.
const char* kRect = "<rect x='10' y='10' width='20' height='20' fill='#ff0000' filter='url(#f)'/>";

}  // namespace

// Every case has to end as the plain red square. The probe at (31, 20) lies outside the square but
// inside the default filter region, so a green flood that did run would show there; (5, 5) catches
// one spilling over the canvas.
TEST(SvgFilter, FiltersThatLeaveTheElementAsDrawn) {
    std::string many;
    // Each flood has its own result name, r0 to r199, so no image replaces an earlier one and the
    // count of kept images really grows.
    for (int i = 0; i < 200; ++i) many += "<feFlood flood-color='#00ff00' result='r" + std::to_string(i) + "'/>";
    std::string blurs;
    for (int i = 0; i < 1000; ++i) blurs += "<feGaussianBlur stdDeviation='2'/>";
    const struct Case {
        const char* name;
        std::string filter;
        std::string body;
    } cases[] = {
        {"no primitives", "<filter id='f'><desc>none</desc></filter>", kRect},
        // Each named result is a full-canvas image: past the budget of
        // images the filter is left off rather than run.
        {"200 named results", "<filter id='f'>" + many + "</filter>", kRect},
        // A chain working over more pixels than the picture's filters may.
        {"1000 blurs", "<filter id='f'>" + blurs + "</filter>", kRect},
        {"bounding-box units on an empty group", "<filter id='f'><feFlood flood-color='#00ff00'/></filter>",
         "<g filter='url(#f)'/><rect x='10' y='10' width='20' height='20' fill='#ff0000'/>"},
        {"a reference to no filter", "<g id='f'/>", kRect},
    };
    for (const auto& c : cases) {
        const DecodedImage d = draw("<defs>" + c.filter + "</defs>" + c.body);
        ASSERT_TRUE(d.ok) << c.name;
        EXPECT_EQ(at(d, 20, 20), 0xFFFF0000u) << c.name;
        EXPECT_EQ(at(d, 5, 5), 0u) << c.name;
        EXPECT_EQ(at(d, 31, 20), 0u) << c.name;
    }
}

// Every blur works over the whole canvas: a picture's filters may together
// run 64 of them, whichever elements they serve, and no more than 16 on the
// largest canvas; a filter that would go past what is left is left off whole.
TEST(SvgFilter, ChainsShareThePicturesWork) {
    // The id carries the length, so chains of different lengths can be told apart, and rect picks
    // its chain by the same number.
    auto chain = [](int n) {
        std::string f = "<filter id='f" + std::to_string(n) + "'>";
        for (int i = 0; i < n; ++i) f += "<feGaussianBlur stdDeviation='1'/>";
        return f + "</filter>";
    };
    auto rect = [](int x, int n) {
        return "<rect x='" + std::to_string(x) + "' y='10' width='8' height='20' fill='#ff0000' filter='url(#f" +
               std::to_string(n) + ")'/>";
    };
    // Blurred: colour just outside the rect's right edge; left off: none.
    auto blurred = [](const DecodedImage& d, uint32_t right) { return at(d, right, 20) != 0; };
    // The rect covers columns 4 to 11 and its filter region runs to 12.8, so column 12 is outside
    // the shape yet still open to the blur. 64 passes just fit; with 65 none run, which leaves
    // column 12 clear and the inside pure red.
    const DecodedImage at_budget = draw(chain(64) + rect(4, 64));
    const DecodedImage past = draw(chain(65) + rect(4, 65));
    ASSERT_TRUE(at_budget.ok && past.ok);
    EXPECT_TRUE(blurred(at_budget, 12));
    EXPECT_FALSE(blurred(past, 12));
    EXPECT_EQ(at(past, 8, 20), 0xFFFF0000u);
    // Two elements through one chain of 40: the second finds 24 left.
    const DecodedImage shared = draw(chain(40) + rect(4, 40) + rect(24, 40));
    // The rects are served in drawing order. The first takes 40 of 64; the second covers columns
    // 24 to 31 and needs 40 where 24 remain, so column 32 stays clear. The budget belongs to the
    // picture, not to the filter or the element.
    ASSERT_TRUE(shared.ok);
    EXPECT_TRUE(blurred(shared, 12));
    EXPECT_FALSE(blurred(shared, 32));
    EXPECT_EQ(at(shared, 28, 20), 0xFFFF0000u);
    // 2048 pixels square is a 4096 x 4096 canvas.
    const DecodedImage large = render_svg_text(
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 40 40'>" + chain(17) + rect(4, 17) + "</svg>", 2048,
        2048, 0xFF000000u);
    ASSERT_TRUE(large.ok);
    // One unit is 51.2 pixels, and 51 is near enough for the probes. The rect's right edge is at
    // 614.4 and its filter region ends near 655, so column 642 is where a blur would show; column
    // 408 is well inside. The size_t cast makes the row offset a size_t product.
    EXPECT_EQ(large.pixels[size_t(20 * 51) * 2048 + 12 * 51 + 30], 0u);
    EXPECT_EQ(large.pixels[size_t(20 * 51) * 2048 + 8 * 51], 0xFFFF0000u);
}

// Each case probes one point that shows what was painted and others that show where it stops, so
// both the image chosen and its bounds are tested.
TEST(SvgFilter, RegionsInputsAndResults) {
    // Bounds worked from the square at 10 to 29: x 0.25 and width 0.5 give columns 15 to 24, so 12
    // and 27 are clear. The flood cell at (5, 5) lies before the region's start at 8, so nothing
    // is left of it. The offset of -4, 3 puts the square at columns 6 to 25 and rows from 13, cut
    // at column 8: (9, 13) is red, (9, 12) and (27, 20) are clear.
    const struct Case {
        const char* name;
        const char* filter;
        struct Probe {
            uint32_t x, y, pixel;
        } probes[3];
    } cases[] = {
        // The default region is the bounding box grown by a tenth on every side.
        {"flood fills the default region",
         "<filter id='f'><feFlood flood-color='#0000ff'/></filter>",
         {{20, 20, 0xFF0000FFu}, {8, 8, 0xFF0000FFu}, {6, 20, 0}}},
        {"user-space region", "<filter id='f' filterUnits='userSpaceOnUse'><feFlood flood-color='#0000ff'/></filter>",
         {{0, 0, 0xFF0000FFu}, {39, 39, 0xFF0000FFu}, {20, 20, 0xFF0000FFu}}},
        {"an unknown primitive passes its input on, cut to the region",
         "<filter id='f' x='0.25' y='0' width='0.5' height='1'><feImage/></filter>",
         {{20, 20, 0xFFFF0000u}, {12, 20, 0}, {27, 20, 0}}},
        {"SourceAlpha is black with the source's alpha",
         "<filter id='f'><feFlood flood-color='#0000ff'/><feOffset in='SourceAlpha'/></filter>",
         {{20, 20, 0xFF000000u}, {8, 8, 0}, {31, 31, 0}}},
        {"lower-case sourcegraphic reads the previous output",
         "<filter id='f'><feFlood flood-color='#0000ff'/><feOffset in='sourcegraphic'/></filter>",
         {{20, 20, 0xFF0000FFu}, {8, 8, 0xFF0000FFu}, {6, 6, 0}}},
        {"a name defined later reads the previous output; a reused name the later image",
         "<filter id='f'><feFlood flood-color='#0000ff' result='a'/><feOffset in='b'/>"
         "<feFlood flood-color='#00ff00' result='b'/><feFlood flood-color='#ffffff' result='b'/>"
         "<feComposite in='b' in2='a'/></filter>",
         {{20, 20, 0xFFFFFFFFu}, {8, 8, 0xFFFFFFFFu}, {6, 6, 0}}},
        {"a subregion off the canvas leaves nothing",
         "<filter id='f'><feFlood flood-color='#0000ff' x='5' y='5' width='1' height='1'/></filter>",
         {{20, 20, 0}, {8, 8, 0}, {0, 0, 0}}},
        {"offset moves by whole pixels",
         "<filter id='f'><feOffset dx='-4' dy='3'/></filter>",
         {{9, 13, 0xFFFF0000u}, {9, 12, 0}, {27, 20, 0}}},
    };
    // The filter stands alone in defs and kRect refers to it by the id f; a case using another id
    // would be drawn unfiltered.
    for (const auto& c : cases) {
        const DecodedImage d = draw(std::string("<defs>") + c.filter + "</defs>" + kRect);
        ASSERT_TRUE(d.ok) << c.name;
        for (const auto& p : c.probes) EXPECT_EQ(at(d, p.x, p.y), p.pixel) << c.name << " at " << p.x << "," << p.y;
    }
}

TEST(SvgFilter, LayerIsDrawnOnceWithItsOwnTransformAndOpacity) {
    // The rect covers columns 0 to 9 and is moved to 10 to 19. Were the transform applied twice,
    // column 15 would be clear; were it dropped, column 5 would be painted.
    const DecodedImage d = draw(
        "<defs><filter id='f'><feOffset/></filter></defs>"
        "<rect x='0' y='10' width='10' height='10' fill='#ff0000' opacity='0.5' transform='translate(10 0)' "
        "filter='url(#f)'/>");
    // Half of 255 is 127.5, rounded up to 128. Opacity applied both to the shape and to its layer
    // would give about 64.
    EXPECT_EQ(at(d, 15, 15) >> 24, 128u);
    EXPECT_EQ(at(d, 5, 15), 0u);
}

// From the square at 10 to 29, eroding by 2 leaves 12 to 27, and dilating by '1 0' gives columns 9
// to 30 with the rows unchanged. The huge dilation is stopped by the filter region, so it fills 8
// to 31 and leaves 7 clear.
TEST(SvgFilter, NeighbourhoodPrimitives) {
    const struct Case {
        const char* name;
        const char* filter;
        struct Probe {
            uint32_t x, y, pixel;
        } probes[3];
    } cases[] = {
        {"erode eats the radius from every side",
         "<filter id='f'><feMorphology operator='erode' radius='2'/></filter>",
         {{12, 20, 0xFFFF0000u}, {11, 20, 0}, {20, 28, 0}}},
        {"dilate grows by the radius", "<filter id='f'><feMorphology operator='dilate' radius='1 0'/></filter>",
         {{9, 20, 0xFFFF0000u}, {20, 9, 0}, {30, 20, 0xFFFF0000u}}},
        // Radii and deviations far past the canvas must cost what a
        // canvas-sized one does.
        {"a huge dilation fills the region",
         "<filter id='f'><feMorphology operator='dilate' radius='1e9'/></filter>",
         {{8, 8, 0xFFFF0000u}, {31, 31, 0xFFFF0000u}, {7, 7, 0}}},
        {"a blur keeps a flat middle", "<filter id='f'><feGaussianBlur stdDeviation='0.5'/></filter>",
         {{20, 20, 0xFFFF0000u}, {5, 5, 0}, {35, 35, 0}}},
    };
    for (const auto& c : cases) {
        const DecodedImage d = draw(std::string("<defs>") + c.filter + "</defs>" + kRect);
        ASSERT_TRUE(d.ok) << c.name;
        for (const auto& p : c.probes) EXPECT_EQ(at(d, p.x, p.y), p.pixel) << c.name << " at " << p.x << "," << p.y;
    }
    const DecodedImage huge =
        draw(std::string("<defs><filter id='f'><feGaussianBlur stdDeviation='1e9'/></filter></defs>") + kRect);
    // Only completion is checked here: with so wide a deviation the result is that the picture
    // still draws, whatever its colours.
    EXPECT_TRUE(huge.ok);
}

// Morphology's working planes are kept on the thread from one filter to the
// next: a picture must come out the same whatever ran before it, smaller,
// larger or with other content.
TEST(SvgFilter, MorphologyAfterOtherMorphologies) {
    // The lambda below calls render_svg_text directly and not through draw, so the readers have to
    // be installed here.
    ovex::userland::web::install_svg_readers();
    // The viewBox stays 40 units wide while size varies, so the radius in pixels varies too: 2
    // units are 3.2 pixels at size 64 and 15 at size 300.
    auto picture = [](const char* op, const char* radius, const char* colour, int size) {
        return render_svg_text(std::string("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 40 40'><defs>"
                                           "<filter id='f'><feMorphology operator='") +
                                   op + "' radius='" + radius + "'/></filter></defs><rect x='10' y='12' width='18' "
                                   "height='14' fill='" + colour + "' filter='url(#f)'/></svg>",
                               size, size, 0xFF000000u);
    };
    const DecodedImage first = picture("dilate", "2", "#3060c0", 64);
    ASSERT_TRUE(first.ok);
    // The runs in between differ from the reference in size, colour and radius, and the first in
    // operator too: one larger picture, one smaller, and one whose radius is far beyond the
    // canvas.
    const struct Case {
        const char* op;
        const char* radius;
        const char* colour;
        int size;
    } between[] = {{"erode", "1", "#ff0000", 300}, {"dilate", "3 1", "#00ff00", 20}, {"dilate", "1e9", "#ffffff", 128}};
    for (const auto& c : between) {
        ASSERT_TRUE(picture(c.op, c.radius, c.colour, c.size).ok) << c.size;
        // Redrawing after each run, not once at the end, lets a failure name the run it followed.
        // All pixels are compared, since stale working data could show up anywhere.
        const DecodedImage again = picture("dilate", "2", "#3060c0", 64);
        ASSERT_TRUE(again.ok);
        EXPECT_EQ(again.pixels, first.pixels) << "after " << c.op << " at " << c.size;
    }
}

// Expected values come from plain arithmetic on the channel values: 0.5 of 255 is 127.5, rounded
// to 0x80, and colour is not scaled by alpha, so the half-opaque flood keeps a green of FF. XOR of
// two opaque images leaves nothing. The 19 zeros tell passing on from running: a full matrix of
// zeros would clear the pixel, not leave it red.
TEST(SvgFilter, PixelPrimitives) {
    const struct Case {
        const char* name;
        const char* filter;
        uint32_t middle;  // the pixel at (20, 20), inside the red square
    } cases[] = {
        {"flood at half opacity rounds half up", "<feFlood flood-color='#00ff00' flood-opacity='50%'/>", 0x8000FF00u},
        {"an unreadable flood colour is black", "<feFlood flood-color='bogus'/>", 0xFF000000u},
        {"operators are read in any case",
         "<feFlood flood-color='#0000ff' result='b'/><feComposite in='SourceGraphic' in2='b' operator='XOR'/>", 0},
        {"arithmetic k2 = 1 reproduces the first input",
         "<feFlood flood-color='#0000ff' result='b'/><feComposite in='SourceGraphic' in2='b' operator='arithmetic' "
         "k2='1'/>",
         0xFFFF0000u},
        {"arithmetic k4 = 1 alone is opaque white", "<feComposite operator='arithmetic' k4='1'/>", 0xFFFFFFFFu},
        {"a matrix of 19 values passes the input on",
         "<feColorMatrix type='matrix' values='0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0'/>", 0xFFFF0000u},
        {"saturate without values changes nothing", "<feColorMatrix type='saturate'/>", 0xFFFF0000u},
        {"merge without nodes is empty", "<feMerge><feFlood/></feMerge>", 0},
        {"a one-value table sets the channel",
         "<feComponentTransfer><feFuncG type='table' tableValues='0.5'/></feComponentTransfer>", 0xFFFF8000u},
        {"an opaque pixel's alpha through its function, the colour kept",
         "<feComponentTransfer><feFuncA type='linear' slope='0.5'/><feFuncR type='linear' slope='0.5'/>"
         "</feComponentTransfer>",
         0x80800000u},
        {"an alpha function giving nothing clears the pixel",
         "<feComponentTransfer><feFuncA type='discrete' tableValues='0'/><feFuncG type='table' tableValues='1'/>"
         "</feComponentTransfer>",
         0},
        {"blend multiply of two opaque images",
         "<feFlood flood-color='#808080' result='g'/><feBlend in='SourceGraphic' in2='g' mode='multiply'/>",
         0xFF800000u},
    };
    for (const auto& c : cases) {
        // The filter element is added here, so a case holds only primitives and may chain several
        // of them. The default region applies, and (20, 20) is far from its edges.
        const DecodedImage d = draw(std::string("<defs><filter id='f'>") + c.filter + "</filter></defs>" + kRect);
        ASSERT_TRUE(d.ok) << c.name;
        EXPECT_EQ(at(d, 20, 20), c.middle) << c.name;
    }
}

// The red cell is pixels 10 to 13 and the offset's subregion is 8 to 17. Repeating just the cell,
// every 4 pixels, leaves no gaps; repeating the subregion, every 10, would put its clear columns 8
// and 9 at 8, 9, 18 and 29. Row 1 would match row 11, within the cell, so only the columns are
// tested there.
TEST(SvgFilter, TileRepeatsTheOpaqueContentOnly) {
    // A 4 x 4 red cell (with a clear margin in its subregion) repeated over the region.
    const DecodedImage d =
        draw("<defs><filter id='f' filterUnits='userSpaceOnUse' x='0' y='0' width='40' height='40'>"
             "<feFlood flood-color='#ff0000' x='10' y='10' width='4' height='4' result='cell'/>"
             "<feOffset in='cell' x='8' y='8' width='10' height='10'/><feTile/></filter></defs>"
             "<rect x='10' y='10' width='20' height='20' fill='#0000ff' filter='url(#f)'/>");
    // Columns that would fall in the margin were the tile its subregion.
    for (uint32_t x : {8u, 9u, 18u, 29u}) EXPECT_EQ(at(d, x, 1), 0xFFFF0000u) << x;
    // The same check for rows: with a period of 10, column 0 would match column 10 in the cell,
    // but row 5 would match row 15 in the margin.
    EXPECT_EQ(at(d, 0, 5), 0xFFFF0000u);
}

namespace {

// The size is not mixed in, so hashes can be compared only between pictures of equal size, which
// the 40 x 40 ones from noise are. The recorded hashes below depend on these constants and on the
// pixel order.
uint64_t picture_hash(const DecodedImage& d) {
    uint64_t h = 1469598103934665603u;
    for (uint32_t p : d.pixels) {
        h ^= p;
        h *= 1099511628211u;
    }
    return h;
}

// The region is the whole canvas, so every pixel is noise. The rect is there to carry the filter;
// the turbulence does not read it, so its colour does not matter.
DecodedImage noise(const std::string& attrs) {
    return draw("<defs><filter id='f' filterUnits='userSpaceOnUse' x='0' y='0' width='40' height='40'>"
                "<feTurbulence " +
                attrs + "/></filter></defs><rect width='40' height='40' filter='url(#f)'/>");
}

}  // namespace

TEST(SvgFilter, TurbulenceSeeds) {
    // Seed 1 is the reference. In the SVG seeding rule a seed of 0 or less is negated and raised
    // by 1: 0 becomes 1 and matches, while -1 becomes 2 and has to differ.
    const uint64_t one = picture_hash(noise("baseFrequency='0.1' seed='1'"));
    // Seeds below 1 fold onto the positive ones; fractions are cut.
    EXPECT_EQ(picture_hash(noise("baseFrequency='0.1' seed='0'")), one);
    EXPECT_EQ(picture_hash(noise("baseFrequency='0.1' seed='1.9'")), one);
    EXPECT_NE(picture_hash(noise("baseFrequency='0.1' seed='2'")), one);
    EXPECT_NE(picture_hash(noise("baseFrequency='0.1' seed='-1'")), one);
    // No frequency: every sample sits on a lattice point, where the noise is 0.
    const DecodedImage flat = noise("type='fractalNoise'");
    // Fractal noise maps a value n to (n + 1) / 2, so 0 gives 0.5, or 0x80, in each channel
    // including alpha.
    EXPECT_EQ(at(flat, 3, 3), 0x80808080u);
}

// The noise is integer seeding and exact double arithmetic: every build,
// whatever its maths library, must draw these same pixels.
TEST(SvgFilter, TurbulenceIsTheSameOnEveryBuild) {
    // The rows vary the type, separate x and y frequencies, the number of octaves, negative and
    // large seeds, and stitching, as each takes its own way through the generator.
    const struct Case {
        const char* attrs;
        uint64_t hash;
    } cases[] = {
        {"type='turbulence' baseFrequency='0.05' numOctaves='3' seed='7'", 12864410387528641394u},
        {"type='fractalNoise' baseFrequency='0.08 0.03' numOctaves='2' seed='-40'", 14582996234871259621u},
        {"type='turbulence' baseFrequency='0.07' numOctaves='4' seed='12' stitchTiles='stitch'", 2605150607826297351u},
        {"type='fractalNoise' baseFrequency='0.11' seed='99999' stitchTiles='stitch'", 11090124111093761241u},
    };
    // There is no skip for other platforms here, so a hash recorded anew to suit one build would
    // break the others.
    for (const auto& c : cases) EXPECT_EQ(picture_hash(noise(c.attrs)), c.hash) << c.attrs;
}

// On the flat middle the surface faces straight up, so a light at elevation 90 gives full strength
// and one at 0 gives none: #ff8000 times 0.5 is 804000. Diffuse output is opaque even when unlit,
// hence FF000000, whereas specular takes its alpha from the largest channel, so #808080 gives
// alpha 80 and no light gives 0. The narrow spot shines straight down at (-10, -10) from height 1,
// so (20, 20) is far outside its 5 degrees.
TEST(SvgFilter, Lighting) {
    const struct Case {
        const char* name;
        const char* filter;
        uint32_t middle;
    } cases[] = {
        {"no light child lights nothing", "<feDiffuseLighting><desc/></feDiffuseLighting>", 0},
        {"diffuse from straight above is the colour times the constant",
         "<feDiffuseLighting lighting-color='#ff8000' diffuseConstant='0.5'><feDistantLight elevation='90'/>"
         "</feDiffuseLighting>",
         0xFF804000u},
        {"diffuse from the horizon is black on the flat",
         "<feDiffuseLighting><feDistantLight elevation='0'/></feDiffuseLighting>", 0xFF000000u},
        {"specular red from above is opaque red",
         "<feSpecularLighting lighting-color='#ff0000'><feDistantLight elevation='90'/></feSpecularLighting>",
         0xFFFF0000u},
        {"specular dark grey is half-transparent grey",
         "<feSpecularLighting lighting-color='#808080'><feDistantLight elevation='90'/></feSpecularLighting>",
         0x80808080u},
        {"an unreadable colour lights white",
         "<feDiffuseLighting lighting-color='bogus'><feDistantLight elevation='90'/></feDiffuseLighting>",
         0xFFFFFFFFu},
        {"a spot aimed away leaves diffuse black",
         "<feDiffuseLighting><feSpotLight x='20' y='20' z='10' pointsAtZ='100'/></feDiffuseLighting>", 0xFF000000u},
        {"outside the cone specular is clear",
         "<feSpecularLighting><feSpotLight x='-10' y='-10' z='1' pointsAtX='-10' pointsAtY='-10' pointsAtZ='0' "
         "limitingConeAngle='5'/></feSpecularLighting>",
         0},
    };
    for (const auto& c : cases) {
        // SourceAlpha of an opaque square: a flat surface in the middle.
        const DecodedImage d = draw(std::string("<defs><filter id='f'>") + c.filter + "</filter></defs>" + kRect);
        ASSERT_TRUE(d.ok) << c.name;
        EXPECT_EQ(at(d, 20, 20), c.middle) << c.name;
    }
}

// An output pixel averages three device columns, so one opaque column of three gives alpha 85 and
// two give 170. After the shift, column 0 takes its first device column from beyond the edge: from
// the opaque far side with wrap, from the near column with duplicate, from nothing with none.
TEST(SvgFilter, ConvolutionEdgesAndKernels) {
    // The kernel is applied turned: its only entry, last of the middle row,
    // moves the picture one device pixel (a third of a pixel here) right.
    const std::string shift = "<feConvolveMatrix kernelMatrix='0 0 0 0 0 1 0 0 0' edgeMode='";
    // The last rows test strength at column 10, away from the edges. An opacity of 0.4 is alpha
    // 102; a weight of 2 with divisor 1 makes it 204, nine ones divided by their sum leave 102,
    // and preserveAlpha keeps 102 despite the weight of 2.
    const struct Case {
        const char* name;
        std::string primitives;
        uint32_t x, alpha;
    } cases[] = {
        {"wrap brings the far column in", "<feFlood x='20' width='20'/>" + shift + "wrap'/>", 0, 85},
        {"duplicate repeats the near column", "<feFlood x='20' width='20'/>" + shift + "duplicate'/>", 0, 0},
        {"duplicate keeps an opaque edge", "<feFlood width='20'/>" + shift + "duplicate'/>", 0, 255},
        {"none brings transparency in", "<feFlood width='20'/>" + shift + "none'/>", 0, 170},
        {"the shifted edge", "<feFlood width='20'/>" + shift + "none'/>", 20, 85},
        {"8 numbers for order 3 pass the input on",
         "<feFlood width='20'/><feConvolveMatrix kernelMatrix='0 0 0 0 0 1 0 0'/>", 20, 0},
        {"a divisor of 0 is 1", "<feFlood width='20' flood-opacity='0.4'/>"
                                "<feConvolveMatrix kernelMatrix='0 0 0 0 2 0 0 0 0' divisor='0'/>",
         10, 204},
        {"no divisor divides by the sum", "<feFlood width='20' flood-opacity='0.4'/>"
                                          "<feConvolveMatrix kernelMatrix='1 1 1 1 1 1 1 1 1'/>",
         10, 102},
        {"preserved alpha", "<feFlood width='20' flood-opacity='0.4'/>"
                            "<feConvolveMatrix kernelMatrix='0 0 0 0 2 0 0 0 0' preserveAlpha='true'/>",
         10, 102},
    };
    for (const auto& c : cases) {
        // The region is the full canvas in user units, so that the floods' x and width are canvas
        // columns and the kernel meets the canvas edge at column 0.
        const DecodedImage d = draw("<defs><filter id='f' filterUnits='userSpaceOnUse' x='0' y='0' width='40' "
                                    "height='40'>" +
                                    c.primitives + "</filter></defs>" + kRect);
        ASSERT_TRUE(d.ok) << c.name;
        // The floods give no colour and only coverage matters, so the alpha byte alone is
        // compared.
        EXPECT_EQ(at(d, c.x, 20) >> 24, c.alpha) << c.name;
    }
}

// A map pushing every sample far away: what is drawn lands where the shift
// takes it, however the element is transformed, and leaves its own place.
TEST(SvgFilter, DisplacementReachesFarSamples) {
    // Black gives 0 in both chosen channels, so each pixel reads from 40 * (0 - 0.5) = -20 units
    // away in x and y, and the drawing moves by +20, +20. The square at 3 to 9 lands at 23 to 29,
    // around (26, 26).
    const struct Case {
        const char* name;
        const char* transform;
        uint32_t painted_x, painted_y, clear_x, clear_y;
    } cases[] = {
        {"untransformed", "", 26, 26, 6, 6},
        // Only the part of the square on the canvas is there to be moved.
        {"scaled about the centre", "translate(20 20) scale(1.5) translate(-20 -20)", 31, 31, 3, 3},
        {"rotated a quarter turn", "rotate(90 20 20)", 14, 26, 34, 6},
    };
    // The shift follows the element's own axes. Scaled, the square spans -5.5 to 3.5 and moves by
    // 30, but only the part from 0 on exists, so it lands at 30 to 33.5. Turned a quarter, it
    // covers x 31 to 37 and y 3 to 9, and the shift becomes -20, +20: x 11 to 17, y 23 to 29,
    // around (14, 26).
    for (const auto& c : cases) {
        // The transform sits on an outer group and the filter on an inner one, so the filter's
        // region and scale are measured in the transformed space.
        const DecodedImage d = draw(
            std::string("<defs><filter id='f' filterUnits='userSpaceOnUse' x='0' y='0' width='40' height='40' "
                        "color-interpolation-filters='sRGB'><feFlood flood-color='#000000' result='m'/>"
                        "<feDisplacementMap in='SourceGraphic' in2='m' scale='40' xChannelSelector='R' "
                        "yChannelSelector='B'/></filter></defs><g transform='") +
            c.transform + "'><g filter='url(#f)'><rect x='3' y='3' width='6' height='6' fill='#ff0000'/></g></g>");
        ASSERT_TRUE(d.ok) << c.name;
        EXPECT_EQ(at(d, c.painted_x, c.painted_y), 0xFFFF0000u) << c.name;
        EXPECT_EQ(at(d, c.clear_x, c.clear_y), 0u) << c.name;
    }
}
