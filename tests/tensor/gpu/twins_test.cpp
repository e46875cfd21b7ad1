// The card's builtins and operators against their CPU twins, through the
// stand-in driver running the kernel text: one table of shapes (odd sizes,
// one-element tensors, every broadcast mode in both orders, numbers on
// either side). Exact where the card does the CPU's arithmetic, within
// 1e-6 of the largest value where a function or an optimiser step runs.
#include "gpu_run.h"

namespace {

using gpu_test::GpuProcess;

// The script keeps two counters, and check() prints a line for a mismatch and carries on, so one
// run lists what differs. close() brings the card's result back and scales its limit by the
// largest absolute value of the CPU's: a largest value of 3 allows a gap of 3e-6, and an all-zero
// result allows none. made_on_gpu() switches the device for one creation and sets it back to
// "cpu", without which the plain tensors made later, the CPU side of the comparisons, would land
// on the card too. Inputs to log and the divisors in b start at 0.5, which keeps them clear of
// zero.
const std::string twins_script =
    "let shapes = [[1], [7], [33], [300], [1, 1], [3, 5], [17, 33], [2, 257]]\n"
    "fn close(g, c) {\n"
    "  if tensor_shape(g) != tensor_shape(c) { return false }\n"
    "  let d = tensor_max_abs_diff(tensor_cpu(g), c)\n"
    "  let m = tensor_item(tensor_max(tensor_abs(c)))\n"
    "  return d <= 1e-6 * m\n"
    "}\n"
    "fn made_on_gpu(f, a) {\n"
    "  tensor_device(\"gpu\")\n"
    "  let t = f(a)\n"
    "  tensor_device(\"cpu\")\n"
    "  return t\n"
    "}\n"
    "let bad = 0\n"
    "let checks = 0\n"
    "fn check(ok, what, shape) {\n"
    "  checks = checks + 1\n"
    "  if !ok {\n"
    "    print(\"differs:\", what, shape)\n"
    "    bad = bad + 1\n"
    "  }\n"
    "}\n"
    "let fns = [[\"exp\", tensor_exp], [\"tanh\", tensor_tanh], [\"sigmoid\", tensor_sigmoid], [\"relu\", tensor_relu], [\"step\", tensor_step], [\"gelu\", tensor_gelu], [\"gelu_grad\", tensor_gelu_grad], [\"abs\", tensor_abs]]\n"
    "for s in shapes {\n"
    "  let c = tensor_uniform(s, -3, 3, 11)\n"
    "  let p = tensor_uniform(s, 0.5, 4, 12)\n"
    "  let g = tensor_gpu(c)\n"
    "  let gp = tensor_gpu(p)\n"
    "  let u = made_on_gpu(fn(x) { return tensor_uniform(x, -3, 3, 11) }, s)\n"
    "  check(tensor_on_gpu(u) && u == c, \"uniform\", s)\n"
    "  let z = made_on_gpu(tensor_zeros, s)\n"
    "  check(tensor_on_gpu(z) && z == tensor_zeros(s), \"zeros\", s)\n"
    "  let f7 = made_on_gpu(fn(x) { return tensor_full(x, 0.1) }, s)\n"
    "  check(tensor_on_gpu(f7) && f7 == tensor_full(s, 0.1), \"full\", s)\n"
    "  for f in fns {\n"
    "    check(close(f[1](g), f[1](c)), f[0], s)\n"
    "  }\n"
    "  check(close(tensor_log(gp), tensor_log(p)), \"log\", s)\n"
    "  check(close(tensor_sqrt(gp), tensor_sqrt(p)), \"sqrt\", s)\n"
    "  check(close(tensor_pow(gp, 2.5), tensor_pow(p, 2.5)), \"pow\", s)\n"
    "  check(close(tensor_gelu_grad(g, gp), tensor_gelu_grad(c, p)), \"gelu_grad2\", s)\n"
    "  check(close(-g, -c), \"negate\", s)\n"
    "  check(tensor_copy(g) == c, \"copy\", s)\n"
    "  if len(tensor_list(c)) == 1 {\n"
    "    check(tensor_item(g) == tensor_item(c), \"item\", s)\n"
    "  }\n"
    "  check(tensor_argmax(g) == tensor_argmax(c), \"argmax\", s)\n"
    "  check(tensor_argmax(g, \"bytes\") == tensor_argmax(c, \"bytes\"), \"argmax bytes\", s)\n"
    "}\n"
    "for s in shapes {\n"
    "  let w = tensor_uniform(s, -1, 1, 31)\n"
    "  let m = tensor_uniform(s, -0.1, 0.1, 32)\n"
    "  let v = tensor_uniform(s, 0, 0.1, 33)\n"
    "  let gw = tensor_gpu(w)\n"
    "  let gm = tensor_gpu(m)\n"
    "  let gv = tensor_gpu(v)\n"
    "  for step in 1..4 {\n"
    "    let g = tensor_uniform(s, -1, 1, 40 + step)\n"
    "    tensor_adam(w, g, m, v, step, 0.01, 0.9, 0.99, 1e-8, 0.01)\n"
    "    let r = tensor_adam(gw, tensor_gpu(g), gm, gv, step, 0.01, 0.9, 0.99, 1e-8, 0.01)\n"
    "    check(r == gw, \"adam returns w\", s)\n"
    "  }\n"
    "  check(close(gw, w) && close(gm, m) && close(gv, v), \"adam\", s)\n"
    "  tensor_adam(w, w, m, v, 1, 0.5)\n"
    "  tensor_adam(gw, gw, gm, gv, 1, 0.5)\n"
    "  check(close(gw, w) && close(gm, m) && close(gv, v), \"adam defaults\", s)\n"
    "}\n"
    "let pairs = [[[3, 5], [3, 5]], [[3, 5], [1]], [[3, 5], [1, 1]], [[3, 5], [5]], [[3, 5], [1, 5]], [[3, 5], [3, 1]], [[17, 33], [33]], [[17, 33], [17, 1]], [[2, 257], [1, 257]], [[300], [300]], [[300], [1]], [[1], [1, 1]], [[1, 1], [1]]]\n"
    "let ops = [[\"+\", fn(a, b) { return a + b }], [\"-\", fn(a, b) { return a - b }], [\"*\", fn(a, b) { return a * b }], [\"/\", fn(a, b) { return a / b }]]\n"
    "for pr in pairs {\n"
    "  for order in [0, 1] {\n"
    "    let sa = pr[order]\n"
    "    let sb = pr[1 - order]\n"
    "    let a = tensor_uniform(sa, -2, 2, 21)\n"
    "    let b = tensor_uniform(sb, 0.5, 2, 22)\n"
    "    for o in ops {\n"
    "      let f = o[1]\n"
    "      let want = f(a, b)\n"
    "      check(f(tensor_gpu(a), tensor_gpu(b)) == want, o[0], [sa, sb])\n"
    "      check(f(tensor_gpu(a), b) == want, o[0] + \" cpu right\", [sa, sb])\n"
    "      check(f(a, tensor_gpu(b)) == want, o[0] + \" cpu left\", [sa, sb])\n"
    "      check(f(tensor_gpu(a), 1.5) == f(a, 1.5), o[0] + \" number right\", sa)\n"
    "      check(f(1.5, tensor_gpu(a)) == f(1.5, a), o[0] + \" number left\", sa)\n"
    "    }\n"
    "  }\n"
    "}\n"
    "print(\"bad\", bad, \"of\", checks)\n";

// Data reaches the card in two ways here: tensors copied there with tensor_gpu(), and tensors
// created there while the device is "gpu". For uniform, zeros and full the script also asks
// tensor_on_gpu(), because equality alone would pass for a tensor that had stayed on the CPU. The
// Adam part runs both sides for three steps with the same gradients and compares w, m and v
// afterwards, since the call updates them in place and an error in one step would carry into the
// next.
TEST_F(GpuProcess, EveryBuiltinEqualsItsCpuTwin) {
    // The random tensors come from fixed seeds, so a failure repeats from run to run. The uniform
    // check depends on this: it makes the same shape, range and seed 11 on both devices and wants
    // equal numbers. Adam's gradients use 40 + step, giving seeds 41, 42 and 43.
    auto r = velth(twins_script);
    // The total is part of the expectation, so a loop that ends early or a dropped check fails
    // even when nothing differs. The first loop makes 19 checks for 8 shapes plus 2 item checks
    // for the one-element shapes, 154 together. The Adam loop makes 3 + 2 for 8 shapes, 40. The
    // operators make 13 pairs x 2 orders x 4 operators x 5 operand forms, 520. That gives 154 + 40
    // + 520 = 714. Adding a shape, a function or a pair means working this number out again.
    EXPECT_EQ(r.out, "bad 0 of 714\n") << r.err;
    // The status is checked apart from the text because a process can print its last line and
    // still end badly afterwards, for instance while it shuts down. Both checks show the error
    // stream, which holds what the output lacks when the script stops early.
    EXPECT_EQ(r.status, 0) << r.err;
}

// Element access, layouts, whole rows and cross-entropy, reached through
// scripts as any program reaches them: every answer equals the CPU's bit for
// bit (cross-entropy within 1e-6 of the largest value), and every refusal
// reads as the CPU's does unless the card's version has words of its own.
// None of these calls falls back to the CPU.
const std::string rows_twins_script = R"vl(
fn le(rows) {
  let out = []
  for r in rows {
    out = out + [r % 256, floor(r / 256), 0, 0]
  }
  return bytes(out)
}
let bad = 0
let checks = 0
fn check(ok, what, shape) {
  checks = checks + 1
  if !ok {
    print("differs:", what, shape)
    bad = bad + 1
  }
}
fn same(g, c) {
  return tensor_on_gpu(g) && tensor_cpu(g) == c
}
fn close(g, c) {
  if !tensor_on_gpu(g) || tensor_shape(g) != tensor_shape(c) { return false }
  let d = tensor_max_abs_diff(tensor_cpu(g), c)
  let m = tensor_item(tensor_max(tensor_abs(c)))
  return d <= 1e-6 * m
}
fn at(t, i) {
  if len(tensor_shape(t)) == 1 { return tensor_get(t, i[1]) }
  return tensor_get(t, i[0], i[1])
}
fn put(t, i, x) {
  if len(tensor_shape(t)) == 1 { return tensor_set(t, i[1], x) }
  return tensor_set(t, i[0], i[1], x)
}
let shapes = [[1], [7], [33], [300], [1, 1], [3, 5], [17, 33], [2, 257], [300, 1], [1, 300]]
for s in shapes {
  let c = tensor_uniform(s, -3, 3, 51)
  let g = tensor_gpu(c)
  let R = 1
  let C = s[0]
  if len(s) == 2 {
    R = s[0]
    C = s[1]
  }
  let n = R * C
  let spots = [[0, 0], [R - 1, C - 1], [floor(R / 2), floor(C / 2)]]
  let values = [0.1, -7, 1e30, 0.1e0, 3.25]
  let gc = tensor_copy(g)
  let cc = tensor_copy(c)
  for k in 0..len(spots) {
    let i = spots[k]
    check(at(g, i) == at(c, i), "get", [s, i])
    check(put(gc, i, values[k]) == gc, "set returns t", [s, i])
    put(cc, i, values[k])
    check(at(gc, i) == at(cc, i), "get after set", [s, i])
  }
  check(same(gc, cc), "set", s)
  for x in [0, -0.0, 2.5, 0.1, 0.1e0, -1e-40] {
    check(tensor_fill(gc, x) == gc, "fill returns t", s)
    tensor_fill(cc, x)
    check(same(gc, cc), "fill", [s, x])
    check(at(gc, [R - 1, C - 1]) == at(cc, [R - 1, C - 1]), "get after fill", [s, x])
  }
  for to in [[n], [1, n], [n, 1], [C, R]] {
    check(same(tensor_reshape(g, to), tensor_reshape(c, to)), "reshape", [s, to])
  }
  let r = tensor_reshape(g, [n])
  tensor_set(r, 0, 99)
  check(at(g, [0, 0]) != 99, "reshape copies", s)
  check(same(tensor_transpose(g), tensor_transpose(c)), "transpose", s)
  check(same(tensor_transpose(tensor_transpose(g)), tensor_reshape(c, [R, C])), "transpose twice", s)
  if len(s) == 2 {
    for axis in [0, 1] {
      let L = s[axis]
      for se in [[0, L], [0, 1], [L - 1, L], [floor(L / 2), L], [floor(L / 3), floor(L / 3) + 1]] {
        check(same(tensor_slice(g, axis, se[0], se[1]), tensor_slice(c, axis, se[0], se[1])), "slice", [s, axis, se])
      }
    }
    let picks = [[0], [R - 1, 0, R - 1, R - 1], [floor(R / 2), 0, R - 1, floor(R / 3), 0]]
    for p in picks {
      check(same(tensor_gather(g, p), tensor_gather(c, p)), "gather", [s, p])
      check(same(tensor_gather(g, le(p)), tensor_gather(c, p)), "gather bytes", [s, p])
      let src = tensor_uniform([len(p), C], -1, 1, 61 + len(p))
      let gd = tensor_gpu(c)
      let cd = tensor_copy(c)
      check(tensor_scatter_add(gd, p, tensor_gpu(src)) == gd, "scatter returns dst", [s, p])
      tensor_scatter_add(cd, p, src)
      check(same(gd, cd), "scatter_add", [s, p])
      tensor_scatter_add(gd, le(p), src)
      tensor_scatter_add(cd, p, src)
      check(same(gd, cd), "scatter_add bytes, cpu src", [s, p])
    }
    let other = tensor_uniform([R, 3], -1, 1, 71)
    let under = tensor_uniform([2, C], -1, 1, 72)
    check(same(tensor_concat([g], 0), c), "concat one", s)
    check(same(tensor_concat([g, other, c], 1), tensor_concat([c, other, c], 1)), "concat columns", s)
    check(same(tensor_concat([under, g, tensor_gpu(under)], 0), tensor_concat([under, c, under], 0)), "concat rows", s)
    let targets = []
    for i in 0..R {
      targets = targets + [(i * 7) % C]
    }
    let lg = tensor_gpu(c * 4)
    let gce = tensor_cross_entropy(lg, targets)
    let cce = tensor_cross_entropy(c * 4, targets)
    check(close(gce[0], cce[0]) && close(gce[1], cce[1]), "cross_entropy", s)
    let bce = tensor_cross_entropy(lg, le(targets))
    check(same(bce[0], tensor_cpu(gce[0])) && same(bce[1], tensor_cpu(gce[1])), "cross_entropy bytes", s)
  }
}
let v = tensor_uniform([3], -1, 1, 1)
let m = tensor_uniform([2, 3], -1, 1, 2)
let gv = tensor_gpu(v)
let gm = tensor_gpu(m)
let cases = [
  ["get no index", fn(v, m) { return tensor_get(v) }],
  ["get out", fn(v, m) { return tensor_get(v, 3) }],
  ["get neg", fn(v, m) { return tensor_get(m, 0, -1) }],
  ["get real", fn(v, m) { return tensor_get(m, 1.0, 0) }],
  ["get list", fn(v, m) { return tensor_get([v], 0) }],
  ["set count", fn(v, m) { return tensor_set(m, 0, 0) }],
  ["set out", fn(v, m) { return tensor_set(m, 2, 0, 1) }],
  ["set value", fn(v, m) { return tensor_set(m, 0, 0, "s") }, "tensor_set() wants a number for the value"],
  ["set list", fn(v, m) { return tensor_set([v], 0, 1) }],
  ["fill value", fn(v, m) { return tensor_fill(v, "x") }, "tensor_fill() wants a number for the value"],
  ["fill list", fn(v, m) { return tensor_fill([v], 1) }],
  ["reshape count", fn(v, m) { return tensor_reshape(m, [4]) }],
  ["reshape empty", fn(v, m) { return tensor_reshape(m, []) }, "tensor_reshape() wants a shape: a list like [3] or [2, 4]"],
  ["reshape three", fn(v, m) { return tensor_reshape(m, [1, 2, 3]) }, "tensor_reshape() wants a shape: a list like [3] or [2, 4]"],
  ["reshape zero", fn(v, m) { return tensor_reshape(m, [6, 0]) }],
  ["reshape real", fn(v, m) { return tensor_reshape(m, [6.0]) }],
  ["reshape not list", fn(v, m) { return tensor_reshape(m, 6) }],
  ["reshape huge", fn(v, m) { return tensor_reshape(m, [3, 6148914691236517206]) }],
  ["reshape list", fn(v, m) { return tensor_reshape([v], [3]) }],
  ["slice vector", fn(v, m) { return tensor_slice(v, 0, 0, 1) }],
  ["slice axis", fn(v, m) { return tensor_slice(m, 2, 0, 1) }],
  ["slice empty", fn(v, m) { return tensor_slice(m, 0, 1, 1) }],
  ["slice past", fn(v, m) { return tensor_slice(m, 1, 0, 4) }],
  ["slice real", fn(v, m) { return tensor_slice(m, 1, 0.0, 1) }],
  ["slice list", fn(v, m) { return tensor_slice([v], 0, 0, 1) }],
  ["transpose list", fn(v, m) { return tensor_transpose([v]) }],
  ["gather vector", fn(v, m) { return tensor_gather(v, [0]) }],
  ["gather none", fn(v, m) { return tensor_gather(m, []) }],
  ["gather out", fn(v, m) { return tensor_gather(m, [0, 2]) }],
  ["gather real", fn(v, m) { return tensor_gather(m, [0.0]) }],
  ["gather bytes", fn(v, m) { return tensor_gather(m, bytes([1, 0, 0])) }],
  ["gather bytes out", fn(v, m) { return tensor_gather(m, le([7])) }],
  ["gather kind", fn(v, m) { return tensor_gather(m, 1) }],
  ["gather list", fn(v, m) { return tensor_gather([v], [0]) }],
  ["scatter count", fn(v, m) { return tensor_scatter_add(m, [0], m) }],
  ["scatter cols", fn(v, m) { return tensor_scatter_add(m, [0, 1, 0], tensor_transpose(m)) }],
  ["scatter out", fn(v, m) { return tensor_scatter_add(m, [0, 2], m) }],
  ["scatter src", fn(v, m) { return tensor_scatter_add(m, [0], v) }],
  ["scatter dst", fn(v, m) { return tensor_scatter_add(v, [0], m) }],
  ["scatter src kind", fn(v, m) { return tensor_scatter_add(m, [0], 3) }],
  ["concat empty", fn(v, m) { return tensor_concat([], v) }],
  ["concat not list", fn(v, m) { return tensor_concat(m, 0) }],
  ["concat axis", fn(v, m) { return tensor_concat([m], 2) }],
  ["concat axis real", fn(v, m) { return tensor_concat([m], 1.0) }],
  ["concat vector", fn(v, m) { return tensor_concat([m, v], 0) }],
  ["concat kind", fn(v, m) { return tensor_concat([m, 3], 0) }],
  ["concat line", fn(v, m) { return tensor_concat([m, tensor_transpose(m)], 0) }],
  ["concat line 1", fn(v, m) { return tensor_concat([m, tensor_transpose(m)], 1) }],
  ["ce vector", fn(v, m) { return tensor_cross_entropy(v, [0]) }],
  ["ce count", fn(v, m) { return tensor_cross_entropy(m, [0]) }],
  ["ce class", fn(v, m) { return tensor_cross_entropy(m, [0, 3]) }],
  ["ce neg", fn(v, m) { return tensor_cross_entropy(m, [0, -1]) }],
  ["ce kind", fn(v, m) { return tensor_cross_entropy(m, "ab") }],
  ["ce bytes", fn(v, m) { return tensor_cross_entropy(m, bytes([0, 0])) }],
  ["ce list", fn(v, m) { return tensor_cross_entropy([m], [0, 1]) }]
]
// Each refusal reads the same on either device, except where the card's
// version has its own words (the third element).
for c in cases {
  let a = try_call(c[1], v, m)
  let b = try_call(c[1], gv, gm)
  let want = a.error
  if len(c) > 2 { want = c[2] }
  check(!a.ok && !b.ok && b.error == want, c[0] + ": " + b.error, a.error)
}
print(tensor_gpu_info().fallbacks)
print("bad", bad, "of", checks)
)vl";

// Vectors are treated as one row: for [7] the script sets R = 1 and C = 7, and at() and put() drop
// the row index, so the spots [0, 0], [0, 6] and [0, 3] reach elements 0, 6 and 3. le() writes an
// index as four bytes, low byte first, with the upper two fixed at zero: row 299 becomes 43, 1, 0,
// 0. That covers indices up to 65535, well past the largest one used here. same() and close() also
// demand that the result lives on the card, so a right answer left on the CPU counts as a
// difference.
TEST_F(GpuProcess, RowBuiltinsEqualTheirCpuTwins) {
    // Row picks repeat on purpose. With [R - 1, 0, R - 1, R - 1] the last row receives three
    // source rows in scatter_add, so the card has to add them up, in an order that gives the CPU's
    // floats, rather than keep the last one written. The second scatter starts from the result of
    // the first and takes its source from the CPU, which also tries mixed devices. The reshape
    // check writes 99 into the reshaped tensor and reads the original, proving that the two share
    // no storage.
    auto r = velth(rows_twins_script);
    // The empty map on the first line is the record of fallbacks, printed after the refusals so
    // that it covers the whole script. The count adds up as 35 checks for 10 shapes, 30 more for
    // the 6 matrix shapes, and 55 refusals: 350 + 180 + 55 = 585. In a refusal both devices must
    // fail and the card's message must match. In "reshape huge" the sizes 3 and
    // 6148914691236517206 multiply to 2^64 + 2, which wraps to 2 in 64 bits, so a plain product
    // cannot be relied on there.
    EXPECT_EQ(r.out, "{}\nbad 0 of 585\n") << r.err;
    // A refusal inside the script is caught by try_call and does not end the process. A status
    // other than 0 therefore points to an error outside those cases, or to trouble after the last
    // print.
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
