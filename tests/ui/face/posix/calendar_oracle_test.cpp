// The month calendar against python3's calendar module for 1900-2100, and
// the picker's "today" ring in the local time zone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "ui/face/layout.h"
#include "ui/face/overlays.h"
#include "oracle.h"

namespace {

namespace face = ovex::userland::face;

// Everything the command prints, or nothing when it could not run.
bool run_text(const std::string& command, std::string& out) {
    FILE* f = popen(command.c_str(), "r");
    if (!f) return false;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return pclose(f) == 0;
}

TEST(CalendarOracle, FirstWeekdayAndLengthMatchPython) {
    std::string out;
    if (!run_text("python3 -c 'import calendar\n"
                  "for y in range(1900, 2101):\n"
                  "    for m in range(1, 13):\n"
                  "        w, n = calendar.monthrange(y, m)\n"
                  "        print(y, m, (w + 1) % 7, n)' 2>/dev/null",
                  out) ||
        out.empty())
        VELTH_PEER_MISSING("python3") << "python3 is not available";
    int checked = 0;
    const char* p = out.c_str();
    int y, m, dow, days, used;
    while (std::sscanf(p, "%d %d %d %d\n%n", &y, &m, &dow, &days, &used) == 4) {
        EXPECT_EQ(face::first_weekday(y, m), dow) << y << "-" << m;
        EXPECT_EQ(face::days_in_month(y, m), days) << y << "-" << m;
        p += used;
        ++checked;
    }
    EXPECT_EQ(checked, 201 * 12);
}

// python3's idea of today's date in the zone; empty when it cannot run.
std::string python_today(const char* zone) {
    std::string command = "TZ=";
    command += zone;
    command += " python3 -c 'import time; print(time.strftime(\"%Y-%m-%d\"))'";
    std::string out;
    if (!run_text(command, out) || out.size() < 10) return std::string();
    out.resize(10);
    return out;
}

// Sets TZ for one test and puts the old value back.
struct ZoneGuard {
    std::string old;
    bool had;
    explicit ZoneGuard(const char* zone) {
        const char* o = std::getenv("TZ");
        had = o != nullptr;
        if (had) old = o;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard() {
        if (had) setenv("TZ", old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};

TEST(CalendarOracle, TodayRingFollowsTheLocalDate) {
    // Fourteen hours ahead of UTC and twelve behind: never the same date.
    for (const char* zone : {"UTC-14", "UTC+12"}) {
        SCOPED_TRACE(zone);
        ZoneGuard guard(zone);
        std::string expect = python_today(zone);
        if (expect.empty()) VELTH_PEER_MISSING("python3") << "python3 is not available";
        face::Runtime rt;
        face::FaceSpec spec;
        auto w = std::make_shared<face::Widget>();
        w->kind = "datepicker";
        w->opts = {{"id", "d"}};
        spec.roots = {w};
        rt.load(std::move(spec));
        rt.start();
        rt.impl->open_picker = std::string(1, 'd');
        rt.impl->picker_year = std::atoi(expect.substr(0, 4).c_str());
        rt.impl->picker_month = std::atoi(expect.substr(5, 2).c_str());
        rt.layout(16, 400, 600);
        // The ring is the only round outline of a day cell.
        std::string ringed;
        for (const auto& d : rt.impl->draw_list) {
            if (d.kind != 3 || d.radius != 16) continue;
            for (const auto& c : rt.impl->picker_cells) {
                if (c.x + 3 == d.x && c.y + 3 == d.y) ringed = c.text;
            }
        }
        // Seconds may pass midnight between the two readings: one retry.
        if (ringed != expect) expect = python_today(zone);
        EXPECT_EQ(ringed, expect);
    }
}

}  // namespace
