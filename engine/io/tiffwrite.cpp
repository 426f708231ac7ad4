#include "io/tiffwrite.h"

#include "base/bytes.h"
#include "base/tifftags.h"
#include "pvi18n.h"

namespace tiffwrite {

namespace {

using pvbytes::PutLe16;
using pvbytes::PutLe32;

struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;                // inline value, or filled with the array's offset
  std::vector<uint16_t> array;   // SHORT values that do not fit in 4 bytes
  const std::vector<uint8_t>* bytes = nullptr;  // UNDEFINED bytes after the arrays
};

Entry Long(uint16_t tag, uint32_t v) { return {tag, tifftag::kLong, 1, v, {}}; }
Entry Short(uint16_t tag, uint16_t v) { return {tag, tifftag::kShort, 1, v, {}}; }

// One SHORT per channel: up to two fit in the value field, more go after the directory.
Entry PerChannel(uint16_t tag, int channels, uint16_t v) {
  Entry e{tag, tifftag::kShort, static_cast<uint32_t>(channels), 0, {}};
  if (channels <= 2) e.value = channels == 2 ? (uint32_t{v} << 16) | v : v;
  else e.array.assign(static_cast<size_t>(channels), v);
  return e;
}

// The directory's entries in ascending tag order, for n pixel bytes.
std::vector<Entry> Entries(const imgops::Buf& b, uint32_t n, const std::vector<uint8_t>* icc) {
  const bool alpha = b.ch == 2 || b.ch == 4;
  const uint16_t depth = static_cast<uint16_t>(b.depth);
  std::vector<Entry> entries;
  entries.push_back(Long(tifftag::kImageWidth, static_cast<uint32_t>(b.w)));
  entries.push_back(Long(tifftag::kImageLength, static_cast<uint32_t>(b.h)));
  entries.push_back(PerChannel(tifftag::kBitsPerSample, b.ch, depth));
  entries.push_back(Short(tifftag::kCompression, 1));
  entries.push_back(Short(tifftag::kPhotometric, b.ch <= 2 ? 1 : 2));
  entries.push_back(Long(tifftag::kStripOffsets, 8));
  entries.push_back(Short(tifftag::kSamplesPerPixel, static_cast<uint16_t>(b.ch)));
  entries.push_back(Long(tifftag::kRowsPerStrip, static_cast<uint32_t>(b.h)));
  entries.push_back(Long(tifftag::kStripByteCounts, n));
  entries.push_back(Short(tifftag::kPlanarConfig, 1));
  if (alpha) entries.push_back(Short(tifftag::kExtraSamples, 2));
  entries.push_back(PerChannel(tifftag::kSampleFormat, b.ch, 1));
  if (icc && !icc->empty())
    entries.push_back({tifftag::kIccProfile, tifftag::kUndefined, static_cast<uint32_t>(icc->size()), 0, {}, icc});
  return entries;
}

// Arrays follow the directory at ifd, each at an even offset; returns the
// file's end.
uint64_t PlaceArrays(std::vector<Entry>& entries, uint64_t ifd) {
  uint64_t pos = ifd + 2 + 12 * entries.size() + 4;
  for (Entry& e : entries) {
    if (e.array.empty()) continue;
    if (pos & 1) ++pos;
    e.value = static_cast<uint32_t>(pos);
    pos += 2 * e.array.size();
  }
  for (Entry& e : entries) {
    if (!e.bytes) continue;
    if (pos & 1) ++pos;
    e.value = static_cast<uint32_t>(pos);
    pos += e.bytes->size();
  }
  return pos;
}

void WriteDirectory(const std::vector<Entry>& entries, std::vector<uint8_t>& out) {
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
  for (const Entry& e : entries) {
    if (!e.bytes) continue;
    if (out.size() & 1) out.push_back(0);
    out.insert(out.end(), e.bytes->begin(), e.bytes->end());
  }
}

}  // namespace

bool Encode(const imgops::Buf& b, std::vector<uint8_t>& out, std::string& err, const std::vector<uint8_t>* icc) {
  out.clear();
  if (!imgops::Valid(b)) {
    err = TRA("저장할 그림이 온전하지 않습니다");
    return false;
  }
  const uint64_t n = b.px.size();
  // Keeps every offset, and the directory behind the pixels, within 32 bits.
  if (n > 0xF0000000u || (icc && icc->size() > 0x8000000u)) {
    err = TRA("TIFF 로 담기에는 그림이 너무 큽니다");
    return false;
  }
  std::vector<Entry> entries = Entries(b, static_cast<uint32_t>(n), icc);
  const uint64_t ifd = 8 + n;
  out.reserve(static_cast<size_t>(PlaceArrays(entries, ifd)));
  out.push_back('I');
  out.push_back('I');
  PutLe16(out, 42);
  PutLe32(out, static_cast<uint32_t>(ifd));
  out.insert(out.end(), b.px.begin(), b.px.end());
  WriteDirectory(entries, out);
  return true;
}

}  // namespace tiffwrite
