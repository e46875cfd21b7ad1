-- Sorts 1,000,000 pseudo-random ints. "gen" only makes the list.
local mode = arg[1] or "full"
local n = 1000000
local xs = {}
local x = 12345
for i = 1, n do
    x = (x * 1103515245 + 12345) % 2147483648
    xs[i] = x
end
if mode == "full" then
    table.sort(xs)
    print(xs[1], xs[n], #xs)
else
    print(xs[1])
end
