/*
 * Keeps two 256-entry palettes, one that scripts edit and one that the screen shows, matches
 * colours against a palette, and moves entries between script memory, planes and the script
 * palette. Script edits leave the screen palette alone until ChangePalette copies them over and,
 * for an 8-bit view page, calls the hook if one is set. Colour matching reads weight tables that
 * InitColorMatch must have filled first; BuildColorMap fills them itself when needed and spreads
 * palette entries over a coarse colour grid, so that a later match is one look-up.
 */
#include "graphics/core/palette.h"

#include <cstring>

#include "graphics/core/page.h"
#include "graphics/core/page_changes.h"

uint32_t g_script_palette[256];
RGBQUAD g_screen_palette[256];
int g_match_weight_r[128];
int g_match_weight_g[128];
int g_match_weight_b[128];
void (*g_palette_changed_hook)() = nullptr;

namespace {

// Cells run from 0 to 32767, so neither marker can be mistaken for a cell number.
constexpr uint16_t kNotQueued = 0xFFFF;
constexpr uint16_t kQueueEnd = 0xFFFC;

// A first-in, first-out list threaded through one link per cell, so it needs no allocation and can
// never overflow. A cell has a single link and may be queued once at a time: callers test Queued
// before Push, and test head before Pop.
struct CellQueue {
  uint16_t link[32768];
  uint16_t head = kQueueEnd;
  uint16_t tail = kQueueEnd;
  bool Queued(int cell) const { return link[cell] != kNotQueued; }
  void Push(int cell) {
    link[cell] = kQueueEnd;
    if (head == kQueueEnd) head = static_cast<uint16_t>(cell);
    else link[tail] = static_cast<uint16_t>(cell);
    tail = static_cast<uint16_t>(cell);
  }
  int Pop() {
    int cell = head;
    head = link[cell];
    link[cell] = kNotQueued;
    if (head == kQueueEnd) tail = kQueueEnd;
    return cell;
  }
};

// Number of entries between first and the end of a table of `size`, at most count; -1 when first
// is out of range.
int ClampedCount(int first, uint32_t count, int size) {
  // The count is unsigned, so a negative int cast by a caller becomes huge and is cut to the room
  // left.
  if (first < 0 || first >= size) return -1;
  uint32_t room = static_cast<uint32_t>(size - first);
  return static_cast<int>(count < room ? count : room);
}

}  // namespace

// Bit 24 marks a palette index, held in the low byte; without it the low 24 bits are the colour
// itself.
uint32_t ColorToRgb(ColorValue color) {
  if (color & 0x01000000) {
    const RGBQUAD& q = g_screen_palette[color & 0xFF];
    return static_cast<uint32_t>(q.rgbRed) << 16 | q.rgbGreen << 8 | q.rgbBlue;
  }
  return color & 0x00FFFFFF;
}

// A value that is already an index comes back unchanged, bit 24 included, while a matched colour
// comes back as a bare 0 to 255.
uint32_t ColorToIndex(ColorValue color) {
  if (color & 0x01000000) return color;
  return static_cast<uint32_t>(
      FindNearestColor(g_screen_palette, (color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF));
}

// Compares the upper six bits of each channel. Weights are never negative, so an entry is dropped
// as soon as its partial sum reaches the best so far, and on a tie the lowest index wins. With the
// weight tables still zero, entry 0 would match everything.
int FindNearestColor(const RGBQUAD* palette, int red, int green, int blue) {
  int r6 = (red & 0xFF) >> 2, g6 = (green & 0xFF) >> 2, b6 = (blue & 0xFF) >> 2;
  int best = 0x7FFFFFFF, best_index = 0;
  for (int i = 0; i < 256; ++i) {
    int sum = g_match_weight_g[(g6 - (palette[i].rgbGreen >> 2)) & 0x7F];
    if (sum >= best) continue;
    sum += g_match_weight_r[(r6 - (palette[i].rgbRed >> 2)) & 0x7F];
    if (sum >= best) continue;
    sum += g_match_weight_b[(b6 - (palette[i].rgbBlue >> 2)) & 0x7F];
    if (sum >= best) continue;
    if (sum == 0) return i;
    best = sum;
    best_index = i;
  }
  return best_index;
}

void InitColorMatch() {
  std::memset(g_match_weight_r, 0, sizeof g_match_weight_r);
  std::memset(g_match_weight_g, 0, sizeof g_match_weight_g);
  std::memset(g_match_weight_b, 0, sizeof g_match_weight_b);
  for (int d = 0; d < 64; ++d) {
    g_match_weight_r[d] = d * d * 900;
    g_match_weight_g[d] = d * d * 3481;
    g_match_weight_b[d] = d * d * 121;
    if (d >= 1) {
      // Negative differences are looked up after masking with 0x7F: -3 becomes 125, which is 128 -
      // 3. Six-bit differences stay within -63 to 63, so slot 64 is not reached.
      g_match_weight_r[128 - d] = g_match_weight_r[d];
      g_match_weight_g[128 - d] = g_match_weight_g[d];
      g_match_weight_b[128 - d] = g_match_weight_b[d];
    }
  }
}

// The index is read as bits rrrgggbb. Index 73 is 010 010 01, giving red 72, green 72 and blue 85.
void ResetSystemPalettes() {
  for (int i = 0; i < 256; ++i) {
    uint8_t r = static_cast<uint8_t>(((i >> 5) & 7) * 255 / 7);
    uint8_t g = static_cast<uint8_t>(((i >> 2) & 7) * 255 / 7);
    uint8_t b = static_cast<uint8_t>((i & 3) * 85);
    g_screen_palette[i] = RGBQUAD{b, g, r, 0};
    g_script_palette[i] = static_cast<uint32_t>(r) << 16 | g << 8 | b;
  }
}

// Floods a 32 x 32 x 32 grid outward from the palette colours; map must hold 32768 bytes. Zero
// means an empty cell while it runs, so entry 0 is not used as a source and no cell ends up mapped
// to it.
int BuildColorMap(uint8_t* map, const uint32_t* palette) {
  if (!map || !palette) return 0;
  if (g_match_weight_g[1] == 0) InitColorMatch();
  int r6[256], g6[256], b6[256];
  for (int i = 0; i < 256; ++i) {
    r6[i] = ((palette[i] >> 16) & 0xFF) >> 2;
    g6[i] = ((palette[i] >> 8) & 0xFF) >> 2;
    b6[i] = (palette[i] & 0xFF) >> 2;
  }
  static thread_local CellQueue queue;
  // Sets each link to 0xFFFF, the not-queued marker; zeroed links would count as queued and no
  // seed would be taken.
  std::memset(queue.link, 0xFF, sizeof queue.link);
  queue.head = queue.tail = kQueueEnd;
  std::memset(map, 0, 32768);

  // When two entries fall in one cell, the lower index keeps it: reds 200 and 204 become 50 and 51
  // in six bits, and both land on 25.
  for (int i = 1; i < 256; ++i) {
    int cell = (r6[i] >> 1) << 10 | (g6[i] >> 1) << 5 | (b6[i] >> 1);
    if (queue.Queued(cell)) continue;
    map[cell] = static_cast<uint8_t>(i);
    queue.Push(cell);
  }

  // Doubling the cell's five-bit coordinates puts them on the six-bit scale: red 204 is 51, its
  // cell 25 counts as 50, and the difference is 1.
  auto distance = [&](int k, int cell) {
    int R = cell >> 10, G = (cell >> 5) & 31, B = cell & 31;
    return g_match_weight_r[(r6[k] - 2 * R) & 0x7F] + g_match_weight_g[(g6[k] - 2 * G) & 0x7F] +
           g_match_weight_b[(b6[k] - 2 * B) & 0x7F];
  };
  // Replaces an entry only with a strictly nearer one, so ties cannot bounce back and forth and
  // the flood ends. A cell already queued is not pushed again, since its latest entry is read when
  // it is popped.
  auto visit = [&](int n, int c) {
    int k = map[n];
    if (k == 0 || (k != c && distance(c, n) < distance(k, n))) {
      map[n] = static_cast<uint8_t>(c);
      if (!queue.Queued(n)) queue.Push(n);
    }
  };
  // Fills the empty red/green neighbours of a cell that already holds c.
  auto spread = [&](int around, int c) {
    int r5 = around >> 10, g5 = (around >> 5) & 31;
    const int neighbours[4] = {r5 >= 1 ? around - 1024 : -1, r5 <= 30 ? around + 1024 : -1, g5 >= 1 ? around - 32 : -1,
                               g5 <= 30 ? around + 32 : -1};
    for (int n : neighbours) {
      // No distance is compared here; a poor guess can still be replaced by a later visit.
      if (n < 0 || map[n] != 0) continue;
      map[n] = static_cast<uint8_t>(c);
      if (!queue.Queued(n)) queue.Push(n);
    }
  };

  uint32_t taken = 0;
  while (queue.head != kQueueEnd) {
    int cell = queue.Pop();
    int c = map[cell];
    int r5 = cell >> 10, g5 = (cell >> 5) & 31, b5 = cell & 31;
    // The edge tests keep a step from carrying into the next channel: cell 31 plus 1 would be
    // green 1, blue 0.
    if (b5 <= 30) visit(cell + 1, c);
    if (b5 >= 1) visit(cell - 1, c);
    if (r5 <= 30) visit(cell + 1024, c);
    if (r5 >= 1) visit(cell - 1024, c);
    if (g5 <= 30) visit(cell + 32, c);
    if (g5 >= 1) visit(cell - 32, c);
    // Alternates between the lower and higher blue neighbour from one popped cell to the next, and
    // spreads only where that neighbour holds the same entry.
    if ((taken & 1) == 0) {
      if (b5 >= 1 && map[cell - 1] == c) spread(cell - 1, c);
    } else {
      if (b5 <= 30 && map[cell + 1] == c) spread(cell + 1, c);
    }
    ++taken;
  }
  return 1;
}

int GetPlanePalette(const Plane* plane, int first, uint32_t count, uint32_t* out) {
  if (!plane || !out || plane->depth > 8) return 0;
  int size = plane->color_count < plane->table_size ? plane->color_count : plane->table_size;
  int n = ClampedCount(first, count, size);
  if (n <= 0) return 0;
  std::memcpy(out, GetPlaneColorTable(plane) + first, static_cast<size_t>(n) * 4);
  return n;
}

int SetPlanePalette(Plane* plane, int first, uint32_t count, const uint32_t* in) {
  if (!plane || !in || plane->depth > 8) return 0;
  int size = plane->color_count < plane->table_size ? plane->color_count : plane->table_size;
  int n = ClampedCount(first, count, size);
  if (n <= 0) return 0;
  // memmove, because the source may overlap the plane's table.
  std::memmove(GetPlaneColorTable(plane) + first, in, static_cast<size_t>(n) * 4);
  return n;
}

int LoadPaletteFromPlane(uint32_t slot, int index, int first, int count) {
  const Plane* plane = GetPlaneToRead(slot);
  if (!plane || index < 0 || index > 255) return 0;
  // A negative count means as many as fit here. With index 250 and count 20, at most 6 entries are
  // loaded, fewer if the plane's table ends sooner.
  uint32_t room = static_cast<uint32_t>(256 - index);
  uint32_t n = static_cast<uint32_t>(count) < room ? static_cast<uint32_t>(count) : room;
  return GetPlanePalette(plane, first, n, g_script_palette + index);
}

int SetPaletteColor(uint32_t index, ColorValue color) {
  if (index > 255) return 0;
  g_script_palette[index] = color;
  return 1;
}

uint32_t GetPaletteColor(uint32_t index) { return index > 255 ? 0 : g_script_palette[index]; }

int SetPaletteColors(uint32_t first, int count, VmAddr colors) {
  if (first > 255 || count <= 0) return 0;
  // Cutting n to at most 256 before multiplying also keeps n * 4 from wrapping.
  uint32_t n = static_cast<uint32_t>(count) < 256 - first ? static_cast<uint32_t>(count) : 256 - first;
  return VmRead(colors, g_script_palette + first, n * 4) ? 1 : 0;
}

int GetPaletteColors(uint32_t first, int count, VmAddr out) {
  if (first > 255 || count <= 0) return 0;
  uint32_t n = static_cast<uint32_t>(count) < 256 - first ? static_cast<uint32_t>(count) : 256 - first;
  return VmWrite(out, g_script_palette + first, n * 4) ? 1 : 0;
}

int ChangePalette() {
  for (int i = 0; i < 256; ++i) {
    uint32_t w = g_script_palette[i];
    g_screen_palette[i].rgbBlue = static_cast<uint8_t>(w);
    g_screen_palette[i].rgbGreen = static_cast<uint8_t>(w >> 8);
    g_screen_palette[i].rgbRed = static_cast<uint8_t>(w >> 16);
  }
  // Looked up for reading, so that the view page's followed changes stay known.
  const Plane* view = GetPlaneToRead(static_cast<uint32_t>(g_view_page));
  if (view && view->depth == 8 && g_palette_changed_hook) g_palette_changed_hook();
  return 1;
}

int SetSlotPalette(uint32_t slot, uint32_t first, int count, VmAddr colors) {
  if (first > 255 || count <= 0) return 0;
  // This slot value selects the script palette instead of a plane. Success returns the number of
  // entries, not 1 as in SetPaletteColors.
  if (slot == 0xFFFFFFFFu) {
    uint32_t n = static_cast<uint32_t>(count) < 256 - first ? static_cast<uint32_t>(count) : 256 - first;
    return VmRead(colors, g_script_palette + first, n * 4) ? static_cast<int>(n) : 0;
  }
  // The view page's picture follows the screen palette, never the plane's own table (the 1:1
  // presenter even writes the screen palette into an 8-bit page's table as it shows it).
  PageChangeReport report;
  // The report must already be alive here, as this look-up is one for writing.
  Plane* plane = GetPlane(slot);
  if (!plane) return 0;
  int size = plane->depth > 8 ? 0 : (plane->color_count < plane->table_size ? plane->color_count : plane->table_size);
  int n = ClampedCount(static_cast<int>(first), static_cast<uint32_t>(count), size);
  if (n <= 0) return 0;
  // Checked after the cut, so the script's buffer need only cover the entries really copied.
  const uint8_t* src = VmPtrChecked(colors, static_cast<uint32_t>(n) * 4);
  if (!src) return 0;
  return SetPlanePalette(plane, static_cast<int>(first), static_cast<uint32_t>(n),
                         reinterpret_cast<const uint32_t*>(src));
}

int GetSlotPalette(uint32_t slot, uint32_t first, int count, VmAddr out) {
  if (first > 255 || count <= 0) return 0;
  if (slot == 0xFFFFFFFFu) {
    uint32_t n = static_cast<uint32_t>(count) < 256 - first ? static_cast<uint32_t>(count) : 256 - first;
    return VmWrite(out, g_script_palette + first, n * 4) ? static_cast<int>(n) : 0;
  }
  const Plane* plane = GetPlaneToRead(slot);
  if (!plane) return 0;
  int size = plane->depth > 8 ? 0 : (plane->color_count < plane->table_size ? plane->color_count : plane->table_size);
  int n = ClampedCount(static_cast<int>(first), static_cast<uint32_t>(count), size);
  if (n <= 0) return 0;
  uint8_t* dst = VmPtrChecked(out, static_cast<uint32_t>(n) * 4);
  if (!dst) return 0;
  std::memmove(dst, GetPlaneColorTable(plane) + first, static_cast<size_t>(n) * 4);
  return n;
}

// Packs hue (0 to 2047) from bit 16, saturation from bit 8 and value in the low byte. For
// 0xFF8000, h is 255 - 127 = 128, scaled to hue 170, and the result is 0xAAFFFF.
uint32_t RgbToHsv(uint32_t rgb) {
  int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  int mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
  int mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
  int delta = mx - mn;
  int v = mx;
  int s = mx ? delta * 255 / mx : 0;
  // Saturation is zero exactly when all channels are equal, so this also guards the divisions by
  // delta below.
  if (s == 0) return static_cast<uint32_t>(v);
  int rc = (mx - r) * 255 / delta, gc = (mx - g) * 255 / delta, bc = (mx - b) * 255 / delta;
  int h;
  if (r == mx) h = bc - gc;
  else if (g == mx) h = rc - bc + 512;
  else h = gc - rc + 1024;
  // Hues between magenta and red come out negative and wrap round the circle of six 256-step
  // sectors.
  if (h < 0) h += 1536;
  int hue = h * 2048 / 1536;
  return static_cast<uint32_t>(hue) << 16 | static_cast<uint32_t>(s) << 8 | static_cast<uint32_t>(v);
}

// Integer rounding makes the round trip inexact: 0xAAFFFF gives h 127, sector 0 and t 127, hence
// 0xFF7F00 rather than 0xFF8000.
uint32_t HsvToRgb(uint32_t hsv) {
  int v = hsv & 0xFF, s = (hsv >> 8) & 0xFF, hue = (hsv >> 16) & 0x7FF;
  if (s == 0) return static_cast<uint32_t>(v) << 16 | v << 8 | v;
  int h = hue * 1536 / 2048;
  int sector = h >> 8, f = h & 255;
  // Within a sector p is the lowest channel, q falls as f grows and t rises; the masked hue keeps
  // sector at 5 or below.
  int p = (255 - s) * v / 255;
  int q = (255 - s * f / 255) * v / 255;
  int t = (255 - (255 - f) * s / 255) * v / 255;
  int r, g, b;
  switch (sector) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    default: r = v, g = p, b = q; break;
  }
  return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}
