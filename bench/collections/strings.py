# Builds a 1,000,000-field line with join and replace, then splits it
# back and trims and upper-cases every field. "gen" only makes the fields.
import sys
mode = sys.argv[1] if len(sys.argv) > 1 else "full"
n = 1000000
parts = []
for i in range(n):
    parts.append(str(i % 977))
if mode == "full":
    line = ",".join(parts).replace(",", ", ")
    fields = line.split(",")
    total = 0
    for f in fields:
        total += len(f.strip().upper())
    print(len(line), len(fields), total)
else:
    print(len(parts))
