# The training script of transformer.vl ported to PyTorch: the same text,
# batches, initial weights (the SplitMix64 draws of tensor_uniform), forward
# pass and Adam step. Usage:
#   transformer_port.py CFG_JSON losses   float64, prints one loss a step
#   transformer_port.py CFG_JSON time N   float32, prints ms per step (best of N)
import json, math, sys, time
import numpy as np
import torch

cfg = json.loads(sys.argv[1])
mode = sys.argv[2]
dt = torch.float64 if mode == "losses" else torch.float32
# The small float64 run is fastest on one thread; the timed run uses the
# thread count it is given.
torch.set_num_threads(int(cfg.get("threads", torch.get_num_threads())) if mode == "time" else 1)
text = ("It was the best of times, it was the worst of times, it was the age of wisdom, it was the age of "
        "foolishness, it was the epoch of belief, it was the epoch of incredulity, it was the season of Light, "
        "it was the season of Darkness, it was the spring of hope, it was the winter of despair, we had "
        "everything before us, we had nothing before us.")
ids = [ord(c) % cfg["vocab"] for c in text]
M64 = (1 << 64) - 1

def uniform(rows, cols, a, seed):
    if mode == "time":
        return np.random.default_rng(seed).uniform(-a, a, (rows, cols)).astype(np.float32)
    s = seed & M64
    out = np.empty(rows * cols, np.float32)
    span, lo = a - (-a), -a
    for i in range(rows * cols):
        s = (s + 0x9E3779B97F4A7C15) & M64
        z = s
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
        z ^= z >> 31
        out[i] = np.float32((z >> 11) * 2.0 ** -53 * span + lo)
    return out.reshape(rows, cols)

p, names = {}, []
seed = [1]
def param(name, value):
    p[name] = torch.tensor(np.asarray(value, np.float64), dtype=dt, requires_grad=True)
    names.append(name)
def weights(name, rows, cols):
    param(name, uniform(rows, cols, 1.0 / math.sqrt(rows), seed[0]))
    seed[0] += 1

d, V, T, L, H = cfg["width"], cfg["vocab"], cfg["T"], cfg["layers"], cfg["heads"]
weights("emb", V, d)
weights("pos", T, d)
for l in range(L):
    k = "l%d." % l
    param(k + "g1", np.ones(d)); param(k + "b1", np.zeros(d))
    weights(k + "wqkv", d, 3 * d); param(k + "bqkv", np.zeros(3 * d))
    weights(k + "wo", d, d); param(k + "bo", np.zeros(d))
    param(k + "g2", np.ones(d)); param(k + "b2", np.zeros(d))
    weights(k + "w1", d, 4 * d); param(k + "c1", np.zeros(4 * d))
    weights(k + "w2", 4 * d, d); param(k + "c2", np.zeros(d))
param("gf", np.ones(d)); param("bf", np.zeros(d))
weights("wout", d, V); param("bout", np.zeros(V))
moments = {n: [torch.zeros_like(p[n]), torch.zeros_like(p[n])] for n in names}
mask = torch.triu(torch.ones(T, T, dtype=torch.bool), 1)

def layernorm(x, g, b):
    m = x.mean(1, keepdim=True)
    var = ((x - m) ** 2).mean(1, keepdim=True)
    return (x - m) / torch.sqrt(var + 1e-5) * g + b

def gelu(x):
    return 0.5 * x * (1 + torch.tanh(math.sqrt(2 / math.pi) * (x + 0.044715 * x ** 3)))

def attention(qkv, B):
    q, k, v = qkv.split(d, 1)
    def heads(t):
        return t.reshape(B, T, H, d // H).transpose(1, 2)
    s = heads(q) @ heads(k).transpose(2, 3) / math.sqrt(d // H)
    s = s.masked_fill(mask, float("-inf"))
    o = torch.softmax(s, -1) @ heads(v)
    return o.transpose(1, 2).reshape(B * T, d)

def step(n):
    B = cfg["batch"]
    span = len(ids) - T - 1
    inputs, targets = [], []
    for b in range(B):
        o = (n * 97 + b * 389) % span
        inputs += ids[o:o + T]
        targets += ids[o + 1:o + T + 1]
    x = p["emb"][torch.tensor(inputs)] + p["pos"].repeat(B, 1)
    for l in range(L):
        k = "l%d." % l
        h1 = layernorm(x, p[k + "g1"], p[k + "b1"])
        att = attention(h1 @ p[k + "wqkv"] + p[k + "bqkv"], B)
        mid = x + att @ p[k + "wo"] + p[k + "bo"]
        h2 = layernorm(mid, p[k + "g2"], p[k + "b2"])
        x = mid + gelu(h2 @ p[k + "w1"] + p[k + "c1"]) @ p[k + "w2"] + p[k + "c2"]
    logits = layernorm(x, p["gf"], p["bf"]) @ p["wout"] + p["bout"]
    loss = torch.nn.functional.cross_entropy(logits, torch.tensor(targets))
    for t in p.values(): t.grad = None
    loss.backward()
    b1, b2, eps, lr = 0.9, 0.999, 1e-8, cfg["lr"]
    c1, c2 = 1 - b1 ** (n + 1), 1 - b2 ** (n + 1)
    with torch.no_grad():
        for name in names:
            w, g = p[name], p[name].grad
            m, v = moments[name]
            m.mul_(b1).add_((1 - b1) * g)
            v.mul_(b2).add_((1 - b2) * g * g)
            w.sub_((m / c1) / (torch.sqrt(v / c2) + eps) * lr)
    return loss.item()

if mode == "losses":
    for n in range(cfg["steps"]):
        print(repr(step(n)))
else:
    runs = int(sys.argv[3])
    step(0)
    best = 1e30
    for n in range(runs):
        t0 = time.perf_counter()
        step(n + 1)
        best = min(best, time.perf_counter() - t0)
    print("%.3f" % (best * 1e3))
