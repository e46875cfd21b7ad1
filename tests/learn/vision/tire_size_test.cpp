// tire_size and tire_fit: sizes of every notation, refusals, packings and
// messages, as one table of script calls.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "learn/vision/tire_size.h"
#include "support/script.h"

using namespace ovex::userland::velth;

// Runs each row as one script expression and checks the outcome by its kind. A new notation or
// packing needs only a new row.
TEST(TireBuiltins, SizesFitsAndMessages) {
    struct Row {
        const char* call;
        // A size map's width and diameter, a fit's count and mode, nil, or an error.
        enum { Size, Fit, Nil, Error } kind;
        // For a Fit, a holds the count, which a double carries exactly up to 2147483647, b is not
        // read and text is the mode. For an Error, text is the message to find.
        double a = 0, b = 0;
        const char* text = "";
    };
    // 400 eights are about 9e399, beyond the largest double of about 1.8e308. The string is a
    // named variable because its row keeps only a pointer to the characters.
    const std::string huge_aspect = "tire_size(\"11/" + std::string(400, '8') + "R16\")";
    // A diameter is the rim plus two sidewalls: 225/45R17 gives 17 x 25.4 + 2 x 225 x 0.45 = 431.8
    // + 202.5 = 634.3. Without an aspect the expected values use 82 percent: 185R14 gives 355.6 +
    // 303.4 = 659. In 31x10.50r15 both leading numbers are inches, 787.4 and 266.7 mm. R175 is
    // read as rim 17, and 20X10R22 is nil, its rim being larger than the whole tire.
    const Row rows[] = {
        {"tire_size(\"225/45R17\")", Row::Size, 225, 634.3},
        {"tire_size(\"P215/65 R15\")", Row::Size, 215, 660.5},
        {"tire_size(\"185R14\")", Row::Size, 185, 659},
        {"tire_size(\"7.50R16\")", Row::Size, 190.5, 718.82},
        {"tire_size(\"31x10.50r15\")", Row::Size, 266.7, 787.4},
        {"tire_size(\"lt 245/75 r16\")", Row::Size, 245, 245 * 1.5 + 16 * 25.4},
        {"tire_size(\"225/45R17 94W\")", Row::Size, 225, 634.3},
        {"tire_size(\"225/45R175\")", Row::Size, 225, 634.3},
        {"tire_size(\"205/55ZR16.5\")", Row::Size, 205, 205 * 1.1 + 16.5 * 25.4},
        {"tire_size(\"31X10.5.9R15\")", Row::Size, 266.7, 787.4},  // a second point ends the number
        {"tire_size(\"T125/70D17\")", Row::Size, 125, 125 * 1.4 + 17 * 25.4},
        {"tire_size(\"TX\")", Row::Nil},
        {"tire_size(\"225/45R7\")", Row::Nil},
        {"tire_size(\"225/45\")", Row::Nil},
        {"tire_size(\"225/45 17\")", Row::Nil},
        {"tire_size(\"20X10R22\")", Row::Nil},
        // An inch width takes any aspect, but not one too large to be a number.
        {huge_aspect.c_str(), Row::Nil},
        {"tire_size(\"225/45R\")", Row::Nil},
        {"tire_size(\"0/45R17\")", Row::Nil},
        {"tire_size(\"\")", Row::Nil},
        {"tire_size(225)", Row::Error, 0, 0, "tire_size() wants a size as a string, got a int"},
        {"tire_fit(1000, 1000, 1000, 200, 600)", Row::Fit, 5, 0, "flat"},
        // One a layer, four layers; standing ties at 4 and does not replace it.
        {"tire_fit(1000, 1000, 1000, \"225/45R17\")", Row::Fit, 4, 0, "flat"},
        {"tire_fit(1000, 700, 700, 200, 600)", Row::Fit, 5, 0, "across"},
        {"tire_fit(700, 1000, 700, 200, 600)", Row::Fit, 5, 0, "deep"},
        {"tire_fit(700, 700, 700, 200, 800)", Row::Fit, 0, 0, "none"},
        {"tire_fit(1000, 0, 1000, 200, 600)", Row::Fit, 0, 0, "none"},
        {"tire_fit(1000, 1000, 1000, 200, -1)", Row::Fit, 0, 0, "none"},
        // Hexagonal rows beat the square grid: 3 + 2 + 3 against 3 x 2.
        {"tire_fit(300, 275, 100, 100, 100)", Row::Fit, 8, 0, "flat"},
        {"tire_fit(1e12, 1e12, 1e12, 1, 1)", Row::Fit, 2147483647, 0, "flat"},
        {"tire_fit(1000, 1000, 1000, \"junk\")", Row::Error, 0, 0, "tire_fit(): \"junk\" is not a tire size"},
        {"tire_fit(1000, 1000, 1000, \" 225/45\")", Row::Error, 0, 0, "tire_fit(): \" 225/45\" is not a tire size"},
        {"tire_fit(1000, 1000, 1000, 200)", Row::Error, 0, 0,
         "tire_fit() wants a size, or a width and a diameter (mm)"},
        {"tire_fit(1000, \"b\", 1000, 200, 600)", Row::Error, 0, 0, "tire_fit() wants a number, got a string"},
        {"tire_fit(1000, 1000, 1000, 200, nil)", Row::Error, 0, 0, "tire_fit() wants a number, got a nil"},
    };
    // One machine serves all rows, so a row that fails must not disturb the calls after it.
    velth_test::ScriptVm vm;
    for (const Row& r : rows) {
        auto run = vm.run(r.call, "<t>", true);
        if (r.kind == Row::Error) {
            EXPECT_FALSE(run.ok) << r.call;
            EXPECT_NE(run.error.find(r.text), std::string::npos) << r.call << "\n  got: " << run.error;
            continue;
        }
        ASSERT_TRUE(run.ok) << r.call << ": " << run.error;
        if (r.kind == Row::Nil) {
            EXPECT_EQ(run.value.tag, ValueTag::Nil) << r.call;
            continue;
        }
        const MapObj* m = run.value.map_obj();
        // The pointer test comes first, so a value that is not a map stops the test before its
        // entries are read.
        ASSERT_TRUE(m && m->entries.size() == 2) << r.call;
        if (r.kind == Row::Size) {
            EXPECT_EQ(m->entries[0].key, "width_mm");
            EXPECT_EQ(m->entries[1].key, "diameter_mm");
            EXPECT_NEAR(m->entries[0].value.payload.r, r.a, 1e-9) << r.call;
            EXPECT_NEAR(m->entries[1].value.payload.r, r.b, 1e-9) << r.call;
        } else {
            // With width 200 and diameter 600, a space of 1000 each way takes one tire a layer and
            // 1000 / 200 = 5 layers. In the hexagonal row, three rows of 100 mm discs need 100 + 2
            // x 86.6 = 273.2 mm, which fits into 275. The row with 1e12 shows the count held at
            // the largest 32-bit integer.
            EXPECT_EQ(m->entries[0].key, "count");
            EXPECT_EQ(m->entries[0].value.payload.i, int64_t(r.a)) << r.call;
            EXPECT_EQ(m->entries[1].value.as_string(), r.text) << r.call;
        }
    }
}
