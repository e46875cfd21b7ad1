# Gradients of the tensor layers by autograd in float64, and central
# differences of a float64 numpy forward at a few sampled coordinates.
# Usage: grad_reference.py DIR; DIR/case.json names the case, its inputs
# (DIR/<name>.f32 with shapes) and the upstream gradient; writes
# DIR/grad_<name>.f32 and DIR/fd_<name>.f32 (NaN where not sampled).
import json, math, sys
import numpy as np
import torch

torch.set_num_threads(1)  # tiny problems: threads only cost here

d = sys.argv[1]
desc = json.load(open(d + "/case.json"))
arr = {k: np.fromfile(d + "/" + k + ".f32", np.float32).astype(np.float64).reshape(s)
       for k, s in desc["inputs"].items()}
wrt = desc["wrt"]
case = desc["case"]
P = desc.get("params", {})

def gelu(x, lib):
    return 0.5 * x * (1 + lib.tanh(math.sqrt(2 / math.pi) * (x + 0.044715 * x ** 3)))

def softmax_np(s):
    e = np.exp(s - s.max(axis=-1, keepdims=True))
    return e / e.sum(axis=-1, keepdims=True)

def attention(q, k, v, lib, B, T, N, H, causal, lens):
    dh = q.shape[1] // H
    out_rows = []
    for s in range(B):
        heads = []
        for h in range(H):
            qh = q[s * T:(s + 1) * T, h * dh:(h + 1) * dh]
            kh = k[s * N:(s + 1) * N, h * dh:(h + 1) * dh]
            vh = v[s * N:(s + 1) * N, h * dh:(h + 1) * dh]
            sc = (qh @ kh.T) / math.sqrt(dh)
            mask = np.zeros((T, N), bool)
            for i in range(T):
                last = (lens[s] if lens else N) - 1
                if causal: last = min(last, i)
                mask[i, last + 1:] = True
            if lib is torch:
                sc = sc.masked_fill(torch.from_numpy(mask), float("-inf"))
                heads.append(torch.softmax(sc, -1) @ vh)
            else:
                sc = np.where(mask, -np.inf, sc)
                heads.append(softmax_np(sc) @ vh)
        out_rows.append(lib.cat(heads, 1) if lib is torch else np.concatenate(heads, 1))
    return lib.cat(out_rows, 0) if lib is torch else np.concatenate(out_rows, 0)

def forward(a, lib):
    """The scalar whose gradient the builtins give: sum(output * upstream)."""
    if case == "linear":
        y = gelu(a["x"] @ a["w"] + a["b"], lib)
        return (y * a["g"]).sum()
    if case == "layernorm":
        x = a["x"]
        m = x.mean(1, keepdims=True) if lib is np else x.mean(1, keepdim=True)
        var = ((x - m) ** 2).mean(1, keepdims=True) if lib is np else ((x - m) ** 2).mean(1, keepdim=True)
        y = (x - m) / lib.sqrt(var + 1e-5) * a["gain"] + a["bias"]
        return (y * a["dy"]).sum()
    if case == "cross_entropy":
        z = a["logits"]
        t = P["targets"]
        if lib is torch:
            return torch.nn.functional.cross_entropy(z, torch.tensor(t), reduction="mean")
        m = z.max(1, keepdims=True)
        lsm = z - m - np.log(np.exp(z - m).sum(1, keepdims=True))
        return -lsm[np.arange(len(t)), t].mean()
    if case in ("attention", "qkv", "cross"):
        if case == "qkv":
            D = a["qkv"].shape[1] // 3
            q, k, v = a["qkv"][:, :D], a["qkv"][:, D:2 * D], a["qkv"][:, 2 * D:]
        else:
            q, k, v = a["q"], a["k"], a["v"]
        o = attention(q, k, v, lib, P["B"], P["T"], P["N"], P["H"], P["causal"], P.get("lens"))
        return (o * a["dout"]).sum()
    raise SystemExit("unknown case " + case)

ta = {k: torch.tensor(v, dtype=torch.float64, requires_grad=k in wrt) for k, v in arr.items()}
forward(ta, torch).backward()
rng = np.random.default_rng(5)
for name in wrt:
    ta[name].grad.numpy().astype(np.float32).tofile(d + "/grad_" + name + ".f32")
    fd = np.full(arr[name].size, np.nan)
    for idx in rng.choice(arr[name].size, min(12, arr[name].size), replace=False):
        h = 1e-6
        plus = {k: v.copy() for k, v in arr.items()}
        minus = {k: v.copy() for k, v in arr.items()}
        plus[name].flat[idx] += h
        minus[name].flat[idx] -= h
        fd[idx] = (forward(plus, np) - forward(minus, np)) / (2 * h)
    fd.astype(np.float32).tofile(d + "/fd_" + name + ".f32")
