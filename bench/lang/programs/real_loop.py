def run():
    x = 0.0
    for i in range(10000000):
        x = x + 1.5
    return x


print(run())
