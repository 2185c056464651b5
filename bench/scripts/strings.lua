-- String building through memory: the decimal texts of 1 .. 200000 joined with commas into one
-- buffer, then a hash over its bytes.
local t = os.clock()
local text, digits = {}, {}
local len = 0
for k = 1, 200000 do
  local v, n = k, 0
  while v > 0 do
    n = n + 1
    digits[n] = 48 + v % 10
    v = v // 10
  end
  while n > 0 do
    len = len + 1
    text[len] = digits[n]
    n = n - 1
  end
  len = len + 1
  text[len] = 44
end
local h = 0
for i = 1, len do h = (h * 31 + text[i]) & 0xFFFFFFFF end
print(h & 0x7FFFFFFF, os.clock() - t)
