-- Heap sort of 200000 pseudo-random integers; a checksum of the sorted array.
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
local t0 = os.clock()
local n, seed = 200000, 42
for i = 0, n - 1 do
  seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
  a[i] = seed
end
for i = n // 2 - 1, 0, -1 do sift(i, n - 1) end
for i = n - 1, 1, -1 do
  a[0], a[i] = a[i], a[0]
  sift(0, i - 1)
end
local sum = 0
for i = 0, n - 1 do sum = (sum * 31 + (a[i] & 0xFFFF)) & 0xFFFFFF end
print(sum, os.clock() - t0)
