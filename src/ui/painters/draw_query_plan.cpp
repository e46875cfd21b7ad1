// The visual explain view: plan steps as boxes joined by arrows.
#include "ui/painters/painter_kit.h"

namespace ovex::userland::velth::painters {

// Lays the steps out left to right in list order, wrapping like text, and hands the canvas
// argument back.
Value bi_draw_query_plan(Vm&, Args& a, std::string& err) {
    auto cv = begin_call(a, err, "draw_query_plan", 6, "draw_query_plan wants (cv, x, y, w, h, plan_nodes, [is_dark])");
    if (!cv || !want_list(a[5], err, "draw_query_plan")) return make_nil();
    VelthCanvas& c = *cv;
    const double x = num_at(a, 1), y = num_at(a, 2), w = num_at(a, 3), h = num_at(a, 4);
    const bool dark = flag_at(a, 6);
    const uint32_t outline = pick(dark, 0xff334155u, 0xffcbd5e1u);
    c.fill_rect(x, y, w, h, pick(dark, 0xff0f172au, 0xffffffffu));
    outline_rect(c, x, y, w, h, outline, 1);
    text(c, "Visual EXPLAIN / Execution Plan", x + 14, y + 12, pick(dark, 0xffffffffu, 0xff0f172au), "ui_bold", 13);
    c.stroke_line(x, y + 32, x + w, y + 32, outline, 1);
    // Top-left corner of the next box. Boxes are 160 by 60 on a grid of 190 by 90, which leaves 30
    // px between them both ways.
    double nx = x + 20, ny = y + 50;
    const auto& nodes = a[5].as_list();
    for (size_t i = 0; i < nodes.size(); ++i) {
        // With x 0 and w 600, boxes land at 20, 210 and 400. The next would start at 590 and end
        // at 750, past 590, so it wraps. This must come before the height test, which has to see
        // the new ny.
        if (x + w - 10 < nx + 160) nx = x + 20, ny += 90;
        // Later boxes are never higher up, so the first that doesn't fit ends the drawing.
        if (ny + 60 > y + h - 10) break;
        const Value& n = nodes[i];
        std::string op = "Index Scan", table = "orders", rows = "1,420", cost = "12.4";
        if (is_map(n)) {
            op = field_text(n, "op", "Index Scan");
            table = field_text(n, "table", "orders");
            rows = field_text(n, "rows", "1,420");
            cost = field_text(n, "cost", "12.4");
        } else {
            op = n.to_text();
        }
        c.fill_round_rect(nx, ny, 160, 60, 6, pick(dark, 0xff1e293bu, 0xfff1f5f9u));
        outline_round_rect(c, nx, ny, 160, 60, 6, 0xff38bdf8u, 1);
        text(c, op, nx + 8, ny + 6, 0xff38bdf8u, "ui_bold", 11);
        text(c, "Table: " + table, nx + 8, ny + 22, pick(dark, 0xfff8fafcu, 0xff0f172au), "ui", 11);
        text(c, "Rows: " + rows + " | Cost: " + cost, nx + 8, ny + 38, pick(dark, 0xff94a3b8u, 0xff64748bu), "ui", 10);
        // The last step gets no arrow. The shaft leaves at half the box's height and takes 24 of
        // the 30 px gap.
        if (i + 1 < nodes.size() && x + w > nx + 190) {
            c.stroke_line(nx + 160, ny + 30, nx + 184, ny + 30, 0xff64748bu, 1.5);
            c.stroke_line(nx + 178, ny + 26, nx + 184, ny + 30, 0xff64748bu, 1.5);
            c.stroke_line(nx + 178, ny + 34, nx + 184, ny + 30, 0xff64748bu, 1.5);
        }
        nx += 190;
    }
    return a[0];
}

}  // namespace ovex::userland::velth::painters
