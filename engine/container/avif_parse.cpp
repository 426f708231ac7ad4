// Box walk of AVIF/HEIF files: finds the primary item, its properties, its
// tiles, alpha and Exif items, and decides who decodes the file.
#include <map>
#include <set>

#include "base/bytes.h"
#include "base/fourcc.h"
#include "base/isobox.h"
#include "container/avif.h"
#include "pvi18n.h"

namespace avif {
namespace {

using isobox::Box;
using pvbytes::Fourcc;

struct Prop {
  uint32_t type = 0;
  std::vector<uint8_t> payload;
};

// Property indices of one item, from the ipma box.
struct Assoc {
  std::vector<uint32_t> all;
  std::vector<uint32_t> essential;
};
using AssocMap = std::map<uint32_t, Assoc>;

struct Ref {
  uint32_t from = 0;
  uint32_t to = 0;
};

// Big-endian reads that fail instead of leaving the buffer.
struct Reader {
  const uint8_t* d;
  size_t n;
  bool Fits(size_t pos, size_t len) const { return pvbytes::Fits(pos, len, n); }
  bool U8(size_t pos, uint32_t& v) const {
    if (!Fits(pos, 1)) return false;
    v = d[pos];
    return true;
  }
  bool U16(size_t pos, uint32_t& v) const {
    if (!Fits(pos, 2)) return false;
    v = pvbytes::Be16(d + pos);
    return true;
  }
  bool U32(size_t pos, uint32_t& v) const {
    if (!Fits(pos, 4)) return false;
    v = pvbytes::Be32(d + pos);
    return true;
  }
  bool U64(size_t pos, uint64_t& v) const {
    if (!Fits(pos, 8)) return false;
    v = pvbytes::Be64(d + pos);
    return true;
  }
  // The version and flags of the full box whose payload starts at pos.
  bool Full(size_t pos, isobox::FullHeader& full) const { return isobox::ReadFull(d, n, pos, full); }
  // The children of a box, after skip bytes of its payload.
  isobox::Children Kids(const Box& parent, size_t skip = 0) const {
    return isobox::Children(d, n, parent, skip);
  }
  // A field of 0, 4 or 8 bytes at pos, which then moves past it.
  bool Sized(size_t& pos, unsigned bytes, uint64_t& v) const {
    if (bytes == 0) {
      v = 0;
      return true;
    }
    if (bytes == 4) {
      uint32_t x = 0;
      if (!U32(pos, x)) return false;
      v = x;
    } else if (bytes == 8) {
      if (!U64(pos, v)) return false;
    } else {
      return false;
    }
    pos += bytes;
    return true;
  }
  // 16-bit or 32-bit id at pos, which then moves past it.
  bool Id(size_t& pos, bool wide, uint32_t& v) const {
    if (!(wide ? U32(pos, v) : U16(pos, v))) return false;
    pos += wide ? 4 : 2;
    return true;
  }
};

std::string TypeStr(uint32_t code) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = char((code >> shift) & 0xff);
    if (c == 0) break;
    s += c;
  }
  return s;
}

// Reads every item's associations at once.
void ParseIpma(const Reader& r, const Box& ipma, AssocMap& out) {
  size_t p = ipma.payload;
  isobox::FullHeader full;
  uint32_t count = 0;
  if (!r.Full(p, full) || !r.U32(p + 4, count)) return;
  const bool wideIndex = full.flags & 1;
  p += 8;
  for (uint32_t e = 0; e < count; ++e) {
    uint32_t id = 0, nAssoc = 0;
    if (!r.Id(p, full.version != 0, id) || !r.U8(p, nAssoc)) return;
    ++p;
    for (uint32_t a = 0; a < nAssoc; ++a) {
      uint32_t v = 0;
      bool essential = false;
      uint32_t index = 0;
      if (wideIndex) {
        if (!r.U16(p, v)) return;
        p += 2;
        essential = v & 0x8000;
        index = v & 0x7fff;
      } else {
        if (!r.U8(p, v)) return;
        p += 1;
        essential = v & 0x80;
        index = v & 0x7f;
      }
      if (index == 0) continue;
      Assoc& as = out[id];
      as.all.push_back(index);
      if (essential) as.essential.push_back(index);
    }
  }
}

void ApplyProp(const Prop& prop, Props& props) {
  const std::vector<uint8_t>& b = prop.payload;
  const Reader r{b.data(), b.size()};
  switch (prop.type) {
    case Fourcc("ispe"): {
      uint32_t w = 0, h = 0;
      if (b.size() >= 8) {
        r.U32(4, w);
        if (b.size() >= 12) r.U32(8, h);
      }
      props.width = int32_t(w);
      props.height = int32_t(h);
      break;
    }
    case Fourcc("pixi"):
      if (b.size() >= 5 && b[4] != 0) {
        props.channels = b[4];
        props.depth = b.size() >= 6 ? b[5] : 0;
      }
      break;
    case Fourcc("av1C"):
      props.av1C = b;
      break;
    case Fourcc("colr"): {
      uint32_t kind = 0;
      if (!r.U32(0, kind)) break;
      if (kind == Fourcc("nclx") && b.size() >= 11) {
        uint32_t m = 0;
        r.U16(8, m);
        props.hasNclx = true;
        props.matrix = int32_t(m);
        props.fullRange = b[10] & 0x80;
      } else if ((kind == Fourcc("rICC") || kind == Fourcc("prof")) && b.size() > 4) {
        props.icc.assign(b.begin() + 4, b.end());
      }
      break;
    }
    case Fourcc("irot"): {
      const unsigned angle = b.empty() ? 0 : (b[0] & 3);
      props.rotation = int32_t(((4 - angle) % 4) * 90);
      break;
    }
    case Fourcc("imir"):
      props.mirror = true;
      props.mirrorAxis = b.empty() ? 0 : (b[0] & 1);
      break;
    case Fourcc("auxC"): {
      props.auxType.clear();
      for (size_t i = 4; i < b.size() && b[i] != 0; ++i) props.auxType += char(b[i]);
      break;
    }
    default:
      break;
  }
}

// Everything the meta box gave, before the verdict is decided.
struct Meta {
  std::vector<Item> items;
  std::vector<Prop> props;
  bool hasIpma = false;
  Box ipma;  // the last one
  bool hasIloc = false;
  Box iloc;  // the last one, read once the items are known
  AssocMap assoc;
  std::vector<Ref> dimg;
  std::vector<Ref> auxl;
  std::map<uint32_t, uint32_t> method;  // iloc construction method per item
  bool hasIdat = false;
  Box idat;
};

// One infe entry; false when its fields do not fit.
bool ReadInfe(const Reader& r, const Box& infe, Item& item) {
  const size_t p = infe.payload;
  isobox::FullHeader full;
  uint32_t prot = 0, type = 0;
  if (!r.Full(p, full)) return false;
  item.hidden = full.flags & 1;
  if (full.version <= 1) return r.U16(p + 4, item.id) && r.U16(p + 6, prot);
  if (full.version == 2) {
    if (!r.U16(p + 4, item.id) || !r.U16(p + 6, prot) || !r.U32(p + 8, type)) return false;
  } else if (!r.U32(p + 4, item.id) || !r.U16(p + 8, prot) || !r.U32(p + 10, type)) {
    return false;
  }
  item.type = TypeStr(type);
  return true;
}

void ParseIinf(const Reader& r, const Box& iinf, std::vector<Item>& items) {
  isobox::FullHeader full;
  uint32_t count = 0;
  if (!r.Full(iinf.payload, full)) return;
  size_t pos = iinf.payload + 4;
  if (!r.Id(pos, full.version != 0, count)) return;
  isobox::Children entries(r.d, r.n, pos, iinf.end);
  Box infe;
  for (uint32_t i = 0; i < count && entries.Next(infe); ++i) {
    Item item;
    if (infe.type != Fourcc("infe") || !ReadInfe(r, infe, item) || item.id == 0) continue;
    items.push_back(std::move(item));
  }
}

const Item* FindItem(const std::vector<Item>& items, uint32_t id) {
  for (size_t i = items.size(); i-- > 0;)
    if (items[i].id == id) return &items[i];
  return nullptr;
}

void ParseIloc(const Reader& r, const Box& iloc, std::vector<Item>& items,
               std::map<uint32_t, uint32_t>& methods) {
  size_t p = iloc.payload;
  isobox::FullHeader full;
  uint32_t sizes = 0, sizes2 = 0;
  if (!r.Full(p, full) || !r.U8(p + 4, sizes) || !r.U8(p + 5, sizes2)) return;
  const uint32_t version = full.version;
  const unsigned offsetSize = sizes >> 4, lengthSize = sizes & 15;
  const unsigned baseSize = sizes2 >> 4;
  const bool v12 = version == 1 || version == 2;
  const unsigned indexSize = v12 ? (sizes2 & 15) : 0;
  p += 6;
  uint32_t count = 0;
  if (!r.Id(p, version >= 2, count)) return;
  // The item FindItem would give for each id, looked up once per entry.
  std::map<uint32_t, Item*> byId;
  for (Item& it : items) byId[it.id] = &it;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0, method = 0, dataRef = 0, nExtents = 0;
    if (!r.Id(p, version >= 2, id)) return;
    if (v12) {
      if (!r.U16(p, method)) return;
      p += 2;
    }
    if (!r.U16(p, dataRef)) return;
    p += 2;
    uint64_t base = 0;
    if (!r.Sized(p, baseSize, base) || !r.U16(p, nExtents)) return;
    p += 2;
    const auto hit = byId.find(id);
    Item* item = hit == byId.end() ? nullptr : hit->second;
    if (item && method != 0) item->constructed = true;
    if (item) methods[id] = method & 15;
    for (uint32_t e = 0; e < nExtents; ++e) {
      uint64_t index = 0, off = 0, len = 0;
      if (!r.Sized(p, indexSize, index) || !r.Sized(p, offsetSize, off) ||
          !r.Sized(p, lengthSize, len))
        return;
      if (item && off <= UINT64_MAX - base) {
        const uint64_t start = base + off;
        if (start <= r.n && len <= r.n - start) item->extents.push_back({start, len});
      }
      // Extents that take no bytes are all alike; one stands for them all
      // (otherwise a few bytes could ask for billions of them).
      if (indexSize == 0 && offsetSize == 0 && lengthSize == 0) break;
    }
  }
}

// Reference pairs of the types that matter; ids past the reference's own box
// are not read, so a short box cannot claim thousands of pairs.
void ParseIref(const Reader& r, const Box& iref, Meta& m) {
  isobox::FullHeader full;
  if (!r.Full(iref.payload, full)) return;
  const bool wide = full.version != 0;
  isobox::Children refs = r.Kids(iref, 4);
  Box ref;
  while (refs.Next(ref)) {
    std::vector<Ref>* list = ref.type == Fourcc("dimg")   ? &m.dimg
                             : ref.type == Fourcc("auxl") ? &m.auxl
                                                          : nullptr;
    if (!list) continue;
    const Reader inBox{r.d, ref.end};
    size_t p = ref.payload;
    uint32_t from = 0, n = 0;
    if (!r.Id(p, wide, from) || !r.U16(p, n)) continue;
    p += 2;
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t to = 0;
      if (!inBox.Id(p, wide, to)) break;
      list->push_back({from, to});
    }
  }
}

void ParseIprp(const Reader& r, const Box& iprp, Meta& m) {
  isobox::Children children = r.Kids(iprp);
  Box child;
  while (children.Next(child)) {
    if (child.type == Fourcc("ipco")) {
      isobox::Children props = r.Kids(child);
      Box prop;
      while (props.Next(prop))
        m.props.push_back({prop.type, std::vector<uint8_t>(r.d + prop.payload, r.d + prop.end)});
    } else if (child.type == Fourcc("ipma")) {
      m.ipma = child;
      m.hasIpma = true;
    }
  }
}

// Applies an item's associated properties in association order.
Props PropsOf(const Meta& m, uint32_t id, Props props = Props()) {
  const auto it = m.assoc.find(id);
  if (it == m.assoc.end()) return props;
  for (uint32_t index : it->second.all)
    if (index <= m.props.size()) ApplyProp(m.props[index - 1], props);
  return props;
}

// A Props with an auxiliary type other than alpha (depth, gain map, ...)
// is not transparency.
bool IsAlphaAux(const Props& p) {
  return p.auxType.empty() || p.auxType.find("auxiliary:alpha") != std::string::npos;
}

// The item that FindItem gives for each id (the last one listed), for
// lookups over long reference lists.
std::map<uint32_t, const Item*> LastById(const std::vector<Item>& items) {
  std::map<uint32_t, const Item*> byId;
  for (const Item& it : items) byId[it.id] = &it;
  return byId;
}

// Picks the alpha of the item `owner`: by auxl reference first, else by the
// hidden flag. Only items of the given types qualify; on a grid the colour
// tiles (dimg targets) are never taken.
void FindAlpha(const Meta& m, File& f, uint32_t owner, bool grid) {
  auto typeOk = [&](const Item& it) {
    return it.type == "av01" || (grid && it.type == "grid");
  };
  auto take = [&](const Item& it, const Props& p) {
    if (!f.hasAlpha) {
      f.hasAlpha = true;
      f.alpha = it;
      f.alphaProps = p;
    } else {
      f.alphaIgnored = true;
    }
  };
  // Once a second candidate has made the alpha ignored, further ones change
  // nothing; stopping there keeps long lists linear.
  const std::map<uint32_t, const Item*> byId = LastById(m.items);
  for (const Ref& ref : m.auxl) {
    if (f.alphaIgnored) return;
    if (ref.to != owner) continue;
    const auto hit = byId.find(ref.from);
    const Item* it = hit == byId.end() ? nullptr : hit->second;
    if (!it || !typeOk(*it) || it->extents.empty()) continue;
    const Props p = PropsOf(m, it->id);
    if (IsAlphaAux(p)) take(*it, p);
  }
  if (f.hasAlpha) return;
  std::set<uint32_t> dimgTargets;
  if (grid)
    for (const Ref& ref : m.dimg) dimgTargets.insert(ref.to);
  for (const Item& it : m.items) {
    if (f.alphaIgnored) return;
    if (it.id == owner || !typeOk(it) || !it.hidden || it.extents.empty()) continue;
    if (grid && dimgTargets.count(it.id) != 0) continue;
    const Props p = PropsOf(m, it.id);
    if (IsAlphaAux(p)) take(it, p);
  }
}

bool KnownEssential(uint32_t type) {
  switch (type) {
    case Fourcc("av1C"): case Fourcc("auxC"): case Fourcc("clli"):
    case Fourcc("colr"): case Fourcc("imir"): case Fourcc("irot"):
    case Fourcc("ispe"): case Fourcc("pasp"): case Fourcc("pixi"):
      return true;
    default:
      return false;
  }
}

Verdict Fail(Verdict v, std::string msg, std::string& err) {
  err = std::move(msg);
  return v;
}

// HEIC photos are grids of HEVC tiles: they are the platform's, whatever
// their grid record says.
bool HasHevcTile(const Meta& m, uint32_t grid) {
  const std::map<uint32_t, const Item*> byId = LastById(m.items);
  for (const Ref& ref : m.dimg) {
    const auto hit = ref.from == grid ? byId.find(ref.to) : byId.end();
    const Item* tile = hit == byId.end() ? nullptr : hit->second;
    if (tile && (tile->type == "hvc1" || tile->type == "hev1")) return true;
  }
  return false;
}

// The ImageGrid record at the grid item's first extent: rows, columns and
// output size.
Verdict ReadGridRecord(const Reader& r, const Meta& m, File& f, std::string& err) {
  if (f.primary.extents.empty())
    return Fail(Broken, TRA("격자 정보가 어디 있는지 찾지 못했습니다"), err);
  // A record kept in idat is located inside that box, not in the file.
  const auto method = m.method.find(f.primaryId);
  const uint32_t how = method == m.method.end() ? 0 : method->second;
  if (how > 1)
    return Fail(Platform,
                TRA("이 AVIF 는 그림 자료를 파일 안 다른 상자에 담아 두었습니다 — 이번 판은 아직 못 엽니다"),
                err);
  const size_t base = how == 1 ? (m.hasIdat ? m.idat.payload : r.n) : 0;
  const Reader rec{r.d, how == 1 ? (m.hasIdat ? m.idat.end : 0) : r.n};
  const Extent& ex = f.primary.extents[0];
  const size_t room = rec.n < base ? 0 : rec.n - base;
  if (rec.n < base || ex.offset > room || ex.length > room - ex.offset || ex.length < 8)
    return Fail(Broken, TRA("격자 정보가 파일 밖을 가리킵니다"), err);
  const size_t g = base + size_t(ex.offset);
  uint32_t flags = 0, rows = 0, cols = 0, w = 0, h = 0;
  rec.U8(g + 1, flags);
  rec.U8(g + 2, rows);
  rec.U8(g + 3, cols);
  if (flags & 1) {
    if (!rec.U32(g + 4, w)) w = 0;
    if (!rec.U32(g + 8, h)) h = 0;
  } else {
    rec.U16(g + 4, w);
    rec.U16(g + 6, h);
  }
  f.gridRows = int32_t(rows + 1);
  f.gridCols = int32_t(cols + 1);
  f.gridWidth = int32_t(w);
  f.gridHeight = int32_t(h);
  if (f.gridWidth < 1 || f.gridHeight < 1)
    return Fail(Broken, TRA("격자 정보가 이상합니다"), err);
  return Ok;
}

// Every (reference, item) pair counts, in reference order; items are looked
// up by id and no more tiles are copied than the grid holds, so that a few
// kilobytes of references to many items of one id cost neither quadratic
// time nor a copy per pair.
Verdict CollectTiles(const Meta& m, File& f, std::string& err) {
  std::map<uint32_t, std::vector<const Item*>> av01;
  for (const Item& it : m.items)
    if (it.type == "av01" && !it.extents.empty()) av01[it.id].push_back(&it);
  const size_t expected = size_t(f.gridRows) * size_t(f.gridCols);
  size_t found = 0;
  for (const Ref& ref : m.dimg) {
    if (ref.from != f.primaryId) continue;
    const auto hit = av01.find(ref.to);
    if (hit == av01.end()) continue;
    for (const Item* it : hit->second)
      if (++found <= expected) f.tiles.push_back(*it);
  }
  if (found != expected)
    return Fail(Broken, TRAF("격자 조각 수가 적힌 것과 다릅니다(%zu / %zu)", found, expected), err);
  return Ok;
}

// The tiles' and the grid's properties; the grid borrows what it lacks.
Verdict ApplyGridProps(const Meta& m, File& f, std::string& err) {
  f.tileProps.assign(f.tiles.size(), Props());
  if (m.hasIpma) {
    for (size_t i = 0; i < f.tiles.size(); ++i) f.tileProps[i] = PropsOf(m, f.tiles[i].id);
    f.props = PropsOf(m, f.primaryId, f.props);
  }
  if (f.props.av1C.empty() && !f.tiles.empty()) f.props.av1C = f.tileProps[0].av1C;
  if (f.props.width < 1 || f.props.height < 1) {
    f.props.width = f.gridWidth;
    f.props.height = f.gridHeight;
  }
  if (f.props.av1C.empty()) return Fail(Broken, TRA("격자 조각의 AV1 설정이 없습니다"), err);
  return Ok;
}

Verdict ParseGrid(const Reader& r, const Meta& m, File& f, std::string& err) {
  f.isGrid = true;
  if (HasHevcTile(m, f.primaryId))
    return Fail(Platform,
                TRA("HEIC(아이폰) 사진입니다 — 이 프로그램은 아직 HEIC 을 열지 못합니다(HEVC 는 특허 때문에 해독기를 싣지 않습니다)"),
                err);
  Verdict v = ReadGridRecord(r, m, f, err);
  if (v == Ok) v = CollectTiles(m, f, err);
  if (v == Ok) v = ApplyGridProps(m, f, err);
  if (v != Ok) return v;
  // Grid tiles are decoded without their alpha, so an alpha found here is
  // reported as not restored rather than dropped unseen.
  FindAlpha(m, f, f.primaryId, true);
  if (f.hasAlpha) f.alphaIgnored = true;
  return Ok;
}

Verdict ParseSingle(const Meta& m, File& f, std::string& err) {
  if (f.primary.extents.empty())
    return Fail(Broken, TRA("그림 자료가 어디 있는지 찾지 못했습니다"), err);
  const auto it = m.assoc.find(f.primaryId);
  if (it != m.assoc.end()) {
    f.props = PropsOf(m, f.primaryId);
    for (uint32_t index : it->second.essential) {
      if (index > m.props.size()) continue;
      const uint32_t type = m.props[index - 1].type;
      if (!KnownEssential(type))
        return Fail(Platform,
                    TRAF("이 AVIF 는 우리가 모르는 «반드시 지켜야 할» 성질(%s)을 담고 있어 이번 판은 열지 않습니다",
                         TypeStr(type).c_str()),
                    err);
    }
  }
  if (f.props.width < 1 || f.props.height < 1)
    return Fail(Broken, TRA("그림 크기가 적혀 있지 않습니다(ispe)"), err);
  if (f.props.av1C.empty()) return Fail(Broken, TRA("AV1 설정이 없습니다(av1C)"), err);
  FindAlpha(m, f, f.primaryId, false);
  if (f.hasAlpha && f.alphaProps.av1C.empty()) f.alphaIgnored = true;
  return Ok;
}

// The first box must be ftyp naming one accepted brand, as its major brand
// or among the compatible brands that fit wholly in the box.
bool BrandAccepted(const Reader& r) {
  Box ftyp;
  if (!isobox::Read(r.d, r.n, 0, r.n, ftyp) || ftyp.type != Fourcc("ftyp") ||
      ftyp.PayloadSize() < 4)
    return false;
  auto ok = [](uint32_t b) {
    return b == Fourcc("avif") || b == Fourcc("avis") || b == Fourcc("heic") ||
           b == Fourcc("heix") || b == Fourcc("mif1") || b == Fourcc("msf1");
  };
  uint32_t brand = 0;
  r.U32(ftyp.payload, brand);
  bool accepted = ok(brand);
  // The minor version after the major brand is skipped.
  for (size_t p = ftyp.payload + 8; !accepted && p + 4 <= ftyp.end; p += 4) {
    r.U32(p, brand);
    accepted = ok(brand);
  }
  return accepted;
}

uint32_t ReadPitm(const Reader& r, const Box& pitm) {
  isobox::FullHeader full;
  r.Full(pitm.payload, full);
  size_t p = pitm.payload + 4;
  uint32_t id = 0;
  if (!r.Id(p, full.version != 0, id)) id = 0;
  return id;
}

// The children of meta that matter; iloc and ipma are read once the walk is
// done, so their place among the others does not matter.
void ReadMeta(const Reader& r, const Box& meta, File& file, Meta& m) {
  isobox::Children children = r.Kids(meta, 4);
  Box child;
  while (children.Next(child)) {
    switch (child.type) {
      case Fourcc("pitm"): file.primaryId = ReadPitm(r, child); break;
      case Fourcc("iinf"): ParseIinf(r, child, m.items); break;
      case Fourcc("iprp"): ParseIprp(r, child, m); break;
      case Fourcc("iref"): ParseIref(r, child, m); break;
      case Fourcc("iloc"):
        m.iloc = child;
        m.hasIloc = true;
        break;
      case Fourcc("idat"):
        m.idat = child;
        m.hasIdat = true;
        break;
      default: break;
    }
  }
  if (m.hasIloc) ParseIloc(r, m.iloc, m.items, m.method);
  if (m.hasIpma) ParseIpma(r, m.ipma, m.assoc);
}

Verdict TakePrimary(const Meta& m, File& file, std::string& err) {
  if (file.primaryId == 0)
    return Fail(Broken, TRA("어느 것을 보여 줄지 적혀 있지 않습니다(pitm)"), err);
  const Item* primary = FindItem(m.items, file.primaryId);
  if (!primary) return Fail(Broken, TRA("보여 줄 그림을 찾지 못했습니다"), err);
  file.primary = *primary;
  return Ok;
}

// Recorded before the primary's type is judged, so a HEIC file handed to the
// platform still has its camera data found.
void TakeExif(const Meta& m, File& file) {
  for (const Item& it : m.items)
    if (it.id != file.primaryId && it.type == "Exif" && !it.extents.empty()) {
      file.hasExif = true;
      file.exif = it;
    }
}

// The primary item's type decides who decodes the file.
Verdict ByPrimaryType(const Reader& r, const Meta& m, File& file, std::string& err) {
  const std::string& type = file.primary.type;
  if (type == "grid") return ParseGrid(r, m, file, err);
  if (type == "av01") {
    if (file.primary.constructed)
      return Fail(Platform,
                  TRA("이 AVIF 는 그림 자료를 파일 안 다른 상자에 담아 두었습니다 — 이번 판은 아직 못 엽니다"),
                  err);
    return ParseSingle(m, file, err);
  }
  if (type == "hvc1" || type == "hev1")
    return Fail(Platform,
                TRA("HEIC(아이폰) 사진입니다 — 이 프로그램은 아직 HEIC 을 열지 못합니다(HEVC 는 특허 때문에 해독기를 싣지 않습니다)"),
                err);
  return Fail(Platform, TRAF("이 껍데기 안의 그림 형식은 아직 못 엽니다(%s)", type.c_str()), err);
}

}  // namespace

bool Available() { return true; }

Verdict Parse(const uint8_t* data, size_t size, File& file, std::string& err) {
  file = File();
  if (!data || size < 16) return Fail(NotOurs, TRA("파일이 너무 짧습니다"), err);
  const Reader r{data, size};
  if (!BrandAccepted(r)) return Fail(NotOurs, TRA("AVIF 가 아닙니다"), err);
  Box meta;
  if (!isobox::Find(isobox::Children(data, size, 0, size), Fourcc("meta"), meta))
    return Fail(Broken, TRA("AVIF 인데 속이 비었습니다(meta 가 없습니다)"), err);
  Meta m;
  ReadMeta(r, meta, file, m);
  const Verdict v = TakePrimary(m, file, err);
  if (v != Ok) return v;
  TakeExif(m, file);
  return ByPrimaryType(r, m, file, err);
}

}  // namespace avif
