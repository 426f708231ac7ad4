// Fixture makers for the metadata tests: hand-built TIFF blocks and JPEG,
// PNG and ICC bytes, and a thin exiftool reader.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace metafix {

using Bytes = std::vector<uint8_t>;

Bytes U16(uint32_t v, bool bigEndian);
Bytes U32(uint32_t v, bool bigEndian);
Bytes Cat(const std::vector<Bytes>& parts);
Bytes Str(const std::string& s);  // the bytes of s, zeros included

// A TIFF-structured block with IFD0 and optional Exif and GPS IFDs. Entries
// keep the order they are added in; values over 4 bytes go after the IFDs.
class Tiff {
 public:
  enum Ifd { kIfd0, kExif, kGps };
  explicit Tiff(bool bigEndian) : be_(bigEndian) {}

  // value: the value bytes in the block's order.
  void Add(Ifd ifd, uint16_t tag, uint16_t type, uint32_t count, Bytes value);
  // An entry whose 4-byte value field is given as it is (for bad offsets).
  void AddRaw(Ifd ifd, uint16_t tag, uint16_t type, uint32_t count, uint32_t field);
  void Short(Ifd ifd, uint16_t tag, uint16_t v);
  void Long(Ifd ifd, uint16_t tag, uint32_t v);
  void Rational(Ifd ifd, uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> parts);
  // count is text.size() unless given; text may hold zeros.
  void Ascii(Ifd ifd, uint16_t tag, const std::string& text, uint32_t count = 0);

  bool bigEndian() const { return be_; }
  Bytes Build() const;

 private:
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    Bytes value;
    bool raw;
    uint32_t field;
  };
  bool be_;
  std::vector<Entry> ifds_[3];
};

// One JPEG marker segment with its length field.
Bytes Segment(uint8_t marker, const Bytes& payload);
Bytes ExifSegment(const Bytes& tiff);
Bytes XmpSegment(const std::string& packet);
// APP2 chunk seq of count holding data.
Bytes IccChunk(int seq, int count, const Bytes& data);
// 0xFF 0xD8, the segments, a start of scan with a few bytes and 0xFF 0xD9.
Bytes Jpeg(const std::vector<Bytes>& segments);

// An ICC profile of exactly size bytes (at least 200) whose description tag
// is desc; well-formed enough for exiftool.
Bytes IccProfile(size_t size, const std::string& desc);

Bytes PngChunk(const std::string& type, const Bytes& data);
// png with chunk inserted before the first chunk of type `before`.
Bytes InsertPngChunk(const Bytes& png, const Bytes& chunk, const std::string& before);

// exiftool -n -T of the tags ("-Make", ...); "-" for a missing one. Empty
// when exiftool fails.
std::vector<std::string> ExifToolValues(const std::string& path,
                                        const std::vector<std::string>& tags);
// Runs exiftool with these arguments; true on exit status 0.
bool ExifTool(const std::vector<std::string>& args);

}  // namespace metafix
