// r3d_project against a numpy port of the item projection, and beside the
// points the drawing builtins place.
#include <cmath>
#include <sstream>

#include "r3d/r3d_call.h"
#include "tensor/tensor.h"

using namespace r3d_test;

namespace {

// Checks r3d_project, called through a script VM, in three ways. Pseudo-random points go both to
// the builtin and, through a temporary binary file, to the Python text held here, and the two
// results are compared row by row. One point is then drawn with r3d_points, and the pick item that
// the drawing leaves on the target must agree with the projection. Last come the error texts and
// the empty tensor. The camera, field of view and options are written out twice, for the builtin
// and on the Python command line, so both places must change together.
const char* port = R"(
import sys, numpy as np
W, H, fov, cx_, cy_, cz_, ang, pit, rol, center_y, y_scale = [float(v) for v in sys.argv[3:14]]
p = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64).reshape(-1, 3)
deg = np.pi / 180
pit = min(max(pit, -85), 85); rol = min(max(rol, -45), 45)
cyaw, syaw = np.cos(ang * deg), np.sin(ang * deg)
cp, sp = np.cos(pit * deg), np.sin(pit * deg)
cr, sr = np.cos(rol * deg), np.sin(rol * deg)
dx, dy, dz = p[:, 0] - cx_, p[:, 1] - cy_, p[:, 2] - cz_
f = cyaw * dx + syaw * dy
r = syaw * dx - cyaw * dy
depth = cp * f + sp * dz
u = cp * dz - sp * f
r2 = cr * r - sr * u
u2 = cr * u + sr * r
focal = (W / 2) / np.tan(fov * np.pi / 360)
with np.errstate(all="ignore"):
    out = np.stack([W / 2 + r2 * focal / depth, H * center_y - u2 * focal * y_scale / depth, depth], axis=1)
out[~(depth >= 0.05)] = 0
out.astype(np.float32).tofile(sys.argv[2])
)";

TEST(R3dProject, HundredThousandPointsMatchTheNumpyPort) {
    REQUIRE_PYTHON_NUMPY();
    const int64_t n = 100000;
    std::vector<float> pts(static_cast<size_t>(n * 3));
    // A fixed seed gives the same points on every run. The product wraps modulo 2^64, the shift
    // keeps the top 53 bits, and the scaling spreads them from -20 up to 40, so the cloud
    // surrounds the camera and many points fall behind it.
    uint64_t s = 17;
    for (float& v : pts) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        v = static_cast<float>(static_cast<double>(s >> 11) * 0x1p-53 * 60 - 20);
    }
    // A NaN in x (row 10) or in z (row 11) makes the depth NaN. The port tests ~(depth >= 0.05)
    // rather than depth < 0.05, because a comparison with NaN is false and only the negated form
    // zeroes such rows.
    pts[3 * 10] = NAN;
    pts[3 * 11 + 2] = NAN;
    // Exactly on the camera, and just behind the near plane.
    for (int k = 0; k < 3; ++k) pts[3 * 12 + k] = k == 2 ? 1.5f : (k == 0 ? 2.0f : -1.0f);
    velth_test::ScriptVm sv;
    std::string err;
    Value t = call(sv, "r3d_target", {make_int(320), make_int(200)}, err);
    auto o = new_map();
    // With these options a point straight ahead lands at x = 320 / 2 = 160 and y = 200 * 0.4 = 80,
    // and vertical offsets are stretched by 1.25.
    o->set("center_y", make_real(0.4));
    o->set("y_scale", make_real(1.25));
    call(sv, "r3d_options", {t, make_map_value(o)}, err);
    ASSERT_EQ(err, "");
    const Value cam = camera(2, -1, 1.5, 33, 20, 10);
    // The tensor gets its own copy of the points, since pts is still needed for the file the port
    // reads.
    Value out = call(sv, "r3d_project", {t, tensor_value({n, 3}, std::vector<float>(pts)), cam, make_real(65)}, err);
    ASSERT_EQ(err, "");
    const TensorObj* got = tensor_of(out);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->shape, (std::vector<int64_t>{n, 3}));

    const std::string in = velth_test::temp_path("velth-r3d-proj") + ".in", res = in + ".out";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(pts.data()),
                                               static_cast<std::streamsize>(pts.size() * 4));
    const std::string py = velth_test::temp_path("velth-r3d-proj") + ".py";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Python opens the script.
    std::ofstream(py) << port;
    auto ran = velth_test::run_oracle("/usr/bin/python3 '" + py + "' '" + in + "' '" + res +
                                      "' 320 200 65 2 -1 1.5 33 20 10 0.4 1.25");
    const std::string want = read_text(res);
    // The files are removed before the assertions below, which leave the test on failure and would
    // otherwise strand them.
    std::remove(in.c_str());
    std::remove(res.c_str());
    std::remove(py.c_str());
    ASSERT_TRUE(ran) << "the numpy port failed";
    // This size check is what keeps the 12-byte reads in the loop inside the buffer.
    ASSERT_EQ(want.size(), pts.size() * 4);
    double worst = 0;
    size_t behind = 0;
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
        float w[3];
        std::memcpy(w, want.data() + 12 * i, 12);
        const float* g = &got->data[3 * i];
        // Depth 0 can only mean a rejected row, because the port keeps depths of 0.05 and more.
        if (w[2] == 0) {
            ++behind;
            EXPECT_TRUE(g[0] == 0 && g[1] == 0 && g[2] == 0) << "row " << i;
            continue;
        }
        worst = std::max({worst, std::fabs(static_cast<double>(g[0]) - w[0]), std::fabs(static_cast<double>(g[1]) - w[1])});
        // The tolerance grows with depth: at 40 it allows 4e-4, in keeping with float precision.
        EXPECT_NEAR(g[2], w[2], 1e-5 * std::fabs(w[2]));
    }
    for (int row : {10, 11, 12}) EXPECT_EQ(got->data[3 * row + 2], 0.0f) << row;
    EXPECT_LT(worst, 1e-4);
    // Makes sure that the rejecting branch was exercised by the random points and not just by the
    // three planted rows.
    EXPECT_GT(behind, 1000u);
    std::printf("r3d_project: %lld points, %zu behind the camera or NaN, worst %.3g pixel\n",
                static_cast<long long>(n), behind, worst);
}

TEST(R3dProject, LandsWhereThePointsAreDrawnAndLeavesTheJitterOut) {
    velth_test::ScriptVm s;
    eval(s, "let t = r3d_target(64, 48)\nlet cam = {x: 0, y: 0, z: 1, angle: 20, pitch: -10}\n"
            "let p = tensor_from([[6, 1, 0.5, 1, 1, 1, 1, 0.2, 5]])\n1");
    auto target = target_of(s, "t");
    eval(s, "r3d_points(t, p, cam, 80)\n1");
    ASSERT_EQ(target->pick_items.size(), 1u);
    // The slice takes columns 0 to 2 of the nine-column row, that is the position (6, 1, 0.5).
    const Value at = eval(s, "tensor_list(r3d_project(t, tensor_slice(p, 1, 0, 3), cam, 80))");
    const std::string want = at.repr();
    std::ostringstream pick;
    pick.precision(9);
    // Held by value, as the next draw adds to the same pick_items and is compared with this first
    // position.
    const PickItem drawn = target->pick_items[0];
    // The drawn point's centre, as the float the projection returns.
    const Value x = make_real(static_cast<float>(drawn.x)), y = make_real(static_cast<float>(drawn.y));
    // The comparison is textual: the coordinate, narrowed to float as the tensor stores it, must
    // print the same digits inside the printed list.
    EXPECT_NE(want.find(x.repr()), std::string::npos) << want << " " << x.repr();
    EXPECT_NE(want.find(y.repr()), std::string::npos) << want << " " << y.repr();
    // With a sub-pixel jitter the drawing moves and the projection does not.
    target->taa_jitter = {0.25, -0.375};
    eval(s, "r3d_points(t, p, cam, 80)\n1");
    ASSERT_EQ(target->pick_items.size(), 2u);
    EXPECT_DOUBLE_EQ(target->pick_items[1].x - drawn.x, 0.25);
    EXPECT_DOUBLE_EQ(target->pick_items[1].y - drawn.y, -0.375);
    EXPECT_EQ(eval(s, "tensor_list(r3d_project(t, tensor_slice(p, 1, 0, 3), cam, 80))").repr(), want);
}

TEST(R3dProject, Messages) {
    velth_test::ScriptVm s;
    eval(s, "let t = r3d_target(8, 8)\nlet cam = {x: 0, y: 0, z: 0, angle: 0}\n1");
    // The last two rows pin the upper limit of the field of view: 179 itself is refused, while
    // 178.5 passes.
    const Case cases[] = {
        {"r3d_project(t, [1, 2, 3], cam, 60)",
         "error: r3d_project() wants the points as a tensor [N, 3] (tensor_from), got a list"},
        {"r3d_project(t, tensor_zeros([2, 4]), cam, 60)",
         "error: r3d_project() wants the points as a tensor [N, 3] (x, y, z a row), got one of shape [2, 4]"},
        {"r3d_project(t, tensor_zeros([3]), cam, 60)",
         "error: r3d_project() wants the points as a tensor [N, 3] (x, y, z a row), got one of shape [3]"},
        {"r3d_project(t, tensor_zeros([1, 3]), 5, 60)", "error: r3d_project(): the camera wants a map {x, y, z, angle}"},
        {"r3d_project(t, tensor_zeros([1, 3]), cam, \"wide\")",
         "error: r3d_project() wants a number, got a string"},
        {"r3d_project(t, tensor_zeros([1, 3]), cam, 179)", "error: r3d_project(): fov_deg must be between 1 and 179"},
        {"tensor_shape(r3d_project(t, tensor_zeros([2, 3]), cam, 178.5))", "[2, 3]"},
    };
    expect_cases(s, cases);
    std::string err;
    // A tensor of no rows is valid input and gives a result of no rows, without an error.
    Value empty = call(s, "r3d_project",
                       {*s.vm->get_global("t"), tensor_value({0, 3}, {}), *s.vm->get_global("cam"), make_real(60)}, err);
    ASSERT_EQ(err, "");
    EXPECT_EQ(tensor_of(empty)->shape, (std::vector<int64_t>{0, 3}));
}

}  // namespace
