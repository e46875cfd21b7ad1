import json


def make_doc():
    items = []
    for i in range(100):
        items.append({"id": i, "name": "item " + str(i), "price": i * 37 - 500,
                      "tags": ["red", "green", 'say "hi"\n'], "ok": i % 3 == 0})
    return {"title": "inventory", "version": 3, "items": items}


def run():
    doc = make_doc()
    total = 0
    for r in range(1000):
        text = json.dumps(doc, separators=(",", ":"))
        back = json.loads(text)
        total = total + len(text) + back["version"]
        for it in back["items"]:
            total = total + it["price"] + len(it["name"]) + len(it["tags"][2])
            if it["ok"]:
                total = total + 1
        total = total + len(json.dumps(back, separators=(",", ":")))
    return total


print(run())
