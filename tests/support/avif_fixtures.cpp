/*
 * Builds AVIF/HEIF test files byte by byte. The Put helpers append big-endian integers, and Box
 * and FullBox wrap payloads in size and type headers. The property helpers return finished
 * property boxes for Mini::props. Mini::Build lays out ftyp, a meta box from Meta and mdat, and
 * places each item's bytes in mdat or idat according to its construction method. FindBox, ItemData
 * and MaxDiff read back or compare results, and Make runs the fixture commands.
 */
#include "avif_fixtures.h"

#include <algorithm>
#include <map>

#include "testutil.h"

namespace avifx {

// Each Put writes the low bits of v, most significant byte first, and drops any higher bits:
// Put16(b, 0x1234) appends 12 34.
void Put8(Bytes& b, uint32_t v) { b.push_back(uint8_t(v)); }
void Put16(Bytes& b, uint32_t v) {
  Put8(b, v >> 8);
  Put8(b, v);
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v);
}
void Put64(Bytes& b, uint64_t v) {
  Put32(b, uint32_t(v >> 32));
  Put32(b, uint32_t(v));
}
void PutStr(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

Bytes Cat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The size field counts the 8-byte header, so a 6-byte payload gives size 14. The type's bytes are
// copied as given, with no length check.
Bytes Box(const std::string& type, const Bytes& payload) {
  Bytes b;
  Put32(b, uint32_t(payload.size() + 8));
  PutStr(b, type);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// Adds the version byte and the low 24 bits of flags, so the box is 4 bytes longer than Box alone
// would make it.
Bytes FullBox(const std::string& type, uint8_t version, uint32_t flags, const Bytes& payload) {
  Bytes p;
  Put8(p, version);
  Put8(p, flags >> 16);
  Put16(p, flags);
  p.insert(p.end(), payload.begin(), payload.end());
  return Box(type, p);
}

Bytes Ispe(uint32_t w, uint32_t h) {
  Bytes p;
  Put32(p, w);
  Put32(p, h);
  return FullBox("ispe", 0, 0, p);
}

Bytes Av1C(const Bytes& configObus) {
  Bytes p = {0x81, 0x00, 0x0c, 0x00};
  p.insert(p.end(), configObus.begin(), configObus.end());
  return Box("av1C", p);
}

Bytes Pixi(const std::vector<uint8_t>& depths) {
  Bytes p;
  Put8(p, uint32_t(depths.size()));
  p.insert(p.end(), depths.begin(), depths.end());
  return FullBox("pixi", 0, 0, p);
}

Bytes Irot(uint8_t angle) { return Box("irot", {angle}); }
Bytes Imir(uint8_t axis) { return Box("imir", {axis}); }

Bytes AuxC(const std::string& type) {
  Bytes p;
  PutStr(p, type);
  Put8(p, 0);
  return FullBox("auxC", 0, 0, p);
}

Bytes Nclx(uint16_t matrix, bool full) {
  Bytes p;
  PutStr(p, "nclx");
  Put16(p, 1);
  Put16(p, 13);
  Put16(p, matrix);
  Put8(p, full ? 0x80 : 0);
  return Box("colr", p);
}

Bytes ColrIcc(const Bytes& icc) {
  Bytes p;
  PutStr(p, "prof");
  p.insert(p.end(), icc.begin(), icc.end());
  return Box("colr", p);
}

// Returns the bare record, not a box. Rows and columns are stored minus one, so 2 rows and 3
// columns begin 0, 0, 1, 2. The flags byte 1 widens width and height from 16 to 32 bits.
Bytes GridRecord(int rows, int cols, uint32_t w, uint32_t h, bool wide) {
  Bytes p = {0, uint8_t(wide ? 1 : 0), uint8_t(rows - 1), uint8_t(cols - 1)};
  if (wide) {
    Put32(p, w);
    Put32(p, h);
  } else {
    Put16(p, w);
    Put16(p, h);
  }
  return p;
}

namespace {

// The size does not depend on mdatStart because every offset is a fixed 32-bit field, which lets
// Build measure the box with 0.
Bytes Meta(const Mini& m, uint32_t mdatStart) {
  Bytes hdlr;
  Put32(hdlr, 0);
  PutStr(hdlr, "pict");
  hdlr.resize(hdlr.size() + 12, 0);
  Put8(hdlr, 0);

  Bytes pitm;
  Put16(pitm, m.primary);

  Bytes iinf;
  Put16(iinf, uint32_t(m.items.size()));
  for (const ItemSpec& it : m.items) {
    Bytes e;
    // Version 3 and up write a 32-bit item ID, and older versions write 16 bits.
    if (it.infeVersion >= 3) Put32(e, it.id);
    else Put16(e, it.id);
    Put16(e, 0);
    // From version 2 the item type is written, cut to at most four bytes.
    if (it.infeVersion >= 2) PutStr(e, (it.type + "\0\0\0\0").substr(0, 4));
    Put8(e, 0);
    iinf = Cat({iinf, FullBox("infe", uint8_t(it.infeVersion), it.hidden ? 1 : 0, e)});
  }

  Bytes iloc = {0x44, 0x00};
  Put16(iloc, uint32_t(m.items.size()));
  uint32_t off = mdatStart, idatOff = 0;
  Bytes idat;
  for (const ItemSpec& it : m.items) {
    Put16(iloc, it.id);
    Put16(iloc, it.method);
    Put16(iloc, 0);
    // An item with no data gets an extent count of zero and advances no offset.
    if (it.data.empty()) {
      Put16(iloc, 0);
      continue;
    }
    Put16(iloc, 1);
    // Items built from idat are located inside it.
    uint32_t& at = it.method == 1 ? idatOff : off;
    // Mdat items take consecutive absolute offsets from mdatStart, and idat items take consecutive
    // offsets from 0. With mdatStart 336, a 10-byte item and then a 4-byte item get 336 and 346.
    Put32(iloc, at);
    Put32(iloc, uint32_t(it.data.size()));
    at += uint32_t(it.data.size());
    if (it.method == 1) idat = Cat({idat, it.data});
  }

  Bytes ipco;
  for (const Bytes& p : m.props) ipco = Cat({ipco, p});
  std::vector<uint32_t> order;
  std::map<uint32_t, Bytes> perItem;
  // Entries are grouped per item in the order each item first appears. The essential bit is the
  // top bit of the 8- or 16-bit entry, so the index must fit in 7 or 15 bits. Two entries for item
  // 1 (index 1 essential, then index 2) give 81 02.
  for (const AssocSpec& a : m.assoc) {
    if (!perItem.count(a.item)) order.push_back(a.item);
    if (m.wideIpma) Put16(perItem[a.item], (a.essential ? 0x8000 : 0) | a.index);
    else Put8(perItem[a.item], (a.essential ? 0x80 : 0) | a.index);
  }
  Bytes ipma;
  Put32(ipma, uint32_t(order.size()));
  for (uint32_t id : order) {
    Put16(ipma, id);
    // The count is of entries, not bytes, hence the division in wide mode.
    Put8(ipma, uint32_t(perItem[id].size() / (m.wideIpma ? 2 : 1)));
    ipma = Cat({ipma, perItem[id]});
  }

  Bytes iref;
  for (const RefSpec& r : m.refs) {
    Bytes p;
    Put16(p, r.from);
    Put16(p, uint32_t(r.to.size()));
    for (uint32_t t : r.to) Put16(p, t);
    iref = Cat({iref, Box(r.type, p)});
  }

  // ipma flag 1 marks 16-bit indices and must agree with the wideIpma encoding above.
  Bytes body = Cat({FullBox("hdlr", 0, 0, hdlr), FullBox("pitm", 0, 0, pitm),
                    FullBox("iinf", 0, 0, iinf), FullBox("iloc", 1, 0, iloc),
                    Box("iprp", Cat({Box("ipco", ipco), FullBox("ipma", 0, m.wideIpma ? 1 : 0, ipma)}))});
  // iref and idat are written only when there is something to put in them.
  if (!m.refs.empty()) body = Cat({body, FullBox("iref", 0, 0, iref)});
  if (!idat.empty()) body = Cat({body, Box("idat", idat)});
  return FullBox("meta", 0, 0, body);
}

}  // namespace

Bytes Mini::Build() const {
  Bytes ftyp;
  PutStr(ftyp, major);
  Put32(ftyp, 0);
  for (const std::string& c : compat) PutStr(ftyp, c);
  ftyp = Box("ftyp", ftyp);
  // Meta is built twice: first to learn its size, then with the real mdat start. With the default
  // brands ftyp is 28 bytes, so a 300-byte meta puts the first mdat byte at 28 + 300 + 8 = 336.
  const size_t metaSize = Meta(*this, 0).size();
  Bytes data;
  // Only items not stored in idat go into mdat, in items order, matching the offsets Meta
  // assigned.
  for (const ItemSpec& it : items)
    if (it.method != 1) data = Cat({data, it.data});
  return Cat({ftyp, Meta(*this, uint32_t(ftyp.size() + metaSize + 8)), Box("mdat", data)});
}

// Scans every byte position for the type and returns the position 4 bytes earlier, where a size
// field would be. A match inside a payload also counts.
size_t FindBox(const Bytes& file, const std::string& type) {
  for (size_t i = 4; i + 4 <= file.size(); ++i)
    if (std::equal(type.begin(), type.end(), file.begin() + long(i))) return i - 4;
  return std::string::npos;
}

// Every extent must lie within file. The bytes are joined in extent order.
Bytes ItemData(const Bytes& file, const avif::Item& item) {
  Bytes out;
  for (const avif::Extent& e : item.extents)
    out.insert(out.end(), file.begin() + long(e.offset), file.begin() + long(e.offset + e.length));
  return out;
}

// True only when the command exits with status 0.
bool Make(const std::string& cmd) {
  const pvtest::RunResult r = pvtest::Shell(cmd);
  return r.status == 0;
}

// Gives the largest absolute difference over all sample pairs, or 0 for identical pictures.
int MaxDiff(const imgops::Buf& a, const imgops::Buf& b) {
  if (a.w != b.w || a.h != b.h || a.ch != b.ch || a.px.size() != b.px.size()) return -1;
  int m = 0;
  for (size_t i = 0; i < a.px.size(); ++i) {
    const int d = a.px[i] > b.px[i] ? a.px[i] - b.px[i] : b.px[i] - a.px[i];
    if (d > m) m = d;
  }
  return m;
}

}  // namespace avifx
