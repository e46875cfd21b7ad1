def run():
    p = {"x": 0, "y": 0, "z": 0, "name": "p"}
    for i in range(2000000):
        p["x"] = p["x"] + 1
        p["y"] = p["x"] + i
        p["z"] = p["z"] + 2
    return p["x"] + p["y"] + p["z"]


print(run())
