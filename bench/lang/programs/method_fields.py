def particle():
    p = {"x": 0, "v": 3, "hits": 0}

    def step(dt):
        nx = p["x"] + p["v"] * dt
        if nx > 1000:
            p["v"] = 0 - p["v"]
            p["hits"] = p["hits"] + 1
            nx = 1000
        if nx < 0:
            p["v"] = 0 - p["v"]
            p["hits"] = p["hits"] + 1
            nx = 0
        p["x"] = nx
        return nx + p["hits"] % 10

    p["step"] = step
    return p


def run():
    p = particle()
    s = 0
    for i in range(2000000):
        s = s + p["step"](i % 7)
    return s


print(run())
