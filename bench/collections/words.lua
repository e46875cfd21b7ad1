-- Counts the words of a 1,000,000-word text in a table. "gen" only makes
-- the text.
local mode = arg[1] or "full"
local n = 1000000
local words = {}
local x = 12345
for i = 1, n do
    x = (x * 1103515245 + 12345) % 2147483648
    words[i] = "w" .. tostring(x % 20000)
end
local text = table.concat(words, " ")
if mode == "full" then
    local counts, distinct = {}, 0
    for w in text:gmatch("%S+") do
        local c = counts[w]
        if c == nil then distinct = distinct + 1 end
        counts[w] = (c or 0) + 1
    end
    local most = 0
    for _, c in pairs(counts) do most = math.max(most, c) end
    print(distinct, most)
else
    print(#text)
end
