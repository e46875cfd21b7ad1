// r3d_mesh of a 50-part character at cell 0.1 beside numpy sampling the
// same distance field on the same grid plus scikit-image's marching cubes
// over it (mesh_peer.py, /usr/bin/python3). Several runs each, wall time;
// the ratio is our median / the peer's median (sampling + surface): below
// 1.0 is faster. Ours also projects every vertex onto the surface and
// shades and weights it, which the peer does not.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "../common/peer_run.h"
#include "core/value/value.h"
#include "core/vm/vm.h"
#include "r3d/r3d_builtins.h"

using namespace ovex::userland::velth;

namespace {

// Builds a character from limb, box and ellipsoid parts, then turns each part, in one loop, into a
// map for bi_r3d_mesh and JSON text for the Python peer. The same loop grows the box that fixes
// the peer's grid. Our runs are timed first, in this process; the peer then reads the JSON on
// stdin and prints its own timings, and the medians are compared. A new part field has to go into
// both the map and the JSON, or the two sides mesh different shapes.
constexpr double CELL = 0.1;
constexpr int RUNS = 5;

// A limb uses a, b, r0 and r1; the other kinds use c, r and round. Bone, blend and carve apply to
// both, and main sends only the fields that belong to the kind.
struct Part {
    const char* kind;
    int bone;
    std::vector<double> a, b, c, r;  // bone space
    double r0 = 0, r1 = -1, round = 0.6, blend = 0.8;
    bool carve = false;
};

// Bones move only: their rest matrices are translations.
const double bone_at[6][3] = {{0, 0, 0},      {0, 0, 4.6},    {1.1, 0, 3.9},
                              {-1.1, 0, 3.9}, {0.45, 0, 2.2}, {-0.45, 0, 2.2}};

// The count is 16 parts on bones 0 and 1, 13 for each arm and 4 for each leg: 16 + 26 + 8 = 50.
std::vector<Part> character() {
    std::vector<Part> p;
    auto limb = [&](int bone, std::vector<double> a, std::vector<double> b, double r0, double r1) {
        // The braces fill members in declaration order. Since a, b, c and r share one type,
        // reordering them in Part would still compile and put the values in the wrong fields.
        Part q{"limb", bone, a, b, {}, {}};
        q.r0 = r0;
        q.r1 = r1;
        p.push_back(q);
    };
    // Blend comes last, so a part that changes it must spell out round and carve as well.
    auto solid = [&](const char* kind, int bone, std::vector<double> c, std::vector<double> r,
                     double round = 0.6, bool carve = false, double blend = 0.8) {
        Part q{kind, bone, {}, {}, c, r};
        q.round = round;
        q.carve = carve;
        q.blend = blend;
        p.push_back(q);
    };
    solid("ellipsoid", 0, {0, 0, 3.3}, {0.9, 0.55, 1.1});
    solid("ellipsoid", 0, {0, 0, 2.3}, {0.8, 0.5, 0.5});
    solid("box", 0, {0, 0.1, 3.7}, {0.85, 0.5, 0.45}, 0.3);
    limb(0, {0, 0, 4.2}, {0, 0, 4.6}, 0.25, 0.25);
    solid("box", 0, {0, -0.7, 3.4}, {0.6, 0.25, 0.7}, 0.15);
    solid("box", 0, {0, 0, 2.75}, {1.0, 0.7, 0.08}, 0.05, true, 0.1);
    for (double s : {1.0, -1.0}) solid("ellipsoid", 0, {s, 0, 4.0}, {0.35, 0.35, 0.25});
    solid("ellipsoid", 1, {0, 0, 0.45}, {0.45, 0.5, 0.55});
    solid("ellipsoid", 1, {0, 0.2, 0.15}, {0.25, 0.2, 0.15});
    limb(1, {0, 0.45, 0.45}, {0, 0.62, 0.4}, 0.08, 0.05);
    for (double s : {1.0, -1.0})
        solid("ellipsoid", 1, {s * 0.17, 0.45, 0.55}, {0.08, 0.06, 0.06}, 0.6, true, 0.05);
    for (double s : {1.0, -1.0}) solid("ellipsoid", 1, {s * 0.45, 0, 0.45}, {0.08, 0.15, 0.18});
    limb(1, {0, 0, 0.9}, {0, 0, 1.2}, 0.45, 0.3);
    // Side 0 is bone 2 at x = 1.1 and side 1 is bone 3 at x = -1.1; s mirrors the x offsets to
    // match.
    for (int side = 0; side < 2; ++side) {
        const double s = side ? -1 : 1;
        const int bone = 2 + side;
        limb(bone, {0, 0, 0}, {s * 0.2, 0, -1.0}, 0.22, 0.18);
        limb(bone, {s * 0.2, 0, -1.0}, {s * 0.3, 0.2, -1.9}, 0.18, 0.14);
        solid("box", bone, {s * 0.32, 0.22, -2.15}, {0.08, 0.15, 0.18}, 0.06);
        // Five fingers at y = 0.10 to 0.34 in steps of 0.06, each of two limbs. The second starts
        // at the first one's end point and radius, so the joint has no step.
        for (int f = 0; f < 5; ++f) {
            const double y = 0.1 + 0.06 * f;
            limb(bone, {s * 0.34, y, -2.3}, {s * 0.36, y, -2.45}, 0.06, 0.05);
            limb(bone, {s * 0.36, y, -2.45}, {s * 0.37, y, -2.58}, 0.05, 0.04);
        }
    }
    for (int side = 0; side < 2; ++side) {
        const int bone = 4 + side;
        limb(bone, {0, 0, 0}, {0, 0, -1.0}, 0.3, 0.24);
        limb(bone, {0, 0, -1.0}, {0, 0.05, -2.0}, 0.24, 0.16);
        solid("box", bone, {0, 0.2, -2.1}, {0.15, 0.3, 0.1}, 0.08);
        solid("ellipsoid", bone, {0, 0.1, -1.0}, {0.15, 0.12, 0.15});
    }
    return p;
}

Value list_of(const std::vector<double>& v) {
    std::vector<Value> out;
    for (double d : v) out.push_back(make_real(d));
    return make_list(out);
}

// 17 significant digits bring a double back unchanged, so the peer works on the same numbers as
// our side.
std::string json_list(const std::vector<double>& v) {
    std::ostringstream o;
    o.precision(17);
    o << '[';
    for (size_t i = 0; i < v.size(); ++i) o << (i ? ", " : "") << v[i];
    return o.str() + "]";
}

double len3(const double* a, const double* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

}  // namespace

int main() {
    bench::print_load();
    const auto parts = character();
    // Twelve numbers per bone, the rows of a 3 x 4 matrix: no rotation, with the translation in
    // the fourth column. Bone 1 ends its third row with 4.6.
    std::vector<double> rest;
    for (const auto& b : bone_at)
        for (double v : {1.0, 0.0, 0.0, b[0], 0.0, 1.0, 0.0, b[1], 0.0, 0.0, 1.0, b[2]})
            rest.push_back(v);
    std::vector<Value> items;
    std::ostringstream js;
    js.precision(17);
    js << "[";
    // The sampling box as the builder makes it, for the peer's grid.
    double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
    for (size_t k = 0; k < parts.size(); ++k) {
        const Part& p = parts[k];
        auto m = new_map();
        m->set("kind", make_string(p.kind));
        m->set("bone", make_int(p.bone));
        m->set("blend", make_real(p.blend));
        js << (k ? ", " : "") << "{\"kind\": \"" << p.kind << "\", \"bone\": " << p.bone
           << ", \"blend\": " << p.blend << (p.carve ? ", \"carve\": true" : "");
        // Adding the offset is enough to leave bone space only while the rest matrices are pure
        // translations; a rotated bone would need its full matrix here.
        const double* o = bone_at[p.bone];
        double centre[3], reach;
        if (std::string(p.kind) == "limb") {
            m->set("a", list_of(p.a));
            m->set("b", list_of(p.b));
            m->set("r0", make_real(p.r0));
            m->set("r1", make_real(p.r1));
            js << ", \"a\": " << json_list(p.a) << ", \"b\": " << json_list(p.b)
               << ", \"r0\": " << p.r0 << ", \"r1\": " << p.r1;
            const double A[3] = {p.a[0] + o[0], p.a[1] + o[1], p.a[2] + o[2]};
            const double B[3] = {p.b[0] + o[0], p.b[1] + o[1], p.b[2] + o[2]};
            for (int i = 0; i < 3; ++i) centre[i] = (A[i] + B[i]) / 2;
            // A sphere round the midpoint that holds both end balls. The neck, z 4.2 to 4.6 with
            // radius 0.25, gets centre 4.4 and reach 0.2 + 0.25 = 0.45.
            reach = len3(A, B) / 2 + std::max(p.r0, p.r1);
        } else {
            m->set("c", list_of(p.c));
            m->set("r", list_of(p.r));
            m->set("round", make_real(p.round));
            js << ", \"c\": " << json_list(p.c) << ", \"r\": " << json_list(p.r)
               << ", \"round\": " << p.round;
            for (int i = 0; i < 3; ++i) centre[i] = p.c[i] + o[i];
            // The half diagonal, which reaches a box's corners and is more than an ellipsoid
            // needs.
            reach = std::sqrt(p.r[0] * p.r[0] + p.r[1] * p.r[1] + p.r[2] * p.r[2]);
        }
        if (p.carve) m->set("carve", make_bool(true));
        js << "}";
        items.push_back(make_map_value(m));
        // Carved parts are already in both lists by now; they only skip widening the box.
        if (p.carve) continue;
        // Room for the blend plus two cells on each side. For the neck e is 0.8 + 0.45 + 0.2 =
        // 1.45, so the box reaches at least z = 5.85.
        const double e = p.blend + reach + 2 * CELL;
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], centre[i] - e);
            hi[i] = std::max(hi[i], centre[i] + e);
        }
    }
    js << "]";
    // Dims count sample points, one more than the cells: a span of 6.95 gives 70 cells and 71
    // points.
    int64_t dims[3];
    for (int i = 0; i < 3; ++i)
        dims[i] = static_cast<int64_t>(std::ceil((hi[i] - lo[i]) / CELL)) + 1;

    Vm vm;
    register_r3d_builtins(vm);
    std::string err;
    std::vector<Value> targs{make_int(16), make_int(16)};
    Value target = bi_r3d_target(vm, targs, err);
    auto opts = new_map();
    opts->set("rest", list_of(rest));
    opts->set("cell", make_real(CELL));
    std::vector<Value> args{target, make_int(1), make_list(items), make_map_value(opts)};
    std::vector<double> ours;
    int64_t verts = 0, tris = 0;
    for (int r = 0; r < RUNS; ++r) {
        const auto t0 = bench::Clock::now();
        Value res = bi_r3d_mesh(vm, args, err);
        // The clock is read before the result is looked at, and res is released at the end of the
        // pass, so neither is timed.
        ours.push_back(bench::seconds_since(t0) * 1000);
        if (!res.map_obj()) {
            std::printf("r3d_mesh failed: %s\n", err.c_str());
            return 1;
        }
        verts = res.map_obj()->find("verts")->as_int();
        tris = res.map_obj()->find("tris")->as_int();
    }
    // The process id keeps runs going on at the same time from sharing a file.
    const std::string input = "/tmp/bench-r3d-mesh-" + std::to_string(getpid()) + ".json";
    if (FILE* f = std::fopen(input.c_str(), "w")) {
        std::fprintf(
            f,
            "{\"cell\": %.17g, \"lo\": [%.17g, %.17g, %.17g], \"dims\": [%lld, %lld, %lld], "
            "\"rest\": %s, \"parts\": %s}\n",
            CELL, lo[0], lo[1], lo[2], static_cast<long long>(dims[0]),
            static_cast<long long>(dims[1]), static_cast<long long>(dims[2]),
            json_list(rest).c_str(), js.str().c_str());
        std::fclose(f);
    }
    const std::string out = bench::run_text("/usr/bin/python3 " + bench::source_file("bench/r3d_mesh/mesh_peer.py") + " " +
                                            std::to_string(RUNS) + " < " + bench::quote(input));
    // Removed only once the output is in hand, because the peer reads the file through the shell
    // redirect.
    std::remove(input.c_str());
    std::vector<double> peer, sample;
    long long pv = 0, pt = 0;
    std::istringstream lines(out);
    double a, b;
    // A line holds sampling ms, surface ms, vertices and triangles. Reading stops at the first
    // text that is not a number, so output without figures leaves peer empty.
    while (lines >> a >> b >> pv >> pt) {
        sample.push_back(a);
        peer.push_back(a + b);
    }
    std::printf(
        "r3d_mesh: %zu parts, %zu bones, cell %.2f, grid %lld x %lld x %lld, %lld vertices, "
        "%lld triangles\n",
        parts.size(), rest.size() / 12, CELL, static_cast<long long>(dims[0]),
        static_cast<long long>(dims[1]), static_cast<long long>(dims[2]),
        static_cast<long long>(verts), static_cast<long long>(tris));
    std::printf("  r3d_mesh ms:                   ");
    for (double v : ours) std::printf(" %.1f", v);
    std::printf("  (median %.1f)\n", bench::median(ours));
    // A peer that did not run is no failure: our own timings are already printed and the status
    // stays 0.
    if (peer.empty()) {
        std::printf("  peer: could not run (/usr/bin/python3 with numpy and scikit-image)\n");
        return 0;
    }
    std::printf("  numpy field + marching cubes ms:");
    for (double v : peer) std::printf(" %.1f", v);
    std::printf("  (median %.1f; field alone %.1f; %lld vertices, %lld triangles)\n",
                bench::median(peer), bench::median(sample), pv, pt);
    // Medians of 120 ms and 400 ms would print 0.30. The goal is only printed and does not affect
    // the exit status.
    std::printf("  ratio ours / peer: %.2f (goal: at most 0.5)\n",
                bench::median(ours) / bench::median(peer));
    return 0;
}
