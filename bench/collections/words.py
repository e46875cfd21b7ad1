# Counts the words of a 1,000,000-word text in a dict. "gen" only makes
# the text.
import sys
mode = sys.argv[1] if len(sys.argv) > 1 else "full"
n = 1000000
words = []
x = 12345
for i in range(n):
    x = (x * 1103515245 + 12345) % 2147483648
    words.append("w" + str(x % 20000))
text = " ".join(words)
if mode == "full":
    counts = {}
    for w in text.split(" "):
        counts[w] = counts.get(w, 0) + 1
    most = 0
    for k in counts:
        most = max(most, counts[k])
    print(len(counts), most)
else:
    print(len(text))
