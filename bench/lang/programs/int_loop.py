def run():
    s, i = 0, 0
    while i < 30000000:
        s = s + i % 7
        i = i + 1
    return s


print(run())
