def run():
    s = 0
    for i in range(1000000):
        f = lambda x: x + i
        s = s + f(1)
    return s


print(run())
