def run():
    m = {}
    for i in range(300000):
        m[i] = i
    s = 0
    for i in range(300000):
        s = s + m[i]
    return s


print(run())
