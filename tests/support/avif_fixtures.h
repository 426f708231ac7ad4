// Hand-built AVIF/HEIF containers for the container tests, and fixture
// making with the independent encoders.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "container/avif.h"
#include "ops/buf.h"

namespace avifx {

using Bytes = std::vector<uint8_t>;

void Put8(Bytes& b, uint32_t v);
void Put16(Bytes& b, uint32_t v);
void Put32(Bytes& b, uint32_t v);
void Put64(Bytes& b, uint64_t v);
void PutStr(Bytes& b, const std::string& s);  // bytes without a terminator
Bytes Cat(const std::vector<Bytes>& parts);

// A box (or full box) around a payload.
Bytes Box(const std::string& type, const Bytes& payload);
Bytes FullBox(const std::string& type, uint8_t version, uint32_t flags, const Bytes& payload);

// Property boxes.
Bytes Ispe(uint32_t w, uint32_t h);
Bytes Av1C(const Bytes& configObus = {});
Bytes Pixi(const std::vector<uint8_t>& depths);
Bytes Irot(uint8_t angle);
Bytes Imir(uint8_t axis);
Bytes AuxC(const std::string& type);
Bytes Nclx(uint16_t matrix, bool full);
Bytes ColrIcc(const Bytes& icc);

// ImageGrid record.
Bytes GridRecord(int rows, int cols, uint32_t w, uint32_t h, bool wide = false);

struct ItemSpec {
  uint32_t id = 0;
  std::string type;
  Bytes data;  // placed in mdat; no extent when empty
  bool hidden = false;
  uint16_t method = 0;  // iloc construction method
  int infeVersion = 2;
};

struct AssocSpec {
  uint32_t item = 0;
  uint16_t index = 0;  // 1-based into props
  bool essential = false;
};

struct RefSpec {
  std::string type;
  uint32_t from = 0;
  std::vector<uint32_t> to;
};

// A small but complete file: ftyp, meta (hdlr, pitm, iinf, iloc v1, iprp,
// iref) and mdat.
struct Mini {
  std::string major = "avif";
  std::vector<std::string> compat = {"avif", "mif1", "miaf"};
  uint32_t primary = 1;
  std::vector<ItemSpec> items;
  std::vector<Bytes> props;
  std::vector<AssocSpec> assoc;
  std::vector<RefSpec> refs;
  bool wideIpma = false;  // 16-bit property indices
  Bytes Build() const;
};

// Position of the first box of this type (its size field); npos when none.
size_t FindBox(const Bytes& file, const std::string& type);

// The bytes of an item's extents, joined.
Bytes ItemData(const Bytes& file, const avif::Item& item);

// Runs a shell command line for fixture making; fails the test on error.
bool Make(const std::string& cmd);

// Largest difference between two pictures of the same geometry; -1 when the
// geometry differs.
int MaxDiff(const imgops::Buf& a, const imgops::Buf& b);

}  // namespace avifx
