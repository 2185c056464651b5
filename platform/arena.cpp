// The script address space and its allocator.
//
// All bookkeeping lives in host memory, never inside the arena: scripts write wherever they like
// (including into freed blocks), and that must not be able to corrupt the allocator. Small blocks
// come from 64 KiB slabs of one size class each; larger blocks are runs of 4 KiB pages taken
// best-fit from a set of free runs that coalesce on free. A page table (one entry per page below
// kArenaLimit) tells what every page belongs to, so frees and size queries of arbitrary numbers
// are checked exactly.
//
// Locking: page runs, the page table and slab ids are under the page lock. Slabs belong to one of
// a few heaps, each with its own lock, and a thread keeps to one heap, so small blocks from
// different threads rarely wait on each other. Order: a heap lock, then the page lock.
#include "platform/arena.h"
#include "platform/cpu.h"

#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace arena_detail {
uint8_t* g_base = nullptr;
std::atomic<uint32_t> g_top{0};
alignas(64) std::atomic<uint32_t> g_release_epoch{0};
}  // namespace arena_detail

namespace {

using arena_detail::g_base;
using arena_detail::g_top;

constexpr uint32_t kPageShift = 12;
constexpr uint32_t kPageSize = 1u << kPageShift;
constexpr uint32_t kPageCount = kArenaLimit >> kPageShift;
constexpr uint32_t kFirstPage = kArenaFirstAddress >> kPageShift;
constexpr uint64_t kReserveBytes = (1ull << 32) + (1ull << 20);  // 4 GiB plus a guard
constexpr uint32_t kCommitStep = 4u << 20;                       // pages made accessible at a time
constexpr uint32_t kSlabPages = 16;
constexpr uint32_t kMaxSlabs = kPageCount / kSlabPages;
constexpr uint32_t kSmallMax = 8192;
constexpr uint32_t kHeaps = 8;
// Freed pages stay committed for reuse, so a picture loaded after another of its size does not
// fault every page in again; only up to kRetainPages of them, though. Beyond that, a freed run
// (merged with its free neighbours) of at least kReleasePages goes back to the system.
constexpr uint32_t kReleasePages = 64;
constexpr uint32_t kRetainPages = static_cast<uint32_t>(kArenaRetainLimit >> kPageShift);
// Largest request served (larger fails): keeps page counts and sizes far from overflow.
constexpr uint32_t kMaxRequest = kArenaLimit - kArenaFirstAddress - (1u << 20);

// Page table entry: kind in the top bits, a page count or slab id below.
enum : uint32_t { kNone = 0, kFreeRun = 1, kLargeStart = 2, kSlabPage = 3 };
constexpr uint32_t kKindShift = 29;
constexpr uint32_t kValueMask = (1u << kKindShift) - 1;
inline uint32_t Entry(uint32_t kind, uint32_t value) { return (kind << kKindShift) | value; }
inline uint32_t KindOf(uint32_t e) { return e >> kKindShift; }
inline uint32_t ValueOf(uint32_t e) { return e & kValueMask; }

// Size classes: every 16 bytes up to 256, then four steps per doubling up to kSmallMax.
struct SizeClasses {
  uint32_t size[64] = {};
  uint32_t count = 0;
  uint8_t index[kSmallMax / 16 + 1] = {};  // by ceil(size / 16)
  constexpr SizeClasses() {
    for (uint32_t s = 16; s <= 256; s += 16) size[count++] = s;
    for (uint32_t base = 256; base < kSmallMax; base *= 2)
      for (uint32_t step = 1; step <= 4; step++) size[count++] = base + step * (base / 4);
    uint32_t c = 0;
    for (uint32_t q = 0; q <= kSmallMax / 16; q++) {
      while (size[c] < q * 16) c++;
      index[q] = static_cast<uint8_t>(c);
    }
  }
};
constexpr SizeClasses kClasses;
static_assert(kClasses.size[kClasses.count - 1] == kSmallMax);

inline uint32_t ClassOf(uint32_t size) { return kClasses.index[(size + 15) / 16]; }

constexpr uint32_t kNoSlab = 0xFFFFFFFFu;

// Critical sections here are a few dozen instructions: spinning briefly beats sleeping in the
// kernel; yielding after that keeps a preempted holder from being starved.
class SpinLock {
 public:
  void lock() {
    for (int spins = 0;; spins++) {
      if (!flag_.exchange(true, std::memory_order_acquire)) return;
      while (flag_.load(std::memory_order_relaxed)) {
        if (++spins < 128) CpuRelax();
        else sched_yield();
      }
    }
  }
  void unlock() { flag_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> flag_{false};
};

struct alignas(64) Slab {
  std::atomic<uint32_t> heap{0};  // owner; read before its lock is taken
  uint32_t base = 0;              // VM address of the first slot
  uint32_t cls = 0;
  uint32_t slot_size = 0;
  // ceil(2^32 / slot_size): exact division for offsets below 2^16 and sizes up to 2^13.
  uint32_t slot_inverse = 0;
  uint32_t slots = 0;
  uint32_t bump = 0;  // slots from here on were never handed out
  uint32_t used = 0;
  bool clean = false;   // the slab's pages were zero when it was made
  bool listed = false;  // on its class's list of slabs with room
  uint32_t prev = kNoSlab, next = kNoSlab;
  std::vector<uint16_t> free_slots;  // freed slots, most recent last
  uint64_t live[(kSlabPages * kPageSize / 16) / 64] = {};
};

struct alignas(64) Heap {
  SpinLock mutex;
  uint32_t class_head[64];
  uint64_t live_bytes = 0;
};

struct PageState {
  SpinLock mutex;
  std::atomic<bool> ready{false};
  uint32_t* pages = nullptr;        // page table, kPageCount entries
  uint64_t* dirty = nullptr;        // one bit per page: may hold non-zero bytes
  uint32_t brk = kFirstPage;        // pages from here on were never handed out or came back
  uint32_t committed = kFirstPage;  // pages below this are readable and writable
  uint32_t retained = 0;            // free pages that may still hold data (dirty, not released)
  std::set<std::pair<uint32_t, uint32_t>>* free_runs = nullptr;  // (pages, first page)
  uint32_t slab_count = 0;
  std::vector<uint32_t>* free_slab_ids = nullptr;
  uint64_t large_live_bytes = 0;
};
PageState g;
Heap g_heaps[kHeaps];
// Slab records are never deleted while the arena exists: a racing lookup may still read one.
std::atomic<Slab*> g_slabs[kMaxSlabs];
std::atomic<uint32_t> g_next_heap{0};

// The page table is read without the page lock by frees of small blocks.
inline uint32_t PageGet(uint32_t p) { return std::atomic_ref<uint32_t>(g.pages[p]).load(std::memory_order_acquire); }
inline void PageSet(uint32_t p, uint32_t e) {
  std::atomic_ref<uint32_t>(g.pages[p]).store(e, std::memory_order_release);
}

uint32_t ThreadHeap() {
  thread_local uint32_t heap = g_next_heap.fetch_add(1, std::memory_order_relaxed) % kHeaps;
  return heap;
}

inline bool IsDirty(uint32_t p) { return (g.dirty[p >> 6] >> (p & 63)) & 1; }
void MarkDirty(uint32_t first, uint32_t n, bool dirty) {
  for (uint32_t p = first; p < first + n; p++) {
    uint64_t bit = 1ull << (p & 63);
    if (dirty) g.dirty[p >> 6] |= bit;
    else g.dirty[p >> 6] &= ~bit;
  }
}
bool AllClean(uint32_t first, uint32_t n) {
  for (uint32_t p = first; p < first + n; p++)
    if (IsDirty(p)) return false;
  return true;
}
// Number of dirty pages in a run, a word of the bitmap at a time.
uint32_t DirtyCount(uint32_t first, uint32_t n) {
  uint32_t count = 0, p = first, end = first + n;
  while (p < end) {
    uint32_t bit = p & 63, take = std::min(64 - bit, end - p);
    uint64_t mask = take == 64 ? ~0ull : ((1ull << take) - 1) << bit;
    count += static_cast<uint32_t>(__builtin_popcountll(g.dirty[p >> 6] & mask));
    p += take;
  }
  return count;
}
// Calls fn(first page, count) for each stretch of dirty pages in a run, in order.
template <class Fn>
void ForEachDirtyStretch(uint32_t first, uint32_t n, Fn fn) {
  uint32_t p = first, end = first + n;
  while (p < end) {
    if ((p & 63) == 0 && end - p >= 64 && g.dirty[p >> 6] == 0) {
      p += 64;  // a long clean stretch goes a word at a time
      continue;
    }
    if (!IsDirty(p)) {
      p++;
      continue;
    }
    uint32_t q = p + 1;
    while (q < end && IsDirty(q)) q++;
    fn(p, q - p);
    p = q;
  }
}
// Hands the dirty pages of a free run back to the system (they then read as zero); returns how
// many there were.
uint32_t ReleaseDirty(uint32_t first, uint32_t n) {
  uint32_t released = 0;
  ForEachDirtyStretch(first, n, [&released](uint32_t p, uint32_t count) {
    madvise(g_base + (static_cast<size_t>(p) << kPageShift), static_cast<size_t>(count) << kPageShift, MADV_DONTNEED);
    MarkDirty(p, count, false);
    released += count;
  });
  return released;
}
// Pages leave the free state: they no longer count as retained.
void TakeFreePages(uint32_t first, uint32_t n) { g.retained -= DirtyCount(first, n); }
// The dirty stretches (first page, count) of a run; pages that are still clean are zero already.
void DirtyRanges(uint32_t first, uint32_t n, std::vector<std::pair<uint32_t, uint32_t>>* out) {
  ForEachDirtyStretch(first, n, [out](uint32_t p, uint32_t count) { out->push_back({p, count}); });
}

constexpr size_t kTableBytes = static_cast<size_t>(kPageCount) * sizeof(uint32_t);
constexpr size_t kDirtyBytes = kPageCount / 8;

bool InitLocked() {
  if (g.ready.load(std::memory_order_relaxed)) return true;
  void* base = mmap(nullptr, kReserveBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return false;
  void* meta = mmap(nullptr, kTableBytes + kDirtyBytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (meta == MAP_FAILED) {
    munmap(base, kReserveBytes);
    return false;
  }
  g.pages = static_cast<uint32_t*>(meta);
  g.dirty = reinterpret_cast<uint64_t*>(static_cast<uint8_t*>(meta) + kTableBytes);
  g.brk = g.committed = kFirstPage;
  g.retained = 0;
  if (!g.free_runs) g.free_runs = new std::set<std::pair<uint32_t, uint32_t>>;
  if (!g.free_slab_ids) g.free_slab_ids = new std::vector<uint32_t>;
  g.free_runs->clear();
  g.free_slab_ids->clear();
  g.slab_count = 0;
  g.large_live_bytes = 0;
  // Nothing allocates before the arena is ready, so the heaps need no lock here.
  for (Heap& h : g_heaps) {
    for (uint32_t& head : h.class_head) head = kNoSlab;
    h.live_bytes = 0;
  }
  g_base = static_cast<uint8_t*>(base);
  g_top.store(kArenaFirstAddress, std::memory_order_release);
  g.ready.store(true, std::memory_order_release);
  return true;
}

bool EnsureInit() {
  if (g.ready.load(std::memory_order_acquire)) return true;
  std::lock_guard<SpinLock> lock(g.mutex);
  return InitLocked();
}

// Makes pages below `end` accessible; the range check sees them only afterwards.
bool CommitTo(uint32_t end) {
  if (end <= g.committed) return true;
  uint64_t want = (static_cast<uint64_t>(end) << kPageShift) + kCommitStep - 1;
  want -= want % kCommitStep;
  if (want > kArenaLimit) want = kArenaLimit;
  uint32_t new_committed = static_cast<uint32_t>(want >> kPageShift);
  if (new_committed < end) return false;
  size_t from = static_cast<size_t>(g.committed) << kPageShift;
  if (mprotect(g_base + from, static_cast<size_t>(want) - from, PROT_READ | PROT_WRITE) != 0) return false;
  g.committed = new_committed;
  g_top.store(static_cast<uint32_t>(want), std::memory_order_release);
  return true;
}

void SetFreeRun(uint32_t first, uint32_t n) {
  PageSet(first, Entry(kFreeRun, n));
  PageSet(first + n - 1, Entry(kFreeRun, n));
  g.free_runs->insert({n, first});
}
void UnlinkFreeRun(uint32_t first, uint32_t n) {
  g.free_runs->erase({n, first});
  PageSet(first, kNone);
  PageSet(first + n - 1, kNone);
}

// Returns a run of pages with no marks in the page table, or 0. Page lock held.
uint32_t TakePages(uint32_t n) {
  auto it = g.free_runs->lower_bound({n, 0});
  if (it != g.free_runs->end()) {
    uint32_t run = it->first, first = it->second;
    UnlinkFreeRun(first, run);
    if (run > n) SetFreeRun(first + n, run - n);
    TakeFreePages(first, n);
    return first;
  }
  if (static_cast<uint64_t>(g.brk) + n > kPageCount) return 0;
  if (!CommitTo(g.brk + n)) return 0;
  uint32_t first = g.brk;
  g.brk += n;
  TakeFreePages(first, n);
  return first;
}

// Gives back a run whose page-table marks are already cleared; merges with free neighbours.
// Page lock held.
void ReleasePages(uint32_t first, uint32_t n) {
  g.retained += DirtyCount(first, n);
  if (first > kFirstPage && KindOf(PageGet(first - 1)) == kFreeRun) {
    uint32_t left = ValueOf(PageGet(first - 1));
    uint32_t left_first = first - left;
    UnlinkFreeRun(left_first, left);
    first = left_first;
    n += left;
  }
  uint32_t end = first + n;
  if (end < g.brk && KindOf(PageGet(end)) == kFreeRun) {
    uint32_t right = ValueOf(PageGet(end));
    UnlinkFreeRun(end, right);
    n += right;
    end += right;
  }
  if (g.retained > kRetainPages && n >= kReleasePages) g.retained -= ReleaseDirty(first, n);
  if (end == g.brk) {
    g.brk = first;  // the top of the heap just moves down
    return;
  }
  SetFreeRun(first, n);
}

// ---- Small blocks (heap lock held) ----

void ListSlab(Heap& h, Slab* s, uint32_t id) {
  s->prev = kNoSlab;
  s->next = h.class_head[s->cls];
  if (s->next != kNoSlab) g_slabs[s->next].load(std::memory_order_relaxed)->prev = id;
  h.class_head[s->cls] = id;
  s->listed = true;
}
void UnlistSlab(Heap& h, Slab* s) {
  if (s->prev != kNoSlab) g_slabs[s->prev].load(std::memory_order_relaxed)->next = s->next;
  else h.class_head[s->cls] = s->next;
  if (s->next != kNoSlab) g_slabs[s->next].load(std::memory_order_relaxed)->prev = s->prev;
  s->prev = s->next = kNoSlab;
  s->listed = false;
}

uint32_t NewSlab(uint32_t heap, uint32_t cls) {
  std::lock_guard<SpinLock> lock(g.mutex);
  uint32_t id;
  if (!g.free_slab_ids->empty()) {
    id = g.free_slab_ids->back();
  } else {
    if (g.slab_count >= kMaxSlabs) return kNoSlab;
    id = g.slab_count;
    if (!g_slabs[id].load(std::memory_order_relaxed)) g_slabs[id].store(new Slab, std::memory_order_release);
  }
  uint32_t first = TakePages(kSlabPages);
  if (!first) return kNoSlab;
  if (!g.free_slab_ids->empty()) g.free_slab_ids->pop_back();
  else g.slab_count++;
  Slab* s = g_slabs[id].load(std::memory_order_relaxed);
  s->heap.store(heap, std::memory_order_relaxed);
  s->free_slots.clear();
  std::memset(s->live, 0, sizeof s->live);
  s->base = first << kPageShift;
  s->cls = cls;
  s->slot_size = kClasses.size[cls];
  s->slot_inverse = static_cast<uint32_t>(((1ull << 32) + s->slot_size - 1) / s->slot_size);
  s->slots = (kSlabPages * kPageSize) / s->slot_size;
  s->bump = 0;
  s->used = 0;
  s->clean = AllClean(first, kSlabPages);
  MarkDirty(first, kSlabPages, true);
  for (uint32_t p = first; p < first + kSlabPages; p++) PageSet(p, Entry(kSlabPage, id));
  ListSlab(g_heaps[heap], s, id);
  return id;
}

void DropSlab(Heap& h, uint32_t id) {
  Slab* s = g_slabs[id].load(std::memory_order_relaxed);
  if (s->listed) UnlistSlab(h, s);
  std::vector<uint16_t>().swap(s->free_slots);
  std::lock_guard<SpinLock> lock(g.mutex);
  uint32_t first = s->base >> kPageShift;
  for (uint32_t p = first; p < first + kSlabPages; p++) PageSet(p, kNone);
  g.free_slab_ids->push_back(id);
  ReleasePages(first, kSlabPages);
}

VmAddr AllocSmall(uint32_t size, bool zero) {
  uint32_t heap = ThreadHeap();
  Heap& h = g_heaps[heap];
  std::lock_guard<SpinLock> lock(h.mutex);
  uint32_t cls = ClassOf(size);
  uint32_t id = h.class_head[cls];
  if (id == kNoSlab) {
    id = NewSlab(heap, cls);
    if (id == kNoSlab) return 0;
  }
  Slab* s = g_slabs[id].load(std::memory_order_relaxed);
  uint32_t slot;
  bool fresh = false;
  if (!s->free_slots.empty()) {
    slot = s->free_slots.back();
    s->free_slots.pop_back();
  } else {
    slot = s->bump++;
    fresh = true;
  }
  s->used++;
  s->live[slot >> 6] |= 1ull << (slot & 63);
  if (s->free_slots.empty() && s->bump == s->slots) UnlistSlab(h, s);
  h.live_bytes += s->slot_size;
  VmAddr addr = s->base + slot * s->slot_size;
  if (zero && !(fresh && s->clean)) std::memset(g_base + addr, 0, s->slot_size);
  return addr;
}

// A live small block, found with its heap's lock taken (the caller unlocks), or null.
struct SmallRef {
  Heap* heap = nullptr;
  Slab* slab = nullptr;
  uint32_t id = 0;
  uint32_t slot = 0;
};

SmallRef FindSmallLocked(VmAddr addr) {
  SmallRef r;
  uint32_t page = addr >> kPageShift;
  for (;;) {
    uint32_t e = PageGet(page);
    if (KindOf(e) != kSlabPage) return r;
    Slab* s = g_slabs[ValueOf(e)].load(std::memory_order_acquire);
    if (!s) return r;
    uint32_t heap = s->heap.load(std::memory_order_relaxed);
    Heap& h = g_heaps[heap];
    h.mutex.lock();
    // The slab may have been dropped or handed to another heap before the lock was taken.
    if (PageGet(page) != e || s->heap.load(std::memory_order_relaxed) != heap) {
      h.mutex.unlock();
      continue;
    }
    uint32_t off = addr - s->base;
    uint32_t slot = static_cast<uint32_t>((static_cast<uint64_t>(off) * s->slot_inverse) >> 32);
    if (off != slot * s->slot_size || slot >= s->slots || !((s->live[slot >> 6] >> (slot & 63)) & 1)) {
      h.mutex.unlock();
      return r;
    }
    r.heap = &h;
    r.slab = s;
    r.id = ValueOf(e);
    r.slot = slot;
    return r;
  }
}

void FreeSmallLocked(const SmallRef& r) {
  Heap& h = *r.heap;
  Slab* s = r.slab;
  s->live[r.slot >> 6] &= ~(1ull << (r.slot & 63));
  s->used--;
  h.live_bytes -= s->slot_size;
  if (s->used == 0 && s->listed && (s->prev != kNoSlab || s->next != kNoSlab)) {
    DropSlab(h, r.id);  // keep one slab per class for reuse; give back the rest
    return;
  }
  s->free_slots.push_back(static_cast<uint16_t>(r.slot));
  if (!s->listed) ListSlab(h, s, r.id);
}

// ---- Large blocks (page lock held) ----

// Page count of the large block starting at addr, or 0.
uint32_t LargePages(VmAddr addr) {
  if ((addr & (kPageSize - 1)) != 0) return 0;
  uint32_t page = addr >> kPageShift;
  if (page >= g.brk) return 0;
  uint32_t e = PageGet(page);
  return KindOf(e) == kLargeStart ? ValueOf(e) : 0;
}

VmAddr AllocLarge(uint32_t size, bool zero) {
  uint32_t n = (size + kPageSize - 1) >> kPageShift;
  uint32_t first;
  // Reused pages are zeroed after the lock is released: the block is ours alone by then, and a
  // big memset must not hold up other threads.
  std::vector<std::pair<uint32_t, uint32_t>> dirty;
  if (zero) dirty.reserve(4);
  {
    std::lock_guard<SpinLock> lock(g.mutex);
    first = TakePages(n);
    if (!first) return 0;
    if (zero) DirtyRanges(first, n, &dirty);
    MarkDirty(first, n, true);
    PageSet(first, Entry(kLargeStart, n));
    g.large_live_bytes += static_cast<uint64_t>(n) << kPageShift;
  }
  for (const auto& [p, count] : dirty)
    std::memset(g_base + (static_cast<size_t>(p) << kPageShift), 0, static_cast<size_t>(count) << kPageShift);
  return first << kPageShift;
}

void FreeLarge(uint32_t first, uint32_t n) {
  PageSet(first, kNone);
  g.large_live_bytes -= static_cast<uint64_t>(n) << kPageShift;
  ReleasePages(first, n);
}

// Resizes a large block where it stands; false when it cannot.
bool ResizeLargeInPlace(uint32_t first, uint32_t old, uint32_t size) {
  uint32_t n = (size + kPageSize - 1) >> kPageShift;
  if (n == old) return true;
  if (n < old) {
    PageSet(first, Entry(kLargeStart, n));
    g.large_live_bytes -= static_cast<uint64_t>(old - n) << kPageShift;
    ReleasePages(first + n, old - n);
    return true;
  }
  uint32_t end = first + old, more = n - old;
  if (end == g.brk) {
    if (static_cast<uint64_t>(g.brk) + more > kPageCount || !CommitTo(g.brk + more)) return false;
    g.brk += more;
  } else if (KindOf(PageGet(end)) == kFreeRun && ValueOf(PageGet(end)) >= more) {
    uint32_t run = ValueOf(PageGet(end));
    UnlinkFreeRun(end, run);
    if (run > more) SetFreeRun(end + more, run - more);
  } else {
    return false;
  }
  TakeFreePages(end, more);
  MarkDirty(end, more, true);
  PageSet(first, Entry(kLargeStart, n));
  g.large_live_bytes += static_cast<uint64_t>(more) << kPageShift;
  return true;
}

VmAddr Allocate(uint32_t size, bool zero) {
  if (size > kMaxRequest || !EnsureInit()) return 0;
  return size <= kSmallMax ? AllocSmall(size, zero) : AllocLarge(size, zero);
}

inline bool MayBeBlock(VmAddr addr) {
  return g.ready.load(std::memory_order_acquire) && addr >= kArenaFirstAddress && addr < kArenaLimit;
}

}  // namespace

namespace {
std::atomic<uint32_t> g_generation{0};
}  // namespace

uint32_t ArenaGeneration() { return g_generation.load(std::memory_order_acquire); }

bool ArenaInit() {
  std::lock_guard<SpinLock> lock(g.mutex);
  return InitLocked();
}

void ArenaTerm() {
  std::lock_guard<SpinLock> lock(g.mutex);
  if (!g.ready.load(std::memory_order_relaxed)) return;
  g.ready.store(false, std::memory_order_release);
  g_generation.fetch_add(1, std::memory_order_acq_rel);
  g_top.store(0, std::memory_order_release);
  munmap(g_base, kReserveBytes);
  munmap(g.pages, kTableBytes + kDirtyBytes);
  g_base = nullptr;
  g.pages = nullptr;
  g.dirty = nullptr;
  for (uint32_t i = 0; i < g.slab_count; i++) {
    Slab* s = g_slabs[i].exchange(nullptr);
    delete s;
  }
  g.slab_count = 0;
}

VmAddr ArenaAlloc(uint32_t size) { return Allocate(size, true); }
VmAddr ArenaAllocRaw(uint32_t size) { return Allocate(size, false); }

VmAddr ArenaRealloc(VmAddr addr, uint32_t size) {
  if (addr == 0) return ArenaAllocRaw(size);
  if (!MayBeBlock(addr) || size > kMaxRequest) return 0;
  uint32_t old_size = 0;
  if (SmallRef r = FindSmallLocked(addr); r.heap) {
    old_size = r.slab->slot_size;
    bool fits = size <= old_size && (size > old_size / 2 || r.slab->cls == 0);
    r.heap->mutex.unlock();
    // Stay in the slot while the new size fits without wasting more than half of it.
    if (fits) return addr;
  } else {
    std::lock_guard<SpinLock> lock(g.mutex);
    uint32_t pages = LargePages(addr);
    if (!pages) return 0;
    if (size > kSmallMax && ResizeLargeInPlace(addr >> kPageShift, pages, size)) return addr;
    old_size = pages << kPageShift;
  }
  VmAddr fresh = ArenaAllocRaw(size);
  if (!fresh) return 0;  // the old block stays as it was
  std::memmove(g_base + fresh, g_base + addr, std::min(size, old_size));
  ArenaFree(addr);
  return fresh;
}

void ArenaFree(VmAddr addr) {
  if (!MayBeBlock(addr)) return;
  arena_detail::g_release_epoch.fetch_add(1, std::memory_order_relaxed);
  if (SmallRef r = FindSmallLocked(addr); r.heap) {
    FreeSmallLocked(r);
    r.heap->mutex.unlock();
    return;
  }
  std::lock_guard<SpinLock> lock(g.mutex);
  if (uint32_t pages = LargePages(addr)) FreeLarge(addr >> kPageShift, pages);
}

uint32_t ArenaBlockSize(VmAddr addr) {
  if (!MayBeBlock(addr)) return 0;
  if (SmallRef r = FindSmallLocked(addr); r.heap) {
    uint32_t size = r.slab->slot_size;
    r.heap->mutex.unlock();
    return size;
  }
  std::lock_guard<SpinLock> lock(g.mutex);
  return LargePages(addr) << kPageShift;
}

bool ArenaIsBlock(VmAddr addr) { return ArenaBlockSize(addr) != 0; }

uint64_t ArenaCommittedBytes() {
  std::lock_guard<SpinLock> lock(g.mutex);
  return g.ready.load() ? static_cast<uint64_t>(g.committed - kFirstPage) << kPageShift : 0;
}

uint64_t ArenaRetainedBytes() {
  std::lock_guard<SpinLock> lock(g.mutex);
  return g.ready.load() ? static_cast<uint64_t>(g.retained) << kPageShift : 0;
}

uint64_t ArenaLiveBytes() {
  uint64_t total = 0;
  for (Heap& h : g_heaps) {
    std::lock_guard<SpinLock> lock(h.mutex);
    total += h.live_bytes;
  }
  std::lock_guard<SpinLock> lock(g.mutex);
  return total + g.large_live_bytes;
}

int64_t VmStrLen(VmAddr a, uint32_t max_len) {
  uint32_t top = g_top.load(std::memory_order_acquire);
  if (a < kArenaFirstAddress || a > top) return -1;
  uint32_t n = std::min(top - a, max_len);
  const void* nul = std::memchr(g_base + a, 0, n);
  if (nul) return static_cast<const uint8_t*>(nul) - (g_base + a);
  return n == max_len ? static_cast<int64_t>(max_len) : -1;
}
