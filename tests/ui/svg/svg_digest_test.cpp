// Every fixture's pixels pinned by a digest: the renderer's speed work must
// leave each byte where it was. The Windows build's maths library may round
// a channel differently from this one, so the digests are the Linux build's;
// its pictures are held to the peers' tolerance by the other tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "docs/markup/svg_tree.h"
#include "support/run_process.h"
#include "ui/fonts/builtin_fonts.h"
#include "ui/svg/svg_render.h"

using namespace ovex::userland::velth;

namespace {

// Binary mode keeps line endings as they are on disk. A file that cannot be opened gives an empty
// string, not an error, so a wrong path shows up only when the picture is drawn or compared.
std::string read_all(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each step folds in a whole 32-bit value by xor and then multiplies, with unsigned overflow
// wrapping as the language defines. The result depends on the order of the pixels as well as their
// values. Changing a constant, the order or the width of a step makes every digest in the tables
// below stale, though no pixel has moved.
uint64_t picture_digest(const DecodedImage& d) {
    uint64_t h = 1469598103934665603u;
    auto mix = [&](uint32_t v) {
        h ^= v;
        h *= 1099511628211u;
    };
    // The size goes in first, so that the same run of pixels in another shape differs: six equal
    // pixels as 2 x 3 and as 3 x 2 give two digests.
    mix(d.width);
    mix(d.height);
    for (uint32_t p : d.pixels) mix(p);
    return h;
}

// The filter benchmark's scene, one costly primitive at a time.
std::string filter_scene(const std::string& primitive) {
    // The filter region is the whole 1000 x 1000 scene in user units, so the primitive works over
    // the full picture and not just around one shape. The group is filtered as one image, with a
    // flat ground, curved and straight edges and a thin stroke for the primitive to act on. Any
    // change to this text changes the digests of the filters table.
    return "<svg xmlns='http://www.w3.org/2000/svg' width='1000' height='1000' viewBox='0 0 1000 "
           "1000'>"
           "<filter id='f' x='0' y='0' width='1000' height='1000' filterUnits='userSpaceOnUse' "
           "color-interpolation-filters='sRGB'>" +
           primitive +
           "</filter><g filter='url(#f)'><rect width='1000' height='1000' fill='#204060'/>"
           "<circle cx='350' cy='400' r='220' fill='#e0a030'/>"
           "<rect x='520' y='480' width='330' height='300' rx='40' fill='#40c080'/>"
           "<path d='M100 900 C300 600 700 1000 950 700' stroke='#f0f0f0' stroke-width='24' "
           "fill='none'/>"
           "</g></svg>";
}

}  // namespace

// Three tables are drawn in turn: files from disk, single primitives over one scene, and short
// bodies written inline. Mismatched digests are reported and the loops go on, so one run lists
// every picture that changed; a picture that fails to draw ends the test at once.
TEST(SvgDigest, FixturesDrawTheSamePixels) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the digests are the Linux build's pixels";
    ovex::userland::web::install_svg_readers();
    // Text draws with the built-in fonts every program has, whichever test
    // ran before this one.
    ASSERT_TRUE(ensure_builtin_fonts());
    // Both roots are string macros supplied by the build, so the test does not depend on the
    // directory it is run from. The icon lies outside the test data and needs a path of its own.
    const std::string data = std::string(VELTH_TEST_DATA) + "/svg/";
    const std::string icon = std::string(VELTH_SOURCE_DIR) + "/apps/vistarune/icon.svg";
    // The same file appears at several sizes because scaling changes which edges fall between
    // pixels, so each size has its own digest. The sizes with unequal sides, 97 x 61 and 61 x 97,
    // also catch a mix-up of width and height that a square would hide.
    const struct Case {
        const char* file;  // under the SVG test data, or the logo for "icon"
        int width, height;
        uint64_t digest;
    } files[] = {
        {"clipmask.svg", 64, 64, 15921822169545293531u},
        {"clipmask.svg", 256, 256, 16970793357430526107u},
        {"fillrule.svg", 64, 64, 15803835414827694651u},
        {"fillrule.svg", 256, 256, 8136355342346468475u},
        {"gradients.svg", 64, 64, 1475577529158706597u},
        {"gradients.svg", 256, 256, 4507837604555625305u},
        {"paths.svg", 64, 64, 6722449870547715899u},
        {"paths.svg", 256, 256, 523229403568608491u},
        {"patterns.svg", 64, 64, 7675196957545167035u},
        {"patterns.svg", 256, 256, 9285605056419702675u},
        {"shapes.svg", 64, 64, 9309645635218633922u},
        {"shapes.svg", 256, 256, 6881058622320900515u},
        {"viewports.svg", 64, 64, 12395024147094275262u},
        {"viewports.svg", 256, 256, 5192705459200157250u},
        {"filters_colour.svg", 64, 64, 12169577807045063391u},
        {"filters_colour.svg", 256, 256, 6254924711113146487u},
        {"filters_composite.svg", 64, 64, 12040061326941495479u},
        {"filters_composite.svg", 256, 256, 13228623704665274032u},
        {"filters_displace.svg", 64, 64, 5782039586238153268u},
        {"filters_displace.svg", 256, 256, 16567037079718775446u},
        {"filters_morphology.svg", 64, 64, 2617468230070475771u},
        {"filters_morphology.svg", 256, 256, 16567718552224078731u},
        {"filters_transfer.svg", 64, 64, 13448410020709503483u},
        {"filters_transfer.svg", 256, 256, 14609822196431741691u},
        {"blur/blur.svg", 64, 64, 6829605291841017883u},
        {"blur/blur.svg", 256, 256, 4408277256296232219u},
        {"noise/noise.svg", 64, 64, 14607986394232853858u},
        {"noise/noise.svg", 256, 256, 9923522715545547926u},
        {"icon", 64, 64, 17254227772811425137u},
        {"icon", 256, 256, 4655351155458006274u},
        {"icon", 96, 96, 3706993636119704019u},
        // Odd and uneven sizes, and the two smaller supersampling factors.
        {"shapes.svg", 97, 61, 4611165752022212193u},
        {"gradients.svg", 61, 97, 7957263865606347406u},
        {"patterns.svg", 1400, 1400, 15725055190063150939u},
        {"clipmask.svg", 1400, 1400, 13525157325898218907u},
        {"filters_composite.svg", 1400, 1400, 5929900033863079344u},
        {"paths.svg", 2900, 2900, 11621522113701955219u},
        {"icon", 1024, 1024, 4270884806948356292u},
    };
    // The word "icon" is a marker and not a file name; every other entry is appended to the data
    // directory, subdirectory included, as in "blur/blur.svg".
    for (const auto& c : files) {
        const std::string path = std::string(c.file) == "icon" ? icon : data + c.file;
        const DecodedImage d = render_svg_text(read_all(path), c.width, c.height, 0xFF000000u);
        ASSERT_TRUE(d.ok) << path;
        // The digest is kept in a variable so that a failure can print it with the u suffix, in
        // the form the table uses. An entry should be replaced only when the change in pixels is
        // intended.
        const uint64_t got = picture_digest(d);
        EXPECT_EQ(got, c.digest) << c.file << " at " << c.width << "x" << c.height << ": " << got
                                 << "u";
    }
    // These entries name a primitive and no size, since each is placed in the same scene and drawn
    // at 300 x 300.
    const struct Filter {
        const char* primitive;
        uint64_t digest;
    } filters[] = {
        {"<feGaussianBlur stdDeviation='12'/>", 2778867676236327920u},
        {"<feTurbulence type='fractalNoise' baseFrequency='0.012' numOctaves='4' seed='7'/>",
         16416649883099006850u},
        {"<feDiffuseLighting in='SourceAlpha' surfaceScale='6' diffuseConstant='1.2' "
         "lighting-color='#fff4e0'>"
         "<fePointLight x='300' y='200' z='400'/></feDiffuseLighting>",
         1610365349695131218u},
        {"<feDisplacementMap in='SourceGraphic' in2='SourceGraphic' scale='40' "
         "xChannelSelector='R' "
         "yChannelSelector='G'/>",
         4143030740889384709u},
    };
    // 1000 user units on 300 pixels is 0.3 pixels a unit, so the blur's deviation of 12 comes to
    // 3.6 output pixels and the displacement scale of 40 to 12. Lengths given in user units have
    // to be scaled with the picture for these digests to hold.
    for (const auto& f : filters) {
        const DecodedImage d = render_svg_text(filter_scene(f.primitive), 300, 300, 0xFF000000u);
        ASSERT_TRUE(d.ok) << f.primitive;
        const uint64_t got = picture_digest(d);
        EXPECT_EQ(got, f.digest) << f.primitive << ": " << got << "u";
    }
    // Text, text on a path and markers, which the fixtures above lack.
    const struct Inline {
        // Only the elements inside the svg tag; the loop below adds the tag. Ids such as 'm' may
        // recur from one entry to the next because each body becomes a document of its own.
        const char* body;
        uint64_t digest;
    } inlines[] = {
        {"<text x='4' y='40' font-size='28' fill='#205080' letter-spacing='1'>Ag<tspan "
         "fill='red'>x</tspan></text>"
         "<text x='96' y='90' font-size='20' text-anchor='end' font-weight='700' "
         "rotate='20'>Wq</text>",
         10497759600370486875u},
        {"<defs><path id='p' d='M5 70 Q50 10 95 70'/></defs>"
         "<text font-size='14' fill='#803000'><textPath href='#p'>along the "
         "curve</textPath></text>",
         8195750758863785307u},
        {"<defs><marker id='m' markerWidth='6' markerHeight='6' refX='3' refY='3' orient='auto'>"
         "<path d='M0 0 L6 3 L0 6 Z' fill='#c03030'/></marker></defs>"
         "<path d='M10 10 L60 20 L80 80' stroke='black' stroke-width='2' fill='none' "
         "marker-start='url(#m)' "
         "marker-mid='url(#m)' marker-end='url(#m)'/>",
         1781040614718715270u},
        // Erosion with uneven radii over shapes cut by the canvas edge.
        {"<filter id='e' x='-0.5' y='-0.5' width='2' height='2'><feMorphology operator='erode' "
         "radius='2 5'/></filter><g filter='url(#e)'><rect x='-10' y='-10' width='60' height='50' "
         "fill='#208040'/><circle cx='80' cy='80' r='25' fill='#c04080' fill-opacity='0.7'/></g>",
         14707998462635538267u},
        // Dilation inside a primitive subregion, a shape outside it.
        {"<filter id='d' filterUnits='userSpaceOnUse' x='0' y='0' width='100' "
         "height='100'><feMorphology operator='dilate' radius='4 1' x='10' y='20' width='50' "
         "height='60'/></filter><g filter='url(#d)'><rect x='20' y='30' width='10' height='30' "
         "fill='#3050f0'/><rect x='90' y='0' width='10' height='10' fill='red'/></g>",
         530296947471125851u},
        // A blur shifted and mixed back with itself.
        {"<filter id='b' x='0' y='0' width='1' height='1'><feGaussianBlur stdDeviation='6' "
         "result='b'/><feOffset dx='5' dy='-3'/><feComposite in2='b' operator='arithmetic' "
         "k2='0.5' k3='0.5'/></filter><rect x='5' y='5' width='60' height='40' fill='#e06000' "
         "filter='url(#b)'/>",
         3276884499884698971u},
        // Specular light from a spot.
        {"<filter id='l'><feSpecularLighting surfaceScale='4' specularExponent='8' "
         "lighting-color='#a0c0ff'><feSpotLight x='50' y='10' z='60' pointsAtX='50' pointsAtY='60' "
         "pointsAtZ='0' limitingConeAngle='30'/></feSpecularLighting></filter><circle cx='50' "
         "cy='50' r='30' fill='black' filter='url(#l)'/>",
         5836480822404967771u},
        // A convolution that wraps at the edges.
        {"<filter id='c'><feConvolveMatrix order='3' kernelMatrix='1 0 -1 2 0 -2 1 0 -1' "
         "edgeMode='wrap' bias='0.5'/></filter><rect x='10' y='10' width='50' height='50' "
         "fill='#40a0c0' filter='url(#c)'/>",
         6117969246441283487u},
        // Noise displacing the source at the canvas corner, merged over its alpha.
        {"<filter id='m'><feTurbulence baseFrequency='0.05' numOctaves='2' "
         "result='t'/><feDisplacementMap in='SourceGraphic' in2='t' scale='12' "
         "xChannelSelector='A' yChannelSelector='B'/><feMerge><feMergeNode/><feMergeNode "
         "in='SourceAlpha'/></feMerge></filter><rect x='0' y='0' width='60' height='60' "
         "fill='#c0a020' filter='url(#m)'/>",
         313820860241931611u},
        // Gradients down the rows, translucent over shapes and opaque with
        // repeats, beside one across them.
        {"<defs><linearGradient id='v' x2='0' y2='1'><stop offset='0' stop-color='#ff8000' "
         "stop-opacity='0.3'/><stop offset='1' stop-color='#0040ff' stop-opacity='0.9'/></linearGradient>"
         "<linearGradient id='r' href='#v' gradientUnits='userSpaceOnUse' x1='0' y1='40' x2='0' y2='55' "
         "spreadMethod='reflect'><stop offset='0' stop-color='#10a040'/><stop offset='1' "
         "stop-color='#f0f0f0'/></linearGradient></defs><circle cx='40' cy='40' r='30' fill='#208080'/>"
         "<rect x='10' y='10' width='80' height='60' rx='12' fill='url(#v)'/><rect x='5' y='70' width='90' "
         "height='25' fill='url(#r)' stroke='url(#v)' stroke-width='3'/>",
         14853278534967139303u},
    };
    // The 100 x 100 viewBox drawn at 200 x 200 gives two pixels a unit: the erosion radii of 2 and
    // 5 are 4 and 10 output pixels, and the blur's offset of 5, -3 is 10 right and 6 up.
    for (const auto& t : inlines) {
        const std::string svg =
            std::string("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'>") + t.body +
            "</svg>";
        const DecodedImage d = render_svg_text(svg, 200, 200, 0xFF000000u);
        // The body itself is the label here and in the digest check, as these entries have no name
        // or file to report.
        ASSERT_TRUE(d.ok) << t.body;
        const uint64_t got = picture_digest(d);
        EXPECT_EQ(got, t.digest) << t.body << ": " << got << "u";
    }
}
