// The box reader shared by the AVIF/HEIF readers: every size form and every
// way a header can fail to fit its enclosing range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/fourcc.h"
#include "base/isobox.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pvbytes::Fourcc;

// A box header with a 32-bit size (and a 64-bit one after it when given),
// followed by fill bytes.
Bytes Header(uint32_t size, const char (&type)[5], size_t fill, bool large = false,
             uint64_t largeSize = 0) {
  Bytes b;
  pvbytes::PutBe32(b, size);
  b.insert(b.end(), type, type + 4);
  if (large) {
    pvbytes::PutBe32(b, uint32_t(largeSize >> 32));
    pvbytes::PutBe32(b, uint32_t(largeSize));
  }
  b.insert(b.end(), fill, 0xAB);
  return b;
}

struct Case {
  const char* name;
  Bytes data;
  size_t pos, limit;  // limit SIZE_MAX: the data's size
  bool ok;
  size_t payload, end;  // when ok
};

TEST(IsoBox, ReadTable) {
  const Case cases[] = {
      {"plain 32-bit size", Header(12, "free", 4), 0, SIZE_MAX, true, 8, 12},
      {"header alone", Header(8, "free", 0), 0, SIZE_MAX, true, 8, 8},
      {"size 0 reaches to the limit", Header(0, "mdat", 20), 0, SIZE_MAX, true, 8, 28},
      {"size 0 inside a parent stops at its end", Header(0, "mdat", 20), 0, 16, true, 8, 16},
      {"size 1 with a 64-bit size", Header(1, "mdat", 4, true, 20), 0, SIZE_MAX, true, 16, 20},
      {"size 1 with the header alone", Header(1, "mdat", 0, true, 16), 0, SIZE_MAX, true, 16, 16},
      {"64-bit size past the buffer", Header(1, "mdat", 4, true, 21), 0, SIZE_MAX, false, 0, 0},
      {"64-bit size that would wrap", Header(1, "mdat", 4, true, ~uint64_t(0)), 0, SIZE_MAX, false,
       0, 0},
      {"64-bit size smaller than its header", Header(1, "mdat", 4, true, 15), 0, SIZE_MAX, false,
       0, 0},
      {"size smaller than the header", Header(7, "free", 4), 0, SIZE_MAX, false, 0, 0},
      {"size past the parent", Header(12, "free", 4), 0, 11, false, 0, 0},
      {"size past the buffer", Header(13, "free", 4), 0, SIZE_MAX, false, 0, 0},
      {"truncated header", Bytes{0, 0, 0, 8, 'f', 'r', 'e'}, 0, SIZE_MAX, false, 0, 0},
      {"truncated 64-bit size", Header(1, "mdat", 7), 0, SIZE_MAX, false, 0, 0},
      {"header cut by the parent", Header(8, "free", 8), 0, 7, false, 0, 0},
      {"limit past the buffer", Header(8, "free", 0), 0, 9, false, 0, 0},
      {"position past the limit", Header(8, "free", 8), 12, 8, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t limit = c.limit == SIZE_MAX ? c.data.size() : c.limit;
    isobox::Box box;
    box.type = 7;
    const bool ok = isobox::Read(c.data.data(), c.data.size(), c.pos, limit, box);
    EXPECT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_EQ(box.payload, c.payload);
      EXPECT_EQ(box.end, c.end);
      EXPECT_EQ(box.PayloadSize(), c.end - c.payload);
    } else {
      EXPECT_EQ(box.type, 7u) << "a failed read leaves the box untouched";
    }
  }
}

TEST(IsoBox, ReadsTheTypeAtAnOffset) {
  Bytes b = Header(8, "ftyp", 0);
  const Bytes second = Header(10, "meta", 2);
  b.insert(b.end(), second.begin(), second.end());
  isobox::Box box;
  ASSERT_TRUE(isobox::Read(b.data(), b.size(), 8, b.size(), box));
  EXPECT_EQ(box.type, Fourcc("meta"));
  EXPECT_EQ(box.payload, 16u);
  EXPECT_EQ(box.end, 18u);
}

TEST(IsoBox, ChildrenWalkInOrderAndStopAtTheFirstBadBox) {
  Bytes b;
  for (const Bytes& part : {Header(10, "aaaa", 2), Header(0, "bbbb", 4)}) b.insert(b.end(), part.begin(), part.end());
  std::vector<uint32_t> types;
  isobox::Children all(b.data(), b.size(), 0, b.size());
  for (isobox::Box box; all.Next(box);) types.push_back(box.type);
  EXPECT_EQ(types, (std::vector<uint32_t>{Fourcc("aaaa"), Fourcc("bbbb")}));

  // A box that claims more than is left ends the walk; what follows is not read.
  Bytes bad = Header(10, "aaaa", 2);
  for (const Bytes& part : {Header(40, "bbbb", 0), Header(8, "cccc", 0)}) bad.insert(bad.end(), part.begin(), part.end());
  isobox::Children cut(bad.data(), bad.size(), 0, bad.size());
  isobox::Box box;
  EXPECT_TRUE(cut.Next(box));
  EXPECT_FALSE(cut.Next(box));
  EXPECT_FALSE(cut.Next(box));
  EXPECT_FALSE(isobox::Find(isobox::Children(bad.data(), bad.size(), 0, bad.size()), Fourcc("cccc"), box));
}

TEST(IsoBox, ChildrenOfAFullBoxAndFind) {
  // A full box (version 1, flags 0x000203) holding two children.
  Bytes parent = Header(8 + 4 + 9 + 8, "meta", 0);
  for (uint8_t v : {1, 0, 2, 3}) parent.push_back(v);
  for (const Bytes& part : {Header(9, "pitm", 1), Header(8, "iprp", 0)})
    parent.insert(parent.end(), part.begin(), part.end());
  parent.insert(parent.end(), 5, 0xEE);  // past the parent: never read
  isobox::Box meta;
  ASSERT_TRUE(isobox::Read(parent.data(), parent.size(), 0, parent.size(), meta));
  EXPECT_EQ(meta.end, 29u);

  isobox::FullHeader full;
  ASSERT_TRUE(isobox::ReadFull(parent.data(), meta.end, meta.payload, full));
  EXPECT_EQ(full.version, 1u);
  EXPECT_EQ(full.flags, 0x000203u);
  EXPECT_FALSE(isobox::ReadFull(parent.data(), meta.payload + 3, meta.payload, full));

  isobox::Box found;
  EXPECT_TRUE(isobox::Find(isobox::Children(parent.data(), parent.size(), meta, 4), Fourcc("iprp"), found));
  EXPECT_EQ(found.payload, 29u);
  EXPECT_EQ(found.end, 29u);
  // Without skipping version and flags the walk starts inside them and fails.
  EXPECT_FALSE(isobox::Find(isobox::Children(parent.data(), parent.size(), meta), Fourcc("iprp"), found));
  // A skip past the box's end gives no children.
  EXPECT_FALSE(isobox::Children(parent.data(), parent.size(), meta, 40).Next(found));
}

}  // namespace
