# Reference results of the list builtins over the items 0..n-1 keyed by a
# list of keys. Input: JSON {"keys": [...], "values": [...]}; output JSON
# with the sorted orders, the groups, the first of each key, the sums and
# the least and greatest items.
import json, sys

data = json.load(sys.stdin)
keys, values = data["keys"], data["values"]
items = range(len(keys))
text = lambda k: k if isinstance(k, str) else str(k)
group, first, sums = {}, {}, {}
for i in items:
    group.setdefault(text(keys[i]), []).append(i)
    first.setdefault(text(keys[i]), i)
    sums[text(keys[i])] = sums.get(text(keys[i]), 0) + values[i]
key = lambda i: keys[i].encode() if isinstance(keys[i], str) else keys[i]
print(json.dumps({
    "asc": sorted(items, key=key),
    "desc": sorted(items, key=key, reverse=True),
    "group": group,
    "key": first,
    "sum": sums,
    "min": min(items, key=key),
    "max": max(items, key=key),
}))
