-- Deletes 1,000,000 keys one by one from a table of 1,000,000, in a mixed
-- order. "gen" only fills the table.
local mode = arg[1] or "full"
local n = 1000000
local m, size = {}, 0
for i = 0, n - 1 do
    m["k" .. tostring(i)] = i
    size = size + 1
end
if mode == "full" then
    -- Every key once: a step coprime with n walks them all.
    local k = 0
    for i = 1, n do
        k = (k + 7919) % n
        m["k" .. tostring(k)] = nil
        size = size - 1
    end
    print(size)
else
    print(n - size)
end
