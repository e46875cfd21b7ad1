def run():
    total = 0
    for r in range(10):
        l = []
        for i in range(300000):
            l.append(i)
        for i in range(300000):
            total = total + l[i]
    return total


print(run())
