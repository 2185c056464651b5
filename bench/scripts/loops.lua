-- Nested loops over arrays: a 120 x 120 integer matrix product; a checksum of the result.
-- No integer operators, so that LuaJIT 2.1 runs it too: every step stays exact in a double.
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
for i = 0, n * n - 1 do sum = (sum * 31 + c[i]) % 0x100000000 end
print(sum % 0x80000000, os.clock() - t)
