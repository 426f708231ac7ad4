/*
 * Turns an 8-bit RGB or RGBA picture into a complete AVIF file in memory. Encode converts the
 * colour to full-range 4:4:4 YCbCr and encodes it with libaom as one intra frame; when there is a
 * fourth channel, it encodes that as a second, monochrome picture. FindSequenceHeader pulls each
 * stream's sequence header OBU out of the encoder output. MuxAlpha then writes ftyp, a meta box
 * that describes item 1 (colour) and, optionally, hidden item 2 (alpha), and an mdat holding both
 * streams. The iloc extent offsets are left as zero placeholders and patched once mdat's position
 * is known.
 */
#include "container/avifwrite.h"

#include <aom/aom_encoder.h>
#include <aom/aomcx.h>

#include <algorithm>

#include "base/bytes.h"
#include "base/pool.h"
#include "container/avif.h"
#include "pvi18n.h"

namespace avifwrite {

namespace {

using pvbytes::PutBe16;
using pvbytes::PutBe32;

// Copies exactly n raw bytes; a terminating NUL is written only when the caller counts it in n.
void Text(std::vector<uint8_t>& out, const char* s, size_t n) {
  out.insert(out.end(), reinterpret_cast<const uint8_t*>(s), reinterpret_cast<const uint8_t*>(s) + n);
}

// Starts a box; its size is filled in by End.
size_t Box(std::vector<uint8_t>& out, const char type[4]) {
  // The size is a 32-bit placeholder, and End computes it as everything appended since 'at', the
  // 8-byte header included. Boxes must therefore be ended innermost first.
  size_t at = out.size();
  PutBe32(out, 0);
  Text(out, type, 4);
  return at;
}

void End(std::vector<uint8_t>& out, size_t at) { pvbytes::SetBe32(out, at, static_cast<uint32_t>(out.size() - at)); }

// FullBox header: a version byte, then the 24-bit flags big-endian.
void Full(std::vector<uint8_t>& out, uint8_t version, uint32_t flags) {
  out.push_back(version);
  out.push_back(static_cast<uint8_t>(flags >> 16));
  out.push_back(static_cast<uint8_t>(flags >> 8));
  out.push_back(static_cast<uint8_t>(flags));
}


// AV1's leb128(): at most 8 bytes. count is 0 when the data ends first or
// the eighth byte still says that more follow.
size_t Leb128(const std::vector<uint8_t>& d, size_t pos, uint64_t& value, size_t& count) {
  // Example: bytes 0x8A 0x01 give 10 | (1 << 7) = 138, count 2, and a return of pos + 2. On
  // failure, pos comes back unchanged with count 0.
  value = 0;
  count = 0;
  for (size_t i = 0; i < 8; ++i) {
    if (pos + i >= d.size()) return pos;
    uint8_t byte = d[pos + i];
    value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) {
      count = i + 1;
      return pos + count;
    }
  }
  return pos;
}

// Rounds to nearest and saturates. With the +0.5, 254.6 becomes 255, and anything above 255 is
// caught first.
uint8_t Clamp8(double v) {
  if (v > 255.0) return 255;
  if (v < 0.0) return 0;
  return static_cast<uint8_t>(v + 0.5);
}

// BT.709, full range, straight into the encoder's planes.
void FillYuv444(const imgops::Buf& b, aom_image_t* img) {
  // Stepping by ch reads both RGB and RGBA input; the fourth byte is skipped here.
  const size_t ch = static_cast<size_t>(b.ch);
  // Rows on all cores: each sample depends on its own pixel only.
  imgpool::ForRows(b.h, b.px.size(), [&](int y0, int y1) {
    // Each worker starts at its own first row, so every pixel row is assumed to be exactly w * ch
    // bytes with no padding.
    const uint8_t* p = b.px.data() + static_cast<size_t>(y0) * static_cast<size_t>(b.w) * ch;
    for (int y = y0; y < y1; ++y) {
      uint8_t* yr = img->planes[0] + static_cast<ptrdiff_t>(y) * img->stride[0];
      uint8_t* ur = img->planes[1] + static_cast<ptrdiff_t>(y) * img->stride[1];
      uint8_t* vr = img->planes[2] + static_cast<ptrdiff_t>(y) * img->stride[2];
      for (int x = 0; x < b.w; ++x, p += ch) {
        double r = p[0], g = p[1], bl = p[2];
        double luma = 0.2126 * r + 0.7152 * g + 0.0722 * bl;
        yr[x] = Clamp8(luma);
        // 1.8556 is 2 * (1 - 0.0722) and 1.5748 is 2 * (1 - 0.2126). Pure red (255,0,0) gives luma
        // 54.2 → 54, Cb 98.8 → 99, and Cr 255.5, which clamps to 255.
        ur[x] = Clamp8((bl - luma) / 1.8556 + 128.0);
        vr[x] = Clamp8((r - luma) / 1.5748 + 128.0);
      }
    }
  });
}

void FillAlpha(const imgops::Buf& b, aom_image_t* img) {
  // Starts at the first pixel's fourth byte and steps 4, so this is only valid for 4-channel
  // input, which is the only case Encode passes here.
  const uint8_t* p = b.px.data() + 3;
  for (int y = 0; y < b.h; ++y) {
    uint8_t* row = img->planes[0] + static_cast<ptrdiff_t>(y) * img->stride[0];
    for (int x = 0; x < b.w; ++x, p += 4) row[x] = *p;
  }
}

// Appends the frame packets waiting in the encoder; returns the bytes added.
size_t Collect(aom_codec_ctx_t* ctx, std::vector<uint8_t>& stream) {
  size_t before = stream.size();
  aom_codec_iter_t iter = nullptr;
  while (const aom_codec_cx_pkt_t* pkt = aom_codec_get_cx_data(ctx, &iter)) {
    // Packets other than frames are skipped, so only compressed frame bytes reach the stream.
    if (pkt->kind != AOM_CODEC_CX_FRAME_PKT) continue;
    const uint8_t* data = static_cast<const uint8_t*>(pkt->data.frame.buf);
    stream.insert(stream.end(), data, data + pkt->data.frame.sz);
  }
  return stream.size() - before;
}

std::string EncodeFailure(aom_codec_ctx_t* ctx, bool alpha) {
  std::string msg = alpha ? TRAF("투명도를 누르지 못했습니다: %s", aom_codec_error(ctx))
                          : TRAF("그림을 누르지 못했습니다: %s", aom_codec_error(ctx));
  const char* detail = aom_codec_error_detail(ctx);
  // The detail text is appended only when libaom supplies a non-empty one.
  if (detail && *detail) {
    msg += " — ";
    msg += detail;
  }
  return msg;
}

// One still picture: all intra, one pass, no look-ahead. The colour is
// 4:4:4, which needs the High profile; the alpha is monochrome.
bool Configure(aom_codec_iface_t* iface, const imgops::Buf& b, bool alpha, aom_codec_enc_cfg_t& cfg,
               std::string& err) {
  if (aom_codec_enc_config_default(iface, &cfg, AOM_USAGE_ALL_INTRA) != AOM_CODEC_OK) {
    err = alpha ? TRA("투명도 부호기 설정을 얻지 못했습니다.") : TRA("AV1 부호기 설정을 얻지 못했습니다.");
    return false;
  }
  cfg.g_w = static_cast<unsigned>(b.w);
  cfg.g_h = static_cast<unsigned>(b.h);
  // Profile 1 is required for the 4:4:4 colour picture; the monochrome alpha fits profile 0.
  // g_limit 1 and zero lag make the single frame come out without waiting for more input.
  cfg.g_threads = 4;
  cfg.g_profile = alpha ? 0 : 1;
  cfg.g_limit = 1;
  cfg.g_pass = AOM_RC_ONE_PASS;
  cfg.g_lag_in_frames = 0;
  cfg.rc_end_usage = AOM_Q;
  if (alpha) cfg.monochrome = 1;
  return true;
}

// The colour's sequence header states the same description as the nclx
// property; the alpha states only its (full) range.
void SetControls(aom_codec_ctx_t* ctx, bool alpha, unsigned cq) {
  // The CQ level only takes effect because Configure selected AOM_Q rate control.
  aom_codec_control(ctx, AOME_SET_CQ_LEVEL, cq);
  aom_codec_control(ctx, AOME_SET_CPUUSED, 6);
  if (alpha) {
    aom_codec_control(ctx, AV1E_SET_COLOR_RANGE, 1);
    return;
  }
  const avif::Nclx& c = avif::kWrittenColour;
  aom_codec_control(ctx, AV1E_SET_COLOR_RANGE, c.fullRange ? 1 : 0);
  aom_codec_control(ctx, AV1E_SET_COLOR_PRIMARIES, int(c.primaries));
  aom_codec_control(ctx, AV1E_SET_TRANSFER_CHARACTERISTICS, int(c.transfer));
  aom_codec_control(ctx, AV1E_SET_MATRIX_COEFFICIENTS, int(c.matrix));
}

// The encoder's input: the colour as 4:4:4 YCbCr, or the alpha samples as
// the luma of a monochrome picture. Null when it cannot be allocated.
aom_image_t* Picture(const imgops::Buf& b, bool alpha) {
  // For alpha the I420 layout is allocated but marked monochrome, so only the luma plane is filled
  // and the chroma planes are left untouched.
  aom_image_t* img = aom_img_alloc(nullptr, alpha ? AOM_IMG_FMT_I420 : AOM_IMG_FMT_I444,
                                   static_cast<unsigned>(b.w), static_cast<unsigned>(b.h), 1);
  if (!img) return nullptr;
  if (alpha) {
    img->monochrome = 1;
    FillAlpha(b, img);
  } else {
    FillYuv444(b, img);
  }
  return img;
}

// Encodes the picture, then flushes the encoder until it gives nothing more.
bool Compress(aom_codec_ctx_t* ctx, aom_image_t* img, bool alpha, std::vector<uint8_t>& stream,
              std::string& err) {
  // The picture is submitted with pts 0 and duration 1. A failure here is reported with libaom's
  // message.
  if (aom_codec_encode(ctx, img, 0, 1, 0) != AOM_CODEC_OK) {
    err = EncodeFailure(ctx, alpha);
    return false;
  }
  Collect(ctx, stream);
  // A null image asks the encoder to flush. The loop stops at the first call that errors or yields
  // no bytes, and it is capped at 64 rounds.
  for (int i = 0; i < 64; ++i) {
    if (aom_codec_encode(ctx, nullptr, 0, 0, 0) != AOM_CODEC_OK) break;
    if (Collect(ctx, stream) == 0) break;
  }
  return true;
}

// One still picture: the colour (profile 1) or the alpha channel (profile 0,
// lossless quantiser). Encoder and picture are freed on every path.
bool EncodeStream(const imgops::Buf& b, bool alpha, unsigned cq, std::vector<uint8_t>& stream,
                  std::string& err) {
  aom_codec_iface_t* iface = aom_codec_av1_cx();
  aom_codec_enc_cfg_t cfg;
  // Nothing has been allocated yet, so an early return here needs no cleanup.
  if (!Configure(iface, b, alpha, cfg, err)) return false;
  aom_codec_ctx_t ctx{};
  if (aom_codec_enc_init_ver(&ctx, iface, &cfg, 0, AOM_ENCODER_ABI_VERSION) != AOM_CODEC_OK) {
    err = alpha ? TRAF("투명도 부호기를 열지 못했습니다: %s", aom_codec_error(&ctx))
                : TRAF("AV1 부호기를 열지 못했습니다: %s", aom_codec_error(&ctx));
    return false;
  }
  // Controls are set after init and before the first encode call.
  SetControls(&ctx, alpha, cq);
  aom_image_t* img = Picture(b, alpha);
  if (!img) {
    aom_codec_destroy(&ctx);
    err = alpha ? TRA("투명도를 담을 자리를 얻지 못했습니다.") : TRA("그림을 담을 자리를 얻지 못했습니다.");
    return false;
  }
  const bool encoded = Compress(&ctx, img, alpha, stream, err);
  aom_img_free(img);
  aom_codec_destroy(&ctx);
  if (!encoded) return false;
  // A successful encode that produced no bytes is still treated as a failure.
  if (stream.empty()) {
    err = alpha ? TRA("누른 투명도가 나오지 않았습니다.") : TRA("누른 자료가 나오지 않았습니다.");
    return false;
  }
  return true;
}

// av1C: the profile and level come from the sequence header's first payload
// byte (no extension byte expected in a header we wrote ourselves).
void Av1C(std::vector<uint8_t>& out, const std::vector<uint8_t>& seq, bool monochrome) {
  size_t at = Box(out, "av1C");
  uint8_t profile = 0, level = 0;
  uint64_t size = 0;
  size_t count = 0;
  // Starting at 1 skips a one-byte OBU header; the returned position is the first payload byte.
  size_t p = Leb128(seq, 1, size, count);
  if (count && p < seq.size()) {
    uint8_t b0 = seq[p];
    // The top three bits are seq_profile. The five level bits exist at this spot only in the
    // reduced still-picture header; otherwise level stays 0.
    profile = b0 >> 5;
    if (b0 & 0x08) {  // reduced_still_picture_header
      uint8_t b1 = p + 1 < seq.size() ? seq[p + 1] : 0;
      level = static_cast<uint8_t>(((b0 & 0x07) << 2) | (b1 >> 6));
    }
  }
  // 0x81 is the marker bit plus version 1. The next byte packs the 3-bit profile above the 5-bit
  // level, so profile 1 with level 8 gives 40.
  out.push_back(0x81);
  out.push_back(static_cast<uint8_t>(profile * 32 + level));
  // 0x1C sets monochrome and both chroma subsampling bits; 0x00 describes 8-bit 4:4:4.
  out.push_back(monochrome ? 0x1C : 0x00);
  out.push_back(0x00);
  out.insert(out.end(), seq.begin(), seq.end());
  End(out, at);
}

void Pixi(std::vector<uint8_t>& out, int channels) {
  size_t at = Box(out, "pixi");
  Full(out, 0, 0);
  out.push_back(static_cast<uint8_t>(channels));
  // Every channel is declared as 8 bits, matching the 8-bit input Encode guarantees.
  for (int i = 0; i < channels; ++i) out.push_back(8);
  End(out, at);
}

void Infe(std::vector<uint8_t>& out, uint16_t id, uint32_t flags, const char* name, size_t nameLen) {
  size_t at = Box(out, "infe");
  Full(out, 2, flags);
  PutBe16(out, id);
  PutBe16(out, 0);
  Text(out, "av01", 4);
  // nameLen + 1 includes the string's NUL, which item_name requires.
  Text(out, name, nameLen + 1);
  End(out, at);
}

// The checks of MuxAlpha, in their order.
bool StreamsUsable(const std::vector<uint8_t>& colour, const std::vector<uint8_t>& colourSeq,
                   const std::vector<uint8_t>& alpha, const std::vector<uint8_t>& alphaSeq, int width,
                   int height, std::string& err) {
  if (colour.empty()) {
    err = TRA("누른 그림 자료가 비어 있습니다.");
    return false;
  }
  if (colourSeq.empty()) {
    err = TRA("AV1 시퀀스 머리를 찾지 못했습니다.");
    return false;
  }
  if (width < 1 || height < 1) {
    err = TRA("치수가 이상합니다.");
    return false;
  }
  // Alpha data without its sequence header is rejected. The opposite case, no alpha data, simply
  // means no alpha item.
  if (!alpha.empty() && alphaSeq.empty()) {
    err = TRA("투명도의 AV1 시퀀스 머리를 찾지 못했습니다.");
    return false;
  }
  return true;
}

void PutFtyp(std::vector<uint8_t>& out) {
  const size_t box = Box(out, "ftyp");
  Text(out, "avif", 4);
  PutBe32(out, 0);
  // The minor version 0 above is followed by four compatible brands of four bytes each.
  Text(out, "avifmif1miafMA1B", 16);
  End(out, box);
}

// hdlr "pict" with an empty name, and pitm naming item 1.
void PutHdlrPitm(std::vector<uint8_t>& out) {
  size_t box = Box(out, "hdlr");
  Full(out, 0, 0);
  PutBe32(out, 0);
  Text(out, "pict", 4);
  PutBe32(out, 0);
  PutBe32(out, 0);
  PutBe32(out, 0);
  // The empty handler name is written as a single NUL.
  out.push_back(0);
  End(out, box);

  box = Box(out, "pitm");
  Full(out, 0, 0);
  PutBe16(out, 1);
  End(out, box);
}

// Where the extent offsets go; they are known only once mdat is placed.
struct OffsetSlots {
  size_t colour = 0;
  size_t alpha = 0;
};

// One item entry of iloc: one extent, its offset left for later.
size_t PutIlocItem(std::vector<uint8_t>& out, uint16_t id, size_t length) {
  // Version 0 iloc has no construction method, so each item is ID, data reference, extent count,
  // then one 4-byte offset and one 4-byte length.
  PutBe16(out, id);
  PutBe16(out, 0);  // data_reference_index
  PutBe16(out, 1);  // extent_count
  const size_t offsetAt = out.size();
  PutBe32(out, 0);
  PutBe32(out, static_cast<uint32_t>(length));
  return offsetAt;
}

OffsetSlots PutIloc(std::vector<uint8_t>& out, size_t colourSize, size_t alphaSize, bool hasAlpha) {
  OffsetSlots slots;
  const size_t box = Box(out, "iloc");
  Full(out, 0, 0);
  // With base_offset_size 0, each extent offset is an absolute file position, which is what
  // PutMdat patches in.
  out.push_back(0x44);  // offset_size 4, length_size 4
  out.push_back(0x00);  // base_offset_size 0
  PutBe16(out, hasAlpha ? 2 : 1);
  slots.colour = PutIlocItem(out, 1, colourSize);
  if (hasAlpha) slots.alpha = PutIlocItem(out, 2, alphaSize);
  End(out, box);
  return slots;
}

// iinf with the colour item and the hidden alpha item; iref's auxl links
// the alpha to the colour.
void PutItems(std::vector<uint8_t>& out, bool hasAlpha) {
  size_t box = Box(out, "iinf");
  Full(out, 0, 0);
  PutBe16(out, hasAlpha ? 2 : 1);
  Infe(out, 1, 0, "Image", 5);
  if (hasAlpha) Infe(out, 2, 1, "Alpha", 5);  // flags 1: hidden
  End(out, box);
  if (!hasAlpha) return;
  box = Box(out, "iref");
  Full(out, 0, 0);
  const size_t auxl = Box(out, "auxl");
  // One reference from item 2 (alpha) to item 1 (colour).
  PutBe16(out, 2);
  PutBe16(out, 1);
  PutBe16(out, 1);
  End(out, auxl);
  End(out, box);
}

void PutIspe(std::vector<uint8_t>& out, int width, int height) {
  const size_t box = Box(out, "ispe");
  Full(out, 0, 0);
  PutBe32(out, static_cast<uint32_t>(width));
  PutBe32(out, static_cast<uint32_t>(height));
  End(out, box);
}

void PutColr(std::vector<uint8_t>& out) {
  const avif::Nclx& c = avif::kWrittenColour;
  const size_t box = Box(out, "colr");
  Text(out, "nclx", 4);
  PutBe16(out, c.primaries);
  PutBe16(out, c.transfer);
  PutBe16(out, c.matrix);
  // The full-range flag is the top bit; the remaining seven bits are reserved zeros.
  out.push_back(c.fullRange ? 0x80 : 0x00);
  End(out, box);
}

void PutAuxC(std::vector<uint8_t>& out) {
  const size_t box = Box(out, "auxC");
  Full(out, 0, 0);
  static const char kAlphaUrn[] = "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
  // sizeof includes the terminating NUL, which the URN string needs inside the box.
  Text(out, kAlphaUrn, sizeof kAlphaUrn);
  End(out, box);
}

// The properties, numbered from 1 in this order; ispe is shared.
void PutIpco(std::vector<uint8_t>& out, const std::vector<uint8_t>& colourSeq,
             const std::vector<uint8_t>& alphaSeq, int width, int height, bool hasAlpha) {
  const size_t ipco = Box(out, "ipco");
  // PutIpma hard-codes these indices, so reordering or inserting properties here breaks the
  // associations.
  Av1C(out, colourSeq, false);    // 1
  PutIspe(out, width, height);    // 2
  Pixi(out, 3);                   // 3
  PutColr(out);                   // 4
  if (hasAlpha) {
    Av1C(out, alphaSeq, true);    // 5
    Pixi(out, 1);                 // 6
    PutAuxC(out);                 // 7
  }
  End(out, ipco);
}

void PutIpma(std::vector<uint8_t>& out, bool hasAlpha) {
  const size_t box = Box(out, "ipma");
  Full(out, 0, 0);
  PutBe32(out, hasAlpha ? 2 : 1);
  // Each byte is a 7-bit property index, with 0x80 marking it essential. Colour uses av1C 1, ispe
  // 2, pixi 3 and colr 4; alpha uses av1C 5, the shared ispe 2, pixi 6 and auxC 7.
  static const uint8_t kColourAssoc[] = {0x81, 0x02, 0x03, 0x04};
  static const uint8_t kAlphaAssoc[] = {0x85, 0x02, 0x06, 0x87};
  PutBe16(out, 1);
  out.push_back(4);
  out.insert(out.end(), kColourAssoc, kColourAssoc + 4);
  if (hasAlpha) {
    PutBe16(out, 2);
    out.push_back(4);
    out.insert(out.end(), kAlphaAssoc, kAlphaAssoc + 4);
  }
  End(out, box);
}

// The streams as the encoder produced them, then their offsets in iloc.
void PutMdat(std::vector<uint8_t>& out, const std::vector<uint8_t>& colour,
             const std::vector<uint8_t>& alpha, const OffsetSlots& slots) {
  const size_t box = Box(out, "mdat");
  // Offsets are positions in 'out', which begins with ftyp, so they are absolute file offsets as
  // iloc requires.
  const size_t colourAt = out.size();
  out.insert(out.end(), colour.begin(), colour.end());
  const size_t alphaAt = out.size();
  out.insert(out.end(), alpha.begin(), alpha.end());
  End(out, box);
  pvbytes::SetBe32(out, slots.colour, static_cast<uint32_t>(colourAt));
  // The alpha slot exists only when alpha was written, so it is patched only then.
  if (!alpha.empty()) pvbytes::SetBe32(out, slots.alpha, static_cast<uint32_t>(alphaAt));
}

}  // namespace

std::vector<uint8_t> FindSequenceHeader(const std::vector<uint8_t>& obus) {
  size_t pos = 0;
  while (pos < obus.size()) {
    uint8_t header = obus[pos];
    // Without a size field the OBU's end is unknown, so the walk stops rather than guessing.
    if (!(header & 0x02)) break;  // obu_has_size_field
    size_t headerLen = (header & 0x04) ? 2 : 1;
    // An extension flag makes the header two bytes. These subtractions compare against the
    // remaining length so nothing can overflow.
    if (headerLen > obus.size() - pos) break;
    uint64_t size = 0;
    size_t count = 0;
    size_t payload = Leb128(obus, pos + headerLen, size, count);
    if (!count || size > obus.size() - payload) break;
    size_t end = payload + static_cast<size_t>(size);
    // Bits 3–6 are obu_type, and type 1 is a sequence header. Example: 0x12 is type 2 with a size
    // field and is skipped; 0x0A is type 1 and is returned whole.
    if (((header >> 3) & 15) == 1) return std::vector<uint8_t>(obus.begin() + pos, obus.begin() + end);
    pos = end;
  }
  return {};
}

bool MuxAlpha(const std::vector<uint8_t>& colour, const std::vector<uint8_t>& colourSeq,
              const std::vector<uint8_t>& alpha, const std::vector<uint8_t>& alphaSeq, int width,
              int height, std::vector<uint8_t>& out, std::string& err) {
  if (!StreamsUsable(colour, colourSeq, alpha, alphaSeq, width, height, err)) return false;
  const bool hasAlpha = !alpha.empty();
  out.clear();
  // 512 bytes leaves room for the box headers around the copied data.
  out.reserve(512 + colourSeq.size() + alphaSeq.size() + colour.size() + alpha.size());
  PutFtyp(out);
  const size_t meta = Box(out, "meta");
  Full(out, 0, 0);
  PutHdlrPitm(out);
  const OffsetSlots slots = PutIloc(out, colour.size(), alpha.size(), hasAlpha);
  PutItems(out, hasAlpha);
  const size_t iprp = Box(out, "iprp");
  PutIpco(out, colourSeq, alphaSeq, width, height, hasAlpha);
  PutIpma(out, hasAlpha);
  End(out, iprp);
  End(out, meta);
  PutMdat(out, colour, alpha, slots);
  return true;
}

bool Mux(const std::vector<uint8_t>& colour, const std::vector<uint8_t>& colourSeq, int width,
         int height, std::vector<uint8_t>& out, std::string& err) {
  // A shared empty vector passed as both alpha arguments, so MuxAlpha writes no alpha item.
  static const std::vector<uint8_t> kNone;
  return MuxAlpha(colour, colourSeq, kNone, kNone, width, height, out, err);
}

bool MuxStreams(const std::vector<uint8_t>& colour, const std::vector<uint8_t>& alpha, int width,
                int height, std::vector<uint8_t>& out, std::string& err) {
  std::vector<uint8_t> alphaSeq;
  if (!alpha.empty()) {
    alphaSeq = FindSequenceHeader(alpha);
    // Writing the picture without its transparency would lose data silently.
    if (alphaSeq.empty()) {
      err = TRA("AV1 시퀀스 머리를 찾지 못했습니다.");
      return false;
    }
  }
  // A missing colour header is caught by StreamsUsable inside MuxAlpha.
  return MuxAlpha(colour, FindSequenceHeader(colour), alpha, alphaSeq, width, height, out, err);
}

bool Encode(const imgops::Buf& b, int quality, std::vector<uint8_t>& out, std::string& err) {
  imgops::Buf scratch;
  // v refers either to b or to an 8-bit copy held in scratch.
  const imgops::Buf& v = imgops::Need8(b, scratch);
  if (!imgops::Valid(v) || (v.ch != 3 && v.ch != 4)) {
    err = TRA("AVIF 로 만들려면 3채널 또는 4채널 그림이어야 합니다.");
    return false;
  }
  const int q = std::clamp(quality, 0, 100);
  // This maps quality 100 to cq 0 and quality 0 to cq 63. For quality 80: 63 * 80 / 100 = 50,
  // giving cq 13.
  const unsigned cq = static_cast<unsigned>(63 - 63 * q / 100);

  std::vector<uint8_t> colour, alpha;
  if (!EncodeStream(v, false, cq, colour, err)) return false;
  // Alpha is encoded only for 4-channel input, always at cq 0, independent of quality.
  if (v.ch == 4 && !EncodeStream(v, true, 0, alpha, err)) return false;
  return MuxStreams(colour, alpha, v.w, v.h, out, err);
}

}  // namespace avifwrite
