// The new-connection dialog over a dimmed canvas.
#include <string>

#include "ui/painters/painter_kit.h"

namespace ovex::userland::velth::painters {

namespace {

// Counts characters, not bytes, so a multi-byte password shows one mark per letter.
size_t utf8_length(const std::string& s) {
    size_t n = 0;
    // Continuation bytes have the form 10xxxxxx and are skipped. The two bytes C3 A9 of one
    // accented letter count once: C3 masks to C0 and is counted, A9 masks to 80 and is not.
    for (unsigned char ch : s)
        if ((ch & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

// Paints only, back to front, and reports no button positions; a caller that handles clicks has to
// use the same offsets as the code below.
Value bi_draw_connection_dialog(Vm&, Args& a, std::string& err) {
    auto cv = begin_call(a, err, "draw_connection_dialog", 6,
                         "draw_connection_dialog wants (cv, x, y, w, h, conn_info, [active_field_id, is_dark])");
    if (!cv) return make_nil();
    const Value& info = a[5];
    if (!is_map(info)) {
        err = "draw_connection_dialog wants a map of conn_info";
        return make_nil();
    }
    VelthCanvas& c = *cv;
    const double x = num_at(a, 1), y = num_at(a, 2), w = num_at(a, 3), h = num_at(a, 4);
    const std::string focus = word_at(a, 6, "host");
    const bool dark = flag_at(a, 7);
    const uint32_t outline = pick(dark, 0xff334155u, 0xffcbd5e1u), bar = pick(dark, 0xff1e293bu, 0xffe2e8f0u),
                   value_c = pick(dark, 0xffffffffu, 0xff0f172au);
    // The shade covers the whole canvas from its origin, not just the dialog, so it must come
    // before the dialog's own shapes or it would dim them too.
    c.fill_rect(0, 0, c.width, c.height, 0x80000000u);
    c.fill_round_rect(x, y, w, h, 10, pick(dark, 0xff0f172au, 0xffffffffu));
    outline_round_rect(c, x, y, w, h, 10, outline, 1.5);
    c.fill_round_rect(x, y, w, 36, 10, bar);
    // Squares off the title bar's lower corners: the rounded fill ends at y + 36 with radius 10,
    // and this covers its last 10 units.
    c.fill_rect(x, y + 26, w, 10, bar);
    c.stroke_line(x, y + 36, x + w, y + 36, outline, 1);
    paint_canvas_icon(c, x + 14, y + 10, 16, "server", 0xff10b981u);
    text(c, "New Database Connection \xE2\x80\x94 MySQL / MariaDB / ZSQL", x + 36, y + 10, value_c, "ui_bold", 13);
    // Each id serves twice, as the key read from conn_info and as the name compared with
    // active_field_id.
    static const struct {
        const char* id;
        const char* label;
        const char* fallback;
    } kRows[] = {
        {"name", "Connection Name:", "New connection"}, {"host", "Host / IP Address:", "127.0.0.1"},
        {"port", "Port:", "3306"},                       {"user", "User Name:", ""},
        {"password", "Password:", ""},                   {"database", "Default Database:", ""},
    };
    // Six rows 36 apart put the last box at y + 232 to y + 260, just above the status band, which
    // starts at y + 274.
    double ry = y + 52;
    for (const auto& row : kRows) {
        text(c, row.label, x + 24, ry + 5, pick(dark, 0xffcbd5e1u, 0xff334155u), "ui", 12);
        c.fill_round_rect(x + 160, ry, w - 184, 28, 4, pick(dark, 0xff1e293bu, 0xfff1f5f9u));
        if (focus == row.id) outline_round_rect(c, x + 160, ry, w - 184, 28, 4, 0xff38bdf8u, 1.5);
        else outline_round_rect(c, x + 160, ry, w - 184, 28, 4, outline, 1);
        std::string value = field_text(info, row.id, row.fallback);
        // The password's own text never reaches the canvas.
        if (std::string_view(row.id) == "password") value = std::string(utf8_length(value), '*');
        text(c, value, x + 168, ry + 6, value_c, "ui", 12);
        ry += 36;
    }
    const std::string status = field_text(info, "status", "");
    if (!status.empty()) {
        // Without a test_ok field the status counts as failed and is painted red.
        const bool ok = field_flag(info, "test_ok", false);
        const double by = y + 268;
        c.fill_round_rect(x + 24, by + 6, w - 48, 28, 6, ok ? 0x2016a34au : 0x20dc2626u);
        outline_round_rect(c, x + 24, by + 6, w - 48, 28, 6, ok ? 0xff16a34au : 0xffdc2626u, 1);
        text(c, status, x + 36, by + 12, ok ? 0xff4ade80u : 0xfff87171u, "ui_bold", 11);
    }
    // Buttons hang from the bottom edge while the status band is fixed from the top and ends at y
    // + 302, so h has to be at least 344 to keep them apart.
    const double bb = y + h - 42;
    c.fill_round_rect(x + 24, bb, 130, 30, 5, 0xff334155u);
    text(c, "Test Connection", x + 36, bb + 8, 0xffffffffu, "ui", 12);
    c.fill_round_rect(x + w - 170, bb, 70, 30, 5, 0xff334155u);
    text(c, "Cancel", x + w - 156, bb + 8, 0xffffffffu, "ui", 12);
    c.fill_round_rect(x + w - 90, bb, 70, 30, 5, 0xff2563ebu);
    text(c, "OK", x + w - 66, bb + 8, 0xffffffffu, "ui_bold", 12);
    return a[0];
}

}  // namespace ovex::userland::velth::painters
