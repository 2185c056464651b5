-- Sieve of Eratosthenes below 1000000, twice; the count of primes.
local t = os.clock()
local flags = {}
local count
for pass = 1, 2 do
  for i = 0, 999999 do flags[i] = true end
  count = 0
  for i = 2, 999999 do
    if flags[i] then
      count = count + 1
      for j = i + i, 999999, i do flags[j] = false end
    end
  end
end
print(count, os.clock() - t)
