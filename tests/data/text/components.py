# Pairs a graph layout fills from shortest paths, and pairs it cannot
# reach: each input line is "n i j i j ..." (the edges); prints
# "filled unreachable" per line.
import sys
import networkx as nx

for line in sys.stdin:
    nums = [int(x) for x in line.split()]
    n, flat = nums[0], nums[1:]
    g = nx.Graph()
    g.add_nodes_from(range(n))
    g.add_edges_from(zip(flat[0::2], flat[1::2]))
    within = sum(len(c) * (len(c) - 1) // 2 for c in nx.connected_components(g))
    print(within - g.number_of_edges(), n * (n - 1) // 2 - within)
