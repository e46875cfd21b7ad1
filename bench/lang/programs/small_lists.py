def run():
    n = 0
    for i in range(2000000):
        p = [i, i + 1]
        n = n + p[1]
    return n


print(run())
