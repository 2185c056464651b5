-- Heap sort of 200000 pseudo-random integers; a checksum of the sorted array.
-- No integer operators, so that LuaJIT 2.1 runs it too: the generator's product is taken apart
-- (1103515245 = 16838 * 65536 + 20077) so that every step stays exact in a double.
local a = {}
local function sift(start, stop)
  local root = start
  while root * 2 + 1 <= stop do
    local child = root * 2 + 1
    if child < stop and a[child] < a[child + 1] then child = child + 1 end
    if a[root] >= a[child] then return end
    a[root], a[child] = a[child], a[root]
    root = child
  end
end
local function next_seed(seed)
  return ((seed * 16838) % 32768 * 65536 + seed * 20077 + 12345) % 0x80000000
end
local t0 = os.clock()
local n, half, seed = 200000, 100000, 42
for i = 0, n - 1 do
  seed = next_seed(seed)
  a[i] = seed
end
for i = half - 1, 0, -1 do sift(i, n - 1) end
for i = n - 1, 1, -1 do
  a[0], a[i] = a[i], a[0]
  sift(0, i - 1)
end
local sum = 0
for i = 0, n - 1 do sum = (sum * 31 + a[i] % 65536) % 0x1000000 end
print(sum, os.clock() - t0)
