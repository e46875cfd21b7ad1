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
    for i in range(3000000):
        s = s + c["add"](1)
    return s


print(run())
