#!/usr/bin/python3
"""Writes cut_graphs.txt: 1,000 seeded small cut problems with the minimum
cut value, whether the cut is unique, and the source side, as the
maximum-flow routines of python3-networkx find them. Run once from this
folder: /usr/bin/python3 cut_graphs.py > cut_graphs.txt"""
import random
import networkx as nx
from networkx.algorithms.flow import edmonds_karp

rng = random.Random(117)
print("# n value unique source-side, then terminal capacities, then edges p q w")
for case in range(1000):
    n = rng.randint(1, 14)
    tcap = [rng.choice([0, 0, 0]) if rng.random() < 0.3 else rng.randint(-9, 9) for _ in range(n)]
    edges = {}
    density = rng.uniform(0.1, 0.7)
    for p in range(n):
        for q in range(p + 1, n):
            if rng.random() < density:
                edges[(p, q)] = rng.randint(1, 9)
    g = nx.DiGraph()
    g.add_node("s")
    g.add_node("t")
    for i in range(n):
        g.add_node(i)
        if tcap[i] > 0:
            g.add_edge("s", i, capacity=tcap[i])
        elif tcap[i] < 0:
            g.add_edge(i, "t", capacity=-tcap[i])
    for (p, q), w in edges.items():
        g.add_edge(p, q, capacity=w)
        g.add_edge(q, p, capacity=w)
    value, (side, _) = nx.minimum_cut(g, "s", "t", flow_func=edmonds_karp)
    # The peer's source side is every node that cannot reach the sink in the
    # residual graph; the cut is unique when that is exactly the set the
    # source reaches.
    r = edmonds_karp(g, "s", "t")
    live = nx.DiGraph()
    live.add_nodes_from(r.nodes)
    live.add_edges_from((u, v) for u, v, d in r.edges(data=True) if d["capacity"] - d["flow"] > 0)
    reach_s = nx.descendants(live, "s")
    unique = set(range(n)) & reach_s == set(range(n)) & set(side)
    bits = "".join("1" if i in side else "0" for i in range(n))
    print(n, int(value), int(unique), bits)
    print(" ".join(str(c) for c in tcap))
    print(" ".join("%d %d %d" % (p, q, w) for (p, q), w in edges.items()))
