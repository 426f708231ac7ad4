#include "io/tiffwrite.h"

#include "base/bytes.h"
#include "pvi18n.h"

namespace tiffwrite {

namespace {

constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;

using pvbytes::PutLe16;
using pvbytes::PutLe32;

struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;                // inline value, or filled with the array's offset
  std::vector<uint16_t> array;   // SHORT values that do not fit in 4 bytes
};

Entry Long(uint16_t tag, uint32_t v) { return {tag, kLong, 1, v, {}}; }
Entry Short(uint16_t tag, uint16_t v) { return {tag, kShort, 1, v, {}}; }

// One SHORT per channel: up to two fit in the value field, more go after the directory.
Entry PerChannel(uint16_t tag, int channels, uint16_t v) {
  Entry e{tag, kShort, static_cast<uint32_t>(channels), 0, {}};
  if (channels <= 2) e.value = channels == 2 ? (uint32_t{v} << 16) | v : v;
  else e.array.assign(static_cast<size_t>(channels), v);
  return e;
}

}  // namespace

bool Encode(const imgops::Buf& b, std::vector<uint8_t>& out, std::string& err) {
  out.clear();
  if (!imgops::Valid(b)) {
    err = TRA("저장할 그림이 온전하지 않습니다");
    return false;
  }
  const uint64_t n = b.px.size();
  // Keeps every offset, and the directory behind the pixels, within 32 bits.
  if (n > 0xF0000000u) {
    err = TRA("TIFF 로 담기에는 그림이 너무 큽니다");
    return false;
  }
  const uint32_t n32 = static_cast<uint32_t>(n);
  const bool alpha = b.ch == 2 || b.ch == 4;
  const uint16_t depth = static_cast<uint16_t>(b.depth);

  std::vector<Entry> entries;
  entries.push_back(Long(256, static_cast<uint32_t>(b.w)));
  entries.push_back(Long(257, static_cast<uint32_t>(b.h)));
  entries.push_back(PerChannel(258, b.ch, depth));
  entries.push_back(Short(259, 1));
  entries.push_back(Short(262, b.ch <= 2 ? 1 : 2));
  entries.push_back(Long(273, 8));
  entries.push_back(Short(277, static_cast<uint16_t>(b.ch)));
  entries.push_back(Long(278, static_cast<uint32_t>(b.h)));
  entries.push_back(Long(279, n32));
  entries.push_back(Short(284, 1));
  if (alpha) entries.push_back(Short(338, 2));
  entries.push_back(PerChannel(339, b.ch, 1));

  // Arrays follow the directory, each at an even offset.
  const uint64_t ifd = 8 + n;
  uint64_t pos = ifd + 2 + 12 * entries.size() + 4;
  for (Entry& e : entries) {
    if (e.array.empty()) continue;
    if (pos & 1) ++pos;
    e.value = static_cast<uint32_t>(pos);
    pos += 2 * e.array.size();
  }

  out.reserve(static_cast<size_t>(pos));
  out.push_back('I');
  out.push_back('I');
  PutLe16(out, 42);
  PutLe32(out, static_cast<uint32_t>(ifd));
  out.insert(out.end(), b.px.begin(), b.px.end());
  PutLe16(out, static_cast<uint16_t>(entries.size()));
  for (const Entry& e : entries) {
    PutLe16(out, e.tag);
    PutLe16(out, e.type);
    PutLe32(out, e.count);
    PutLe32(out, e.value);
  }
  PutLe32(out, 0);
  for (const Entry& e : entries) {
    if (e.array.empty()) continue;
    if (out.size() & 1) out.push_back(0);
    for (uint16_t v : e.array) PutLe16(out, v);
  }
  return true;
}

}  // namespace tiffwrite
