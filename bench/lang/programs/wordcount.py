def run():
    text = "the quick brown fox jumps over the lazy dog and the cat sat on the mat with the fox"
    counts = {}
    for r in range(20000):
        for w in text.split(" "):
            c = counts.get(w)
            if c is None:
                counts[w] = 1
            else:
                counts[w] = c + 1
    return counts["the"] + counts["fox"]


print(run())
