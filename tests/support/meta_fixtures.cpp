/*
 * Builds JPEG and PNG metadata fixtures by hand. Tiff collects entries per IFD, and Build lays out
 * a complete TIFF block. ExifSegment wraps that block in APP1, and Jpeg places segments between
 * SOI and a minimal scan. IccProfile and IccChunk make a small ICC profile and its APP2 segments.
 * PngChunk and InsertPngChunk splice chunks with valid CRCs into a PNG, and the ExifTool helpers
 * run exiftool to read values or edit files.
 */
#include "meta_fixtures.h"

#include <algorithm>

#include "testutil.h"

namespace metafix {

// be selects big-endian; otherwise the low byte comes first, so U16(0x0102, false) is 02 01.
Bytes U16(uint32_t v, bool be) {
  return be ? Bytes{uint8_t(v >> 8), uint8_t(v)} : Bytes{uint8_t(v), uint8_t(v >> 8)};
}

Bytes U32(uint32_t v, bool be) {
  Bytes b{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  if (!be) std::reverse(b.begin(), b.end());
  return b;
}

Bytes Cat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Value bytes are kept as given, and Build decides whether they go inline or out of line.
void Tiff::Add(Ifd ifd, uint16_t tag, uint16_t type, uint32_t count, Bytes value) {
  ifds_[ifd].push_back({tag, type, count, std::move(value), false, 0});
}

// A raw entry writes field verbatim into the 4-byte value slot.
void Tiff::AddRaw(Ifd ifd, uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
  ifds_[ifd].push_back({tag, type, count, {}, true, field});
}

// TIFF type 3 is SHORT and type 4 is LONG.
void Tiff::Short(Ifd ifd, uint16_t tag, uint16_t v) { Add(ifd, tag, 3, 1, U16(v, be_)); }
void Tiff::Long(Ifd ifd, uint16_t tag, uint32_t v) { Add(ifd, tag, 4, 1, U32(v, be_)); }

// Type 5 is RATIONAL: one numerator and denominator pair per element, and count is the number of
// pairs.
void Tiff::Rational(Ifd ifd, uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> parts) {
  Bytes v;
  for (auto& p : parts) v = Cat({v, U32(p.first, be_), U32(p.second, be_)});
  Add(ifd, tag, 5, uint32_t(parts.size()), v);
}

// Type 2 is ASCII. count defaults to the text length with no terminator added, and a caller can
// pass its own count.
void Tiff::Ascii(Ifd ifd, uint16_t tag, const std::string& text, uint32_t count) {
  Add(ifd, tag, 2, count ? count : uint32_t(text.size()), Str(text));
}

Bytes Tiff::Build() const {
  // IFD0 links to the sub-IFDs through tags 34665 and 34853.
  std::vector<Entry> lists[3] = {ifds_[0], ifds_[1], ifds_[2]};
  // The links are added to a copy, so ifds_ stays unchanged and Build can be called again. Their
  // offsets are filled in below.
  if (!lists[kExif].empty()) lists[kIfd0].push_back({34665, 4, 1, {}, true, 0});
  if (!lists[kGps].empty()) lists[kIfd0].push_back({34853, 4, 1, {}, true, 0});
  uint32_t at[3];
  uint32_t pos = 8;
  // IFD0 is always at 8, and each IFD present takes 2 + 12 per entry + 4 bytes. IFD0 with 3
  // entries plus the Exif link is 54 bytes, so Exif starts at 62. Out-of-line values follow the
  // last IFD, at pos.
  for (int i = 0; i < 3; ++i) {
    at[i] = pos;
    if (i == 0 || !lists[i].empty()) pos += 2 + 12 * uint32_t(lists[i].size()) + 4;
  }
  for (Entry& e : lists[kIfd0]) {
    // Only link entries that still hold 0 are filled, so a link added by AddRaw with its own
    // offset is kept.
    if (e.raw && e.tag == 34665 && e.field == 0) e.field = at[kExif];
    if (e.raw && e.tag == 34853 && e.field == 0) e.field = at[kGps];
  }
  Bytes head = Cat({Str(be_ ? "MM" : "II"), U16(42, be_), U32(8, be_)});
  Bytes ifdBytes, extra;
  for (int i = 0; i < 3; ++i) {
    // Empty sub-IFDs are skipped, as in the layout computed above.
    if (i != 0 && lists[i].empty()) continue;
    ifdBytes = Cat({ifdBytes, U16(uint32_t(lists[i].size()), be_)});
    for (const Entry& e : lists[i]) {
      Bytes field;
      if (e.raw) {
        field = U32(e.field, be_);
      } else if (e.value.size() <= 4) {
        field = e.value;
        field.resize(4, 0);
      } else {
        // Longer values are appended to the extra area, padded to an even length so the next
        // offset stays even.
        field = U32(pos + uint32_t(extra.size()), be_);
        extra = Cat({extra, e.value});
        if (extra.size() & 1) extra.push_back(0);
      }
      ifdBytes = Cat({ifdBytes, U16(e.tag, be_), U16(e.type, be_), U32(e.count, be_), field});
    }
    // Every IFD ends with a next-IFD offset of 0, so the sub-IFDs are reached only through the
    // link tags.
    ifdBytes = Cat({ifdBytes, U32(0, be_)});
  }
  return Cat({head, ifdBytes, extra});
}

Bytes Segment(uint8_t marker, const Bytes& payload) {
  // The big-endian length counts itself and the payload but not the marker: a 10-byte payload
  // gives FF marker 00 0C.
  return Cat({{0xFF, marker}, U16(uint32_t(payload.size() + 2), true), payload});
}

Bytes ExifSegment(const Bytes& tiff) { return Segment(0xE1, Cat({Str(std::string("Exif\0\0", 6)), tiff})); }

Bytes XmpSegment(const std::string& packet) {
  return Segment(0xE1, Cat({Str(std::string("http://ns.adobe.com/xap/1.0/\0", 29)), Str(packet)}));
}

Bytes IccChunk(int seq, int count, const Bytes& data) {
  return Segment(0xE2, Cat({Str(std::string("ICC_PROFILE\0", 12)), {uint8_t(seq), uint8_t(count)}, data}));
}

Bytes Jpeg(const std::vector<Bytes>& segments) {
  // A short fixed scan segment and two data bytes come before EOI, so marker parsers meet a
  // complete structure.
  return Cat({{0xFF, 0xD8}, Cat(segments), Segment(0xDA, {1, 2, 3, 4}), {0x12, 0x34, 0xFF, 0xD9}});
}

Bytes IccProfile(size_t size, const std::string& desc) {
  // Header, one tag ('desc' at 144), the description, then filler.
  Bytes p(size, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    Bytes b = U32(v, true);
    std::copy(b.begin(), b.end(), p.begin() + long(at));
  };
  auto put = [&](size_t at, const std::string& s) { std::copy(s.begin(), s.end(), p.begin() + long(at)); };
  // size must be at least 156 + desc.size() + 1. The tag table has one entry, at offset 144, that
  // spans the rest of the profile.
  put32(0, uint32_t(size));
  put(8, std::string("\x02\x10\0\0", 4));
  put(12, "mntr");
  put(16, "RGB ");
  put(20, "XYZ ");
  put(36, "acsp");
  put32(128, 1);
  put(132, "desc");
  put32(136, 144);
  put32(140, uint32_t(size - 144));
  put(144, "desc");
  // The stored length counts a terminating NUL, which the zero fill supplies.
  put32(152, uint32_t(desc.size() + 1));
  put(156, desc);
  // The filler starts 80 bytes after the terminator and follows i * 7 + 3 modulo 256, so it is not
  // all zeros.
  for (size_t i = 156 + desc.size() + 1 + 80; i < size; ++i) p[i] = uint8_t(i * 7 + 3);
  return p;
}

static uint32_t Crc32(const uint8_t* d, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= d[i];
    // 0u - (c & 1) is all ones when the low bit is set, so the polynomial is XORed in without a
    // branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

Bytes PngChunk(const std::string& type, const Bytes& data) {
  Bytes body = Cat({Str(type), data});
  // The length counts the data only, while the CRC covers the type and the data.
  return Cat({U32(uint32_t(data.size()), true), body, U32(Crc32(body.data(), body.size()), true)});
}

Bytes InsertPngChunk(const Bytes& png, const Bytes& chunk, const std::string& before) {
  size_t pos = 8;
  // Starts after the 8-byte signature and steps over length + 12 bytes per chunk, so a 13-byte
  // IHDR moves pos from 8 to 33. Returns empty when no chunk of that type comes before the end.
  while (pos + 8 <= png.size()) {
    const uint32_t len = (uint32_t(png[pos]) << 24) | (uint32_t(png[pos + 1]) << 16) |
                         (uint32_t(png[pos + 2]) << 8) | png[pos + 3];
    if (std::string(png.begin() + long(pos) + 4, png.begin() + long(pos) + 8) == before) {
      Bytes out(png.begin(), png.begin() + long(pos));
      out.insert(out.end(), chunk.begin(), chunk.end());
      out.insert(out.end(), png.begin() + long(pos), png.end());
      return out;
    }
    pos += 12 + size_t(len);
  }
  return {};
}

std::vector<std::string> ExifToolValues(const std::string& path,
                                        const std::vector<std::string>& tags) {
  std::vector<std::string> argv{"exiftool", "-n", "-T"};
  argv.insert(argv.end(), tags.begin(), tags.end());
  argv.push_back(path);
  pvtest::RunResult r = pvtest::Run(argv);
  if (r.status != 0) return {};
  std::vector<std::string> out;
  // Only the first output line is read. With -T the tag values are separated by tabs, in the order
  // asked.
  std::string line = r.out.substr(0, r.out.find('\n'));
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab - start));
    // The last field runs to the end of the line, so n tabs give n + 1 values.
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return out;
}

bool ExifTool(const std::vector<std::string>& args) {
  // The two -q flags silence messages, and -overwrite_original edits the file in place.
  std::vector<std::string> argv{"exiftool", "-q", "-q", "-overwrite_original"};
  argv.insert(argv.end(), args.begin(), args.end());
  return pvtest::Run(argv).status == 0;
}

}  // namespace metafix
