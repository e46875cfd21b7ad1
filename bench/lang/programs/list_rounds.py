def run():
    total = 0
    for r in range(8):
        l = []
        n = 200000 + r * 25000
        for i in range(n):
            l.append(i * 2 + r)
        for x in l:
            total = total + x % 1000
    return total
print(run())
