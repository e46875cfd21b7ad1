-- Builds a 1,000,000-field line with concat and gsub, then splits it
-- back and trims and upper-cases every field. "gen" only makes the fields.
local mode = arg[1] or "full"
local n = 1000000
local parts = {}
for i = 0, n - 1 do parts[#parts + 1] = tostring(i % 977) end
if mode == "full" then
    local line = table.concat(parts, ","):gsub(",", ", ")
    local fields = {}
    for f in (line .. ","):gmatch("([^,]*),") do fields[#fields + 1] = f end
    local total = 0
    for _, f in ipairs(fields) do
        total = total + #(f:match("^%s*(.-)%s*$"):upper())
    end
    print(#line, #fields, total)
else
    print(#parts)
end
