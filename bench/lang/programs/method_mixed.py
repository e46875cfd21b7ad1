def counter():
    n = 0
    def add(k):
        nonlocal n
        n = n + k
        return n
    return {"add": add}
def run():
    c = counter()
    s = 0
    t = 0
    for i in range(3000000):
        k = i % 3
        s = s + c["add"](k)
        if k == 1:
            t = t + 1
    return s % 1000003 + t
print(run())
