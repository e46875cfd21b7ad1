def make(d, v):
    if d == 0:
        return [v, None, None]
    return [v, make(d - 1, v * 2), make(d - 1, v * 2 + 1)]
def sum_(t):
    if t[1] is None:
        return t[0] % 7
    return t[0] % 7 + sum_(t[1]) + sum_(t[2])
def run():
    total = 0
    for i in range(10):
        keep = make(13, i)
        total = total + sum_(make(12, 1)) + sum_(keep)
    return total
print(run())
