-- loops.lua for LuaJIT 2.1 (no integer operators): the checksum kept to 31 bits at each step,
-- which leaves the same low 31 bits.
local band = bit.band
local t = os.clock()
local a, b, c = {}, {}, {}
local n = 120
for i = 0, n * n - 1 do
  a[i] = i % 17 - 8
  b[i] = i % 13 - 6
end
for i = 0, n - 1 do
  for j = 0, n - 1 do
    local sum = 0
    for k = 0, n - 1 do sum = sum + a[i * n + k] * b[k * n + j] end
    c[i * n + j] = sum
  end
end
local sum = 0
for i = 0, n * n - 1 do sum = band(sum * 31 + c[i], 0x7FFFFFFF) end
print(sum, os.clock() - t)
