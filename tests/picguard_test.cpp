// The Softimage PIC check against stb_image's own PIC decoder: sound files
// (the pictures made by ImageMagick, written in every packet form by a small
// encoder here, as ImageMagick writes no PIC) pass and decode unchanged;
// damaged ones are refused; nothing the check passes makes stb fail.
#include "io/picguard.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstring>

#include "io/imgio.h"
#include "pvi18n.h"
#include "testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Packet {
  uint8_t type;     // 0 raw, 1 pure runs, 2 mixed runs
  uint8_t channel;  // 0x80 red, 0x40 green, 0x20 blue, 0x10 alpha
};

void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// Header and channel packets; the scanline data follows at the end.
Bytes PicHeader(unsigned w, unsigned h, const std::vector<Packet>& packets) {
  Bytes b = {0x53, 0x80, 0xF6, 0x34, 0x3F, 0x80, 0, 0};  // magic, version 1.0
  b.resize(88, 0);
  b.insert(b.end(), {'P', 'I', 'C', 'T'});
  Put16(b, w);
  Put16(b, h);
  b.insert(b.end(), {0x3F, 0x80, 0, 0, 0, 3, 0, 0});  // ratio 1.0, full frame, pad
  for (size_t i = 0; i < packets.size(); ++i)
    b.insert(b.end(), {uint8_t(i + 1 < packets.size()), 8, packets[i].type, packets[i].channel});
  return b;
}

void PutValue(Bytes& b, const uint8_t* px, uint8_t channel) {
  for (int i = 0; i < 4; ++i)
    if (channel & (0x80 >> i)) b.push_back(px[i]);
}

bool Same(const uint8_t* a, const uint8_t* b, uint8_t channel) {
  for (int i = 0; i < 4; ++i)
    if ((channel & (0x80 >> i)) && a[i] != b[i]) return false;
  return true;
}

// Mixed runs: a repeat of 2 to 128 pixels is 127 + n, a longer one 128 and
// a 16-bit count; 1 to 128 literal pixels are n - 1 and their values.
// Returns the pixels written.
unsigned PutMixedRun(Bytes& b, const uint8_t* row, unsigned x, unsigned w, uint8_t channel) {
  auto runAt = [&](unsigned at, unsigned most) {
    unsigned n = 1;
    while (at + n < w && n < most && Same(row + 4 * at, row + 4 * (at + n), channel)) ++n;
    return n;
  };
  const unsigned repeat = runAt(x, 65535);
  if (repeat >= 2) {
    if (repeat <= 128) {
      b.push_back(static_cast<uint8_t>(127 + repeat));
    } else {
      b.push_back(128);
      Put16(b, repeat);
    }
    PutValue(b, row + 4 * x, channel);
    return repeat;
  }
  unsigned n = 1;
  while (x + n < w && n < 128 && runAt(x + n, 2) < 2) ++n;
  b.push_back(static_cast<uint8_t>(n - 1));
  for (unsigned i = 0; i < n; ++i) PutValue(b, row + 4 * (x + i), channel);
  return n;
}

// One scanline of one packet, as the format describes each encoding.
void EncodeLine(Bytes& b, const uint8_t* row, unsigned w, const Packet& pk) {
  for (unsigned x = 0; x < w;) {
    if (pk.type == 0) {
      PutValue(b, row + 4 * x++, pk.channel);
    } else if (pk.type == 2) {
      x += PutMixedRun(b, row, x, w, pk.channel);
    } else {
      unsigned n = 1;
      while (x + n < w && n < 255 && Same(row + 4 * x, row + 4 * (x + n), pk.channel)) ++n;
      b.push_back(static_cast<uint8_t>(n));
      PutValue(b, row + 4 * x, pk.channel);
      x += n;
    }
  }
}

Bytes EncodePic(const Bytes& rgba, unsigned w, unsigned h, const std::vector<Packet>& packets) {
  Bytes b = PicHeader(w, h, packets);
  for (unsigned y = 0; y < h; ++y)
    for (const Packet& pk : packets) EncodeLine(b, rgba.data() + size_t{4} * w * y, w, pk);
  return b;
}

bool Sound(const Bytes& b) {
  std::string why;
  const bool ok = imgio::PicLooksSound(b.data(), b.size(), why);
  EXPECT_EQ(ok, why.empty()) << why;
  return ok;
}

// stb asked for four channels fails without the crash, so any bytes may go in.
bool StbDecodes(const Bytes& b) {
  int w = 0, h = 0, comp = 0;
  stbi_uc* px = stbi_load_from_memory(b.data(), static_cast<int>(b.size()), &w, &h, &comp, 4);
  stbi_image_free(px);
  return px != nullptr;
}

// The loader's way (the file's own channels), which crashes on a failed
// decode: for files the check passed only.
bool StbDecodesOwnChannels(const Bytes& b) {
  int w = 0, h = 0, comp = 0;
  stbi_uc* px = stbi_load_from_memory(b.data(), static_cast<int>(b.size()), &w, &h, &comp, 0);
  stbi_image_free(px);
  return px != nullptr;
}

// A picture with a smooth ramp (literal runs), a flat part longer than any
// one run, and alpha that differs by part and row.
constexpr unsigned kW = 400, kH = 9;

class PicGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pvtest::HaveTool("convert")) GTEST_SKIP() << "ImageMagick (convert) is not installed";
    const pvtest::RunResult r = pvtest::Run({"convert",    "-size",   "9x100",  "gradient:red-blue",
                                             "-rotate",    "90",      "-size",  "300x9",
                                             "xc:#336699", "+append", "-alpha", "set",
                                             "-channel",   "A",       "-fx",    "i<150 ? 1 : j/8",
                                             "+channel",   "-depth",  "8",      "rgba:" + dir_ / "a"});
    ASSERT_EQ(r.status, 0) << r.err;
    rgba_ = pvtest::ReadBytes(dir_ / "a");
    ASSERT_EQ(rgba_.size(), size_t{4} * kW * kH);
    opaque_ = rgba_;
    for (size_t i = 3; i < opaque_.size(); i += 4) opaque_[i] = 255;
  }

  Bytes Mixed() const { return EncodePic(rgba_, kW, kH, {{2, 0xE0}, {2, 0x10}}); }

  pvtest::TempDir dir_;
  Bytes rgba_, opaque_;
};

TEST_F(PicGuard, EveryPacketFormPassesAndDecodesUnchanged) {
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    bool alpha;
  };
  const Case cases[] = {
      {"raw rgb", {{0, 0xE0}}, false},
      {"pure runs rgb", {{1, 0xE0}}, false},
      {"mixed runs rgb", {{2, 0xE0}}, false},
      {"raw rgb + raw alpha", {{0, 0xE0}, {0, 0x10}}, true},
      {"pure runs rgb + alpha", {{1, 0xE0}, {1, 0x10}}, true},
      {"mixed runs rgb + alpha", {{2, 0xE0}, {2, 0x10}}, true},
      {"mixed runs rgba in one packet", {{2, 0xF0}}, true},
      {"one packet a channel", {{2, 0x80}, {0, 0x40}, {1, 0x20}, {2, 0x10}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes& src = c.alpha ? rgba_ : opaque_;
    const Bytes pic = EncodePic(src, kW, kH, c.packets);
    EXPECT_TRUE(imgio::LooksLikePic(pic.data(), pic.size()));
    EXPECT_TRUE(Sound(pic));
    int w = 0, h = 0, comp = 0;
    stbi_uc* px = stbi_load_from_memory(pic.data(), static_cast<int>(pic.size()), &w, &h, &comp, 4);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, int(kW));
    EXPECT_EQ(h, int(kH));
    EXPECT_EQ(comp, c.alpha ? 4 : 3);
    EXPECT_EQ(0, std::memcmp(px, src.data(), src.size()));
    stbi_image_free(px);

    imgio::Loaded loaded;
    std::string err;
    ASSERT_TRUE(imgio::LoadFromBytes(pic, "a.pic", loaded, err, false)) << err;
    ASSERT_EQ(loaded.buf.ch, c.alpha ? 4 : 3);
    for (size_t i = 0, n = size_t{kW} * kH; i < n; ++i)
      for (int k = 0; k < loaded.buf.ch; ++k)
        ASSERT_EQ(loaded.buf.px[i * loaded.buf.ch + k], src[4 * i + k]) << "pixel " << i;
  }
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A 4 x 1 file of one RGB packet of this type with this scanline data.
Bytes Line(uint8_t type, const Bytes& data, unsigned w = 4, unsigned h = 1) {
  Bytes b = PicHeader(w, h, {{type, 0xE0}});
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST_F(PicGuard, DamagedFilesAreRefused) {
  const Bytes mixed = Mixed();
  const Bytes pure = EncodePic(rgba_, kW, kH, {{1, 0xE0}, {1, 0x10}});
  auto cut = [](Bytes b, size_t n) {
    b.resize(n);
    return b;
  };
  auto zeroFrom = [](Bytes b, size_t at) {
    std::fill(b.begin() + long(at), b.end(), 0);
    return b;
  };
  auto set = [](Bytes b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
  };
  Bytes tooMany = PicHeader(4, 1, std::vector<Packet>(11, {0, 0x80}));
  tooMany.resize(tooMany.size() + 64, 7);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* why;
    bool stbFails;  // false: stb decodes it, but to a shifted or partial picture
  };
  const char* kShort = "PIC file too short";
  const Case cases[] = {
      {"pure run of 0", Line(1, {0, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3}), "run of 0 pixels", false},
      {"pure run past the line", Line(1, {5, 1, 2, 3}), "scanline overrun", false},
      {"mixed 16-bit run of 0", Line(2, {128, 0, 0, 1, 2, 3, 0x83, 1, 2, 3}), "run of 0 pixels", false},
      {"mixed repeat past the line", Line(2, {0x84, 1, 2, 3, 0, 0, 0, 0}), "scanline overrun", true},
      {"mixed literal past the line", Line(2, {4, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}), "scanline overrun",
       true},
      {"mixed 16-bit run past the line", Line(2, {128, 0, 5, 1, 2, 3}), "scanline overrun", true},
      {"unknown packet type", Line(3, {0x83, 1, 2, 3}), "packet has bad compression type", true},
      {"packet of 16 bits", set(Line(2, {0x83, 1, 2, 3}), 105, 16), "packet isn't 8bpp", true},
      {"more than ten packets", tooMany, "too many packets", true},
      {"width 0", Line(0, {1, 2, 3}, 0, 1), "width or height 0", false},
      {"height 0", Line(0, {1, 2, 3}, 4, 0), "width or height 0", false},
      {"too large for stb", Line(0, {1, 2, 3}, 65535, 65535), "PIC image too large to decode", true},
      {"just too large for stb's int", Line(0, {1, 2, 3}, 32768, 16385), "PIC image too large to decode", true},
      {"cut in the header", cut(mixed, 96), "file too short (pic header)", true},
      {"cut in the packets", cut(mixed, 107), "file too short (reading packets)", true},
      {"packets up to the last byte", cut(mixed, 112), "file too short (reading packets)", true},
      {"no data after a packet without channels", PicHeader(4, 1, {{0, 0}}), "file too short (reading packets)", true},
      {"count as the last byte, no channels", PicHeader(4, 1, {{1, 0}, {1, 0}}) + Bytes{4, 4},
       "file too short (pure read count)", true},
      {"mixed count as the last byte, no channels", PicHeader(4, 1, {{2, 0}}) + Bytes{0x83},
       "file too short (mixed read count)", true},
      {"cut at the last byte", cut(mixed, mixed.size() - 1), kShort, true},
      {"cut in the middle", cut(mixed, mixed.size() / 2), nullptr, true},
      {"raw cut at the last byte", cut(EncodePic(rgba_, kW, kH, {{0, 0xF0}}), 104 + 4 + 4 * kW * kH - 1), kShort, true},
      {"pure runs zeroed from the middle", zeroFrom(pure, pure.size() / 2), "run of 0 pixels", true},
      {"mixed runs zeroed from the middle", zeroFrom(mixed, mixed.size() / 2), nullptr, true},
      {"mixed runs zeroed after the packets", zeroFrom(mixed, 112), kShort, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_FALSE(imgio::PicLooksSound(c.bytes.data(), c.bytes.size(), why));
    EXPECT_FALSE(why.empty());
    if (c.why) {
      EXPECT_EQ(why, c.why);
    }
    // Where stb fails too, the check says no more than stb does.
    EXPECT_EQ(StbDecodes(c.bytes), !c.stbFails);
    // The loader never hands it to stb: the damaged-file message with the
    // check's reason (a side of 0 is refused as a size before the check).
    imgio::Loaded loaded;
    std::string err;
    EXPECT_FALSE(imgio::LoadFromBytes(c.bytes, "a.pic", loaded, err, false));
    const bool zero = std::string(c.name) == "width 0" || std::string(c.name) == "height 0";
    if (c.why) {
      EXPECT_EQ(err, TRAF("그림을 열지 못했습니다: %s", zero ? "invalid image size" : c.why));
    } else {
      EXPECT_EQ(err, TRAF("그림을 열지 못했습니다: %s", why.c_str()));
    }
  }
}

TEST_F(PicGuard, OtherFormatsAreNotPic) {
  const Bytes png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  Bytes pict = Mixed();
  pict[90] = 'X';  // "PIXT" where "PICT" belongs
  for (const Bytes& b : {png, pict, Bytes{}}) {
    std::string why;
    EXPECT_FALSE(imgio::LooksLikePic(b.data(), b.size()));
    EXPECT_FALSE(imgio::PicLooksSound(b.data(), b.size(), why));
  }
}

// Whatever the damage, the check and stb agree wherever stb fails; only the
// runs stb would misplace (0 pixels, past the line) are refused beyond it.
void CheckAgainstStb(const Bytes& b, int& passed, int& refused) {
  std::string why;
  if (imgio::PicLooksSound(b.data(), b.size(), why)) {
    ++passed;
    ASSERT_TRUE(StbDecodesOwnChannels(b)) << "passed but stb failed: " << stbi_failure_reason();
  } else {
    ++refused;
  }
}

TEST_F(PicGuard, NoCutOrChangedByteThatPassesMakesStbFail) {
  const unsigned h = 3;  // the first rows keep the loops short
  for (const Bytes& pic :
       {EncodePic(rgba_, kW, h, {{2, 0xE0}, {2, 0x10}}), EncodePic(rgba_, kW, h, {{1, 0xE0}, {0, 0x10}})}) {
    int passed = 0, refused = 0;
    for (size_t n = 0; n < pic.size(); ++n) {
      CheckAgainstStb(Bytes(pic.begin(), pic.begin() + long(n)), passed, refused);
      if (HasFatalFailure()) return;
    }
    EXPECT_EQ(passed, 0);
    passed = refused = 0;
    const uint8_t values[] = {0, 1, 0x7F, 0x80, 0x81, 0xFF};
    for (size_t at = 88; at < pic.size(); ++at) {
      for (uint8_t v : values) {
        Bytes b = pic;
        b[at] = v;
        CheckAgainstStb(b, passed, refused);
        b[at] = pic[at] ^ 0x10;
        CheckAgainstStb(b, passed, refused);
        if (HasFatalFailure()) return;
      }
    }
    EXPECT_GT(passed, 0);
    EXPECT_GT(refused, 0);
  }
}

}  // namespace
