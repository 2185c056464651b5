/*
 * Decodes Shift_JIS or UTF-8 text into code points, then measures, wraps and draws them into a
 * pixel buffer. Each glyph is rendered enlarged on first use, reduced to coverage values and
 * cached in its font. Measuring, wrapping and drawing all take their advances from that cache, so
 * their widths agree.
 */
#include "shell/ui_text.h"

#include <algorithm>

#include "platform/encoding.h"

namespace {

// Glyphs come monochrome; four times the size reduced 4 x 4 gives 17 levels of coverage.
constexpr int kScale = 4;
constexpr char32_t kUnknown = 0x30FB;
static_assert(kScale * kScale < 256, "a block's count fits a byte");

// k is the coverage, 0 to 255, and adding 127 rounds to the nearest value: u = 100, o = 200, k =
// 15 gives 27127 / 255 = 106, where plain truncation would give 105.
uint32_t Blend(uint32_t under, uint32_t over, int k) {
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    int u = (under >> shift) & 0xFF, o = (over >> shift) & 0xFF;
    out |= static_cast<uint32_t>((u * (255 - k) + o * k + 127) / 255) << shift;
  }
  return out;
}

}  // namespace

const char kUiFace[] = "\x82\x6c\x82\x72 \x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e";  // ＭＳ Ｐゴシック

std::u32string SjisToCodePoints(std::string_view sjis) {
  std::u32string out;
  for (size_t i = 0; i < sjis.size();) {
    uint8_t c = static_cast<uint8_t>(sjis[i]);
    uint16_t code = c;
    // A lead byte at the very end has no partner, so it is looked up alone rather than reading
    // past the text.
    if (IsSjisLeadByte(c) && i + 1 < sjis.size()) {
      code = static_cast<uint16_t>(c << 8 | static_cast<uint8_t>(sjis[i + 1]));
      i += 2;
    } else {
      i += 1;
    }
    // Dropping the carriage return leaves a bare '\n' from a CR LF pair, which is what Wrap breaks
    // at.
    if (code == '\r') continue;
    uint32_t cp = code < 0x80 ? code : SjisCharToUnicode(code);
    out.push_back(cp ? static_cast<char32_t>(cp) : kUnknown);
  }
  return out;
}

std::u32string Utf8ToCodePoints(std::string_view utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    uint8_t c = static_cast<uint8_t>(utf8[i]);
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A stray continuation byte or a sequence cut short gives one placeholder and skips one byte,
    // so decoding resumes at the next.
    if (n == 0 || i + n > utf8.size()) {
      out.push_back(kUnknown);
      i += 1;
      continue;
    }
    // The mask keeps the lead byte's payload bits: E3 83 BB has n = 3, so E3 & 0F = 3, and the two
    // six-bit steps give C3, then 30FB.
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n; ++k) cp = cp << 6 | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

void PixelBuffer::Resize(int w, int h, uint32_t fill) {
  width = w;
  height = h;
  pixels.assign(static_cast<size_t>(w) * h, fill);
}

void PixelBuffer::Fill(int x, int y, int w, int h, uint32_t rgb) {
  // A rectangle wholly left of the buffer ends with x1 below x0; the clamp below turns that into
  // an empty run.
  int x0 = std::max(x, 0), y0 = std::max(y, 0), x1 = std::min(x + w, width), y1 = std::min(y + h, height);
  for (int py = y0; py < y1; ++py)
    std::fill_n(&pixels[static_cast<size_t>(py) * width + x0], std::max(0, x1 - x0), rgb);
}

void PixelBuffer::Frame(int x, int y, int w, int h, uint32_t rgb) {
  Fill(x, y, w, 1, rgb);
  Fill(x, y + h - 1, w, 1, rgb);
  Fill(x, y, 1, h, rgb);
  Fill(x + w - 1, y, 1, h, rgb);
}

UiFont::UiFont(const char* face, int height) : height_(height) {
  provider_ = GetFreeTypeGlyphProvider();
  if (provider_) font_ = provider_->open(face, height * kScale, 400, false, 0);
  if (font_) ascent_ = (provider_->ascent(font_) + kScale / 2) / kScale;
}

UiFont::~UiFont() {
  if (font_) provider_->close(font_);
}

const UiFont::Glyph& UiFont::GlyphOf(char32_t c) {
  auto it = cache_.find(c);
  if (it != cache_.end()) return it->second;
  Glyph g;
  GlyphImage big;
  if (font_ && provider_->render(font_, c, &big)) {
    // Align the big bitmap to the reduction grid, then sum each 4 x 4 block.
    int left = big.left >= 0 ? big.left / kScale : -((-big.left + kScale - 1) / kScale);
    // Rounds down for negatives too, so the offset stays within 0 to 3: big.top = -5 gives top =
    // -2 and oy = 3.
    int top = big.top >= 0 ? big.top / kScale : -((-big.top + kScale - 1) / kScale);
    int ox = big.left - left * kScale, oy = big.top - top * kScale;
    g.left = left;
    g.top = top;
    g.width = (ox + big.width + kScale - 1) / kScale;
    g.height = (oy + big.height + kScale - 1) / kScale;
    g.advance = (big.advance + kScale / 2) / kScale;
    g.coverage.assign(static_cast<size_t>(g.width) * g.height, 0);
    for (int y = 0; y < big.height; ++y)
      for (int x = 0; x < big.width; ++x)
        if (big.pixels[static_cast<size_t>(y) * big.width + x])
          g.coverage[static_cast<size_t>((y + oy) / kScale) * g.width + (x + ox) / kScale]++;
    // A full block counts 16 and becomes 255; a half-covered one counts 8 and becomes 127.
    for (uint8_t& k : g.coverage) k = static_cast<uint8_t>(k * 255 / (kScale * kScale));
  } else {
    // With no image the glyph stays blank but still takes up half the height, so text keeps its
    // spacing.
    g.advance = height_ / 2;
  }
  // Failed renders are cached as well. References to the map's elements survive later insertions,
  // so callers can keep the result.
  return cache_.emplace(c, std::move(g)).first->second;
}

int UiFont::Measure(std::u32string_view text) {
  int w = 0;
  for (char32_t c : text) w += GlyphOf(c).advance;
  return w;
}

void UiFont::Draw(PixelBuffer* buf, int x, int y, std::u32string_view text, uint32_t rgb, int clip_right) {
  const int right = std::min(clip_right, buf->width);
  int pen = x;
  for (char32_t c : text) {
    if (pen >= right) break;
    const Glyph& g = GlyphOf(c);
    for (int gy = 0; gy < g.height; ++gy) {
      int py = y + ascent_ + g.top + gy;
      if (py < 0 || py >= buf->height) continue;
      for (int gx = 0; gx < g.width; ++gx) {
        int px = pen + g.left + gx;
        int k = g.coverage[static_cast<size_t>(gy) * g.width + gx];
        if (k == 0 || px < 0 || px >= right) continue;
        uint32_t& d = buf->pixels[static_cast<size_t>(py) * buf->width + px];
        d = Blend(d, rgb, k);
      }
    }
    pen += g.advance;
  }
}

std::vector<std::u32string> UiFont::Wrap(std::u32string_view text, int width) {
  std::vector<std::u32string> lines(1);
  int w = 0;
  for (char32_t c : text) {
    if (c == U'\n') {
      lines.emplace_back();
      w = 0;
      continue;
    }
    int a = GlyphOf(c).advance;
    // An empty line accepts a glyph of any width, so a very narrow limit gives one glyph per line
    // instead of blank lines.
    if (w + a > width && !lines.back().empty()) {
      lines.emplace_back();
      w = 0;
    }
    lines.back().push_back(c);
    w += a;
  }
  return lines;
}
