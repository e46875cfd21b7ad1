def run():
    xs = []
    seed = 42
    for i in range(200000):
        seed = (seed * 1103515245 + 12345) % 2147483648
        xs.append(seed)
    s = sorted(xs)
    return s[0] + s[100000] + s[199999]


print(run())
