def account():
    bal = 0
    ops = 0
    def step(k):
        nonlocal bal, ops
        a = k * 3 + 1
        b = a % 7
        if b > 3:
            bal = bal + b
        else:
            bal = bal - 1
        ops = ops + 1
        return bal + ops % 5
    return {"step": step}
def run():
    acc = account()
    s = 0
    for i in range(2000000):
        s = s + acc["step"](i)
    return s
print(run())
