#include "io/jpegcodec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

// jpeglib.h needs size_t and FILE declared first; jerror.h its
// configuration (the arithmetic decoder's codes); jpegint.h the marker
// reader's state, which libjpeg opens to applications.
#include <jpeglib.h>
#include <jerror.h>
#include <jpegint.h>

#include "base/bigalloc.h"
#include "base/pool.h"
#include "ops/geometry.h"

// libjpeg reports fatal errors by calling back; ours jumps out of the library
// to the setjmp in the function that drives it. Every C++ object such a jump
// passes over lives in the caller's frame (Decoder, Encoder), so no destructor
// is skipped, and nothing throws through libjpeg's C frames.

namespace jpegcodec {
namespace {

// Progressive files with thousands of tiny scans each cost a pass over the
// whole picture; libjpeg-turbo's own tools cap them at this many.
constexpr int kMaxScans = 500;
constexpr int kRowBatch = 16;
// Rows decoded before a turned picture places them: enough for whole cache
// lines per output row, few enough to stay in the cache.
constexpr int kBandRows = 64;

struct ErrorMgr {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char reason[JMSG_LENGTH_MAX];
  bool noMemory;
  bool damaged;     // a warning that part of the picture is filled in
  bool ranOut;      // the data ended before an end marker (one is made up)
  unsigned scanned;  // the components a scan has covered so far, one bit each
  // The data being decoded, once the headers before the first scan are read
  // (stray bytes after a scan are looked at); null before.
  const uint8_t* scans;
  const uint8_t* scansEnd;
  jpeg_marker_parser_method readRestart;  // libjpeg's own
};

[[noreturn]] void Jump(ErrorMgr& e) { std::longjmp(e.jump, 1); }

void OnError(j_common_ptr c) {
  auto& e = *reinterpret_cast<ErrorMgr*>(c->err);
  e.noMemory = e.pub.msg_code == JERR_OUT_OF_MEMORY;
  (*c->err->format_message)(c, e.reason);
  Jump(e);
}

// Whether a warning means picture data was lost (filled in by the decoder):
// coded data that ran out while the picture still needed bits, bad Huffman
// or arithmetic codes, a missing restart marker. Others are left out: an
// unknown JFIF revision or Adobe transform, a bad ICC marker, odd scan
// parameters; the picture itself reads whole. Stray bytes before a marker
// are judged by Leftover, the end of the data by Finish.
bool LosesData(int code) {
  switch (code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
      return true;
    default:
      return false;
  }
}

// Whether the stray bytes libjpeg skipped before a marker after a scan are
// coded data the decoder did not take: corrupt data that ended the scan
// early. An arithmetic decoder, having no invalid codes to meet, often shows
// it no other way; libjpeg's fast Huffman path, which it takes whenever
// enough data are buffered (always, from memory), maps a bad code silently,
// so that the stray bytes are often all that is left of it there too.
// Padding is not: zero bytes (0xFF fill is not counted at all). libjpeg
// warns with the count before it moves its position past the skipped bytes,
// so they are the count bytes just before that position (a restart's unread
// bits aside).
bool Coded(const ErrorMgr& e, const uint8_t* at, size_t count) {
  // Past the end libjpeg reads a made-up end marker of its own.
  if (!e.scans || at < e.scans || at > e.scansEnd) return false;
  const size_t n = std::min(count, static_cast<size_t>(at - e.scans));
  return std::any_of(at - n, at, [](uint8_t b) { return b != 0; });
}

bool Leftover(const ErrorMgr& e, j_decompress_ptr d) {
  return d->src && Coded(e, d->src->next_input_byte, static_cast<size_t>(std::max(0, e.pub.msg_parm.i[0])));
}

// A restart marker that the Huffman decoder met while reading ahead (and
// took, with any 0xFF fill before it): the whole bytes it read and left
// unused before the marker are added to the stray bytes of the next marker
// libjpeg looks for, wherever that is. They are judged here, where they
// lie, and taken out of that count.
boolean ReadRestart(j_decompress_ptr d) {
  auto& e = *reinterpret_cast<ErrorMgr*>(d->err);
  jpeg_marker_reader& m = *d->marker;
  if (d->unread_marker != 0 && m.discarded_bytes > 0 && d->src) {
    const uint8_t* at = d->src->next_input_byte;
    if (at >= e.scans + 2 && at <= e.scansEnd) {
      for (at -= 2; at > e.scans && at[-1] == 0xFF;) --at;
      if (Coded(e, at, m.discarded_bytes)) e.damaged = true;
    }
    m.discarded_bytes = 0;
  }
  return e.readRestart(d);
}

// Warnings (damaged or cut data) are counted, never printed: the decoder
// goes on with what is there.
void OnMessage(j_common_ptr c, int level) {
  if (level >= 0) return;
  c->err->num_warnings++;
  auto& e = *reinterpret_cast<ErrorMgr*>(c->err);
  const int code = c->err->msg_code;
  if (LosesData(code)) e.damaged = true;
  if (code == JWRN_JPEG_EOF) e.ranOut = true;
  if (code == JWRN_EXTRANEOUS_DATA && c->is_decompressor && Leftover(e, reinterpret_cast<j_decompress_ptr>(c)))
    e.damaged = true;
}

void Silent(j_common_ptr) {}

void InitErrors(ErrorMgr& e) {
  jpeg_std_error(&e.pub);
  e.pub.error_exit = OnError;
  e.pub.emit_message = OnMessage;
  e.pub.output_message = Silent;
  e.reason[0] = '\0';
  e.noMemory = false;
  e.damaged = false;
  e.ranOut = false;
  e.scanned = 0;
  e.scans = nullptr;
  e.scansEnd = nullptr;
  e.readRestart = nullptr;
}

void OnProgress(j_common_ptr c) {
  if (!c->is_decompressor) return;
  const auto d = reinterpret_cast<j_decompress_ptr>(c);
  auto& e = *reinterpret_cast<ErrorMgr*>(c->err);
  for (int i = 0; i < d->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
    if (d->cur_comp_info[i]) e.scanned |= 1u << (d->cur_comp_info[i]->component_index & 31);
  if (d->input_scan_number <= kMaxScans) return;
  std::snprintf(e.reason, sizeof e.reason, "Progressive JPEG image has more than %d scans", kMaxScans);
  Jump(e);
}

Status NoMemory(std::string& err) {
  err = "outofmem";
  return Status::NoMemory;
}

Status Failure(const ErrorMgr& e, std::string& err) {
  if (e.noMemory) return NoMemory(err);
  err = e.reason[0] ? e.reason : "Corrupt JPEG";
  return Status::Failed;
}

// ---- decoding ----

// What libjpeg is asked for and what the picture gets.
struct Plan {
  J_COLOR_SPACE space = JCS_UNKNOWN;
  int libCh = 0;  // samples per pixel libjpeg writes
  int outCh = 0;  // samples per pixel of the picture
  bool cmyk = false;
};

Plan PlanFor(const jpeg_decompress_struct& c, int channels) {
  Plan p;
  p.outCh = channels ? channels : (c.jpeg_color_space == JCS_GRAYSCALE ? 1 : 3);
  p.cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
  if (p.cmyk) {
    p.space = JCS_CMYK;  // libjpeg turns YCCK into CMYK itself
    p.libCh = 4;
    return p;
  }
  static const J_COLOR_SPACE kSpace[] = {JCS_GRAYSCALE, JCS_GRAYSCALE, JCS_RGB, JCS_EXT_RGBA};
  static const int kLibCh[] = {1, 1, 3, 4};
  p.space = kSpace[p.outCh - 1];
  p.libCh = kLibCh[p.outCh - 1];
  return p;
}

// stb_image's rounded 8-bit product and luma weights.
inline uint8_t Blinn(unsigned x, unsigned y) {
  const unsigned t = x * y + 128;
  return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}
inline uint8_t Luma(unsigned r, unsigned g, unsigned b) {
  return static_cast<uint8_t>((r * 77 + g * 150 + b * 29) >> 8);
}

// A row libjpeg could not give in the picture's form: CMYK (Adobe's inverted
// inks) multiplied out to RGB, or gray given an opaque alpha.
void ConvertRow(const uint8_t* src, const Plan& p, uint8_t* dst, int w) {
  for (int x = 0; x < w; ++x, dst += p.outCh) {
    uint8_t v[4] = {src[0], 0, 0, 255};
    if (p.cmyk) {
      const uint8_t r = Blinn(src[0], src[3]), g = Blinn(src[1], src[3]), b = Blinn(src[2], src[3]);
      v[0] = p.outCh >= 3 ? r : Luma(r, g, b);
      v[1] = p.outCh >= 3 ? g : 255;
      v[2] = b;
    } else {
      v[1] = 255;
    }
    std::memcpy(dst, v, p.outCh);
    src += p.libCh;
  }
}

struct Source {
  jpeg_source_mgr pub;
  const uint8_t* next;
  const uint8_t* end;
};

struct Decoder {
  jpeg_decompress_struct cinfo{};
  ErrorMgr err;
  Source source{};
  jpeg_progress_mgr progress{};
  imgops::Buf buf;
  std::vector<uint8_t> row;  // only for rows that need converting
  // A turned picture: two bands of rows, one being decoded while a helper
  // thread (when the pool has one to spare) places the other.
  imgops::Pixels band[2];
  std::unique_ptr<imgpool::Lease> helper;
  std::thread placing;
  std::exception_ptr placingFailed;
  bool rowsDone = false;  // every row is out; reading on to the end marker
  ~Decoder() {
    JoinPlacing();
    jpeg_destroy_decompress(&cinfo);
  }
  void JoinPlacing() {
    if (placing.joinable()) placing.join();
  }
};

// stb_image takes any number of 0xFF fill bytes before the start-of-image
// marker, libjpeg only the marker itself; such files keep opening.
void SkipFill(const uint8_t*& data, size_t& size) {
  size_t i = 0;
  while (i < size && data[i] == 0xFF) ++i;
  if (i < 2 || i == size || data[i] != 0xD8) return;
  data += i - 1;
  size -= i - 1;
}

// The data in memory, handed to libjpeg a little at a time. libjpeg-turbo
// decodes Huffman data on a fast path whenever enough bytes are buffered
// (from memory always) and that path maps a bad code to a zero without a
// warning; a run of coded data that then falls back into step is damage
// nobody hears of. With less than its margin buffered libjpeg takes the
// path that checks every code. Less than the margin for one block, so for
// every picture.
constexpr size_t kFeed = 511;

Source& SourceOf(j_decompress_ptr c) { return *reinterpret_cast<Source*>(c->src); }

void SourceStart(j_decompress_ptr) {}
void SourceEnd(j_decompress_ptr) {}

boolean Feed(j_decompress_ptr c) {
  // As libjpeg's own sources: past the end, a warning and a made-up end marker.
  static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
  Source& s = SourceOf(c);
  if (s.next >= s.end) {
    WARNMS(c, JWRN_JPEG_EOF);
    s.pub.next_input_byte = kEnd;
    s.pub.bytes_in_buffer = 2;
    return TRUE;
  }
  const size_t n = std::min(kFeed, size_t(s.end - s.next));
  s.pub.next_input_byte = s.next;
  s.pub.bytes_in_buffer = n;
  s.next += n;
  return TRUE;
}

void Skip(j_decompress_ptr c, long count) {
  jpeg_source_mgr& src = *c->src;
  while (count > 0 && size_t(count) > src.bytes_in_buffer) {
    count -= long(src.bytes_in_buffer);
    Feed(c);  // never suspends
  }
  if (count <= 0) return;
  src.next_input_byte += count;
  src.bytes_in_buffer -= size_t(count);
}

void UseSource(Decoder& d, const uint8_t* data, size_t size) {
  Source& s = d.source;
  s.pub.init_source = SourceStart;
  s.pub.fill_input_buffer = Feed;
  s.pub.skip_input_data = Skip;
  s.pub.resync_to_restart = jpeg_resync_to_restart;
  s.pub.term_source = SourceEnd;
  s.pub.next_input_byte = nullptr;
  s.pub.bytes_in_buffer = 0;
  s.next = data;
  s.end = data + size;
  d.cinfo.src = &s.pub;
}

void Start(Decoder& d, const uint8_t* data, size_t size) {
  jpeg_decompress_struct& c = d.cinfo;
  SkipFill(data, size);
  UseSource(d, data, size);
  jpeg_read_header(&c, TRUE);
  d.err.scans = data;
  d.err.scansEnd = data + size;
  d.err.readRestart = c.marker->read_restart_marker;
  c.marker->read_restart_marker = ReadRestart;
}

// The next count rows, in the picture's form, into dst (stride bytes apart).
void ReadRows(Decoder& d, const Plan& p, uint8_t* dst, size_t stride, int count) {
  jpeg_decompress_struct& c = d.cinfo;
  const JDIMENSION first = c.output_scanline, end = first + JDIMENSION(count);
  const bool direct = !p.cmyk && p.libCh == p.outCh;
  while (c.output_scanline < end) {
    uint8_t* at = dst + (c.output_scanline - first) * stride;
    JSAMPROW rows[kRowBatch];
    if (!direct) {
      rows[0] = d.row.data();
      if (jpeg_read_scanlines(&c, rows, 1) == 1) ConvertRow(d.row.data(), p, at, int(c.output_width));
      continue;
    }
    const int n = int(std::min<JDIMENSION>(kRowBatch, end - c.output_scanline));
    for (int i = 0; i < n; ++i) rows[i] = at + i * stride;
    jpeg_read_scanlines(&c, rows, JDIMENSION(n));
  }
}

// Runs job (placing one band) on the helper thread once the band before is
// placed, so that the caller decodes the next band meanwhile; on the
// caller's thread when there is no helper. A failure in the helper is kept
// for the caller.
template <typename Job>
void Place(Decoder& d, Job job) {
  d.JoinPlacing();
  if (d.placingFailed) std::rethrow_exception(d.placingFailed);
  if (d.helper->count() > 0) {
    try {
      d.placing = std::thread([&d, job] {
        try {
          job();
        } catch (...) {
          d.placingFailed = std::current_exception();
        }
      });
      return;
    } catch (const std::system_error&) {
      // no thread to be had: placed here
    }
  }
  job();
}

Status Pixels(Decoder& d, const Plan& p, jpegmeta::Xform turn, std::string& err) {
  jpeg_decompress_struct& c = d.cinfo;
  size_t bytes;
  if (!imgops::SafeSize(c.output_width, c.output_height, p.outCh, bytes)) {
    err = "too large";
    return Status::TooLarge;
  }
  const int w = int(c.output_width), h = int(c.output_height);
  const size_t stride = size_t(w) * p.outCh;
  const bool turned = turn.deg != 0 || turn.mirror;
  try {
    d.buf.px.resize(bytes);  // every row is written below
    if (p.cmyk || p.libCh != p.outCh) d.row.resize(size_t(w) * p.libCh);
    if (turned)
      for (imgops::Pixels& b : d.band) b.resize(stride * size_t(std::min(h, kBandRows)));
  } catch (const std::bad_alloc&) {
    return NoMemory(err);
  }
  const bool swap = turn.deg == 90 || turn.deg == 270;
  d.buf.w = swap ? h : w;
  d.buf.h = swap ? w : h;
  d.buf.ch = p.outCh;
  d.buf.depth = 8;
  jpeg_start_decompress(&c);
  if (!turned) {
    ReadRows(d, p, d.buf.px.data(), stride, h);
    return Status::Ok;
  }
  d.helper = std::make_unique<imgpool::Lease>(1);
  for (int y0 = 0, i = 0; y0 < h; y0 += kBandRows, i ^= 1) {
    const int n = std::min(kBandRows, h - y0);
    ReadRows(d, p, d.band[i].data(), stride, n);
    Place(d, [&d, i, stride, w, h, y0, n, turn] {
      imgops::PlaceTurned(d.band[i].data(), stride, w, h, y0, n, turn, d.buf);
    });
  }
  d.JoinPlacing();
  if (d.placingFailed) std::rethrow_exception(d.placingFailed);
  return Status::Ok;
}

// Whether every scan the picture needs was read: in a progressive file every
// coefficient of every component refined to its last bit, in a sequential
// one every component scanned. Asked before finishing, which frees the
// progressive record.
bool Complete(jpeg_decompress_struct& c, unsigned scanned) {
  if (c.progressive_mode) {
    if (!c.coef_bits) return false;
    for (int ci = 0; ci < c.num_components; ++ci)
      for (int k = 0; k < DCTSIZE2; ++k)
        if (c.coef_bits[ci][k] != 0) return false;
    return true;
  }
  if (!jpeg_has_multiple_scans(&c)) return true;
  const unsigned all = c.num_components >= 32 ? ~0u : (1u << c.num_components) - 1;
  return (scanned & all) == all;
}

// Reads on to the end marker once every row is out, so that damage after
// the last row counts too. Data that end without an end marker are damage
// only where the picture was not complete: Huffman-coded data that ran out
// while bits were still needed warn of it themselves, but an arithmetic
// decoder reads zeros past the end by design, so that data cut short and a
// lost end marker look alike there while its rows are being decoded.
void Finish(Decoder& d) {
  jpeg_decompress_struct& c = d.cinfo;
  const bool ranOutInRows = d.err.ranOut;
  const bool whole = Complete(c, d.err.scanned);
  d.rowsDone = true;
  jpeg_finish_decompress(&c);
  if (d.err.ranOut && (!whole || (c.arith_code && ranOutInRows))) d.err.damaged = true;
}

Status RunDecode(Decoder& d, const uint8_t* data, size_t size, int denom, int channels, jpegmeta::Xform turn,
                 std::string& err) {
  if (setjmp(d.err.jump)) {
    // A failure after the last row (a marker out of place before the end)
    // leaves a whole picture of data that do not read to their end.
    if (!d.rowsDone) return Failure(d.err, err);
    d.err.damaged = true;
    return Status::Ok;
  }
  jpeg_create_decompress(&d.cinfo);
  d.progress.progress_monitor = OnProgress;
  d.cinfo.progress = &d.progress;
  Start(d, data, size);
  // The stored size counts too: a progressive file keeps every coefficient
  // of it, whatever the scale.
  size_t bytes;
  if (!imgops::SafeSize(d.cinfo.image_width, d.cinfo.image_height, 1, bytes)) {
    err = "too large";
    return Status::TooLarge;
  }
  const Plan p = PlanFor(d.cinfo, channels);
  d.cinfo.out_color_space = p.space;
  d.cinfo.scale_num = 1;
  d.cinfo.scale_denom = unsigned(denom);
  jpeg_calc_output_dimensions(&d.cinfo);
  const Status s = Pixels(d, p, turn, err);
  if (s == Status::Ok) Finish(d);
  return s;
}

// ---- encoding ----

struct Encoder {
  jpeg_compress_struct cinfo{};
  ErrorMgr err;
  jpeg_destination_mgr dest{};
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> row;  // gray rows widened to Y, Cb, Cr
  ~Encoder() { jpeg_destroy_compress(&cinfo); }
};

Encoder& Of(j_compress_ptr c) { return *static_cast<Encoder*>(c->client_data); }

// Grows the output to `size` bytes; out of memory ends the encode.
void Grow(j_compress_ptr c, size_t size) {
  Encoder& e = Of(c);
  const size_t used = e.bytes.size() - c->dest->free_in_buffer;
  bool failed = false;
  try {
    // A fresh block, on huge pages before its first write, then the bytes
    // so far.
    std::vector<uint8_t> next;
    next.reserve(size);
    bigalloc::PreferHugePages(next.data(), next.capacity());
    next.resize(size);
    if (used > 0) std::memcpy(next.data(), e.bytes.data(), used);
    e.bytes.swap(next);
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  if (failed) ERREXIT1(c, JERR_OUT_OF_MEMORY, 0);
  c->dest->next_output_byte = e.bytes.data() + used;
  c->dest->free_in_buffer = e.bytes.size() - used;
}

void DestInit(j_compress_ptr c) {
  Encoder& e = Of(c);
  // About a bit per sample at usual qualities; grows by doubling.
  const size_t guess = size_t(c->image_width) * c->image_height * 3 / 8 + 4096;
  c->dest->free_in_buffer = 0;
  e.bytes.clear();
  Grow(c, guess);
}

boolean DestEmpty(j_compress_ptr c) {
  c->dest->free_in_buffer = 0;  // libjpeg calls this only on a full buffer
  Grow(c, Of(c).bytes.size() * 2);
  return TRUE;
}

void DestTerm(j_compress_ptr c) { Of(c).bytes.resize(Of(c).bytes.size() - c->dest->free_in_buffer); }

void Settings(jpeg_compress_struct& c, const imgops::Buf& in, int quality) {
  c.image_width = JDIMENSION(in.w);
  c.image_height = JDIMENSION(in.h);
  c.input_components = 3;
  c.in_color_space = in.ch == 1 ? JCS_YCbCr : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, JCS_YCbCr);
  // stb_image_write's mapping: 0 means 90, and subsampling is decided before
  // the clamp.
  const int q = quality ? quality : 90;
  const int factor = q <= 90 ? 2 : 1;
  jpeg_set_quality(&c, std::clamp(q, 1, 100), TRUE);
  c.comp_info[0].h_samp_factor = factor;
  c.comp_info[0].v_samp_factor = factor;
  for (int i = 1; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  c.optimize_coding = FALSE;
  c.dct_method = JDCT_ISLOW;
}

void WriteRows(Encoder& e, const imgops::Buf& in) {
  jpeg_compress_struct& c = e.cinfo;
  const size_t stride = size_t(in.w) * in.ch;
  // libjpeg's row type is not const; it only reads the rows.
  uint8_t* px = const_cast<uint8_t*>(in.px.data());
  while (c.next_scanline < c.image_height) {
    uint8_t* src = px + c.next_scanline * stride;
    JSAMPROW rows[kRowBatch];
    if (in.ch == 1) {
      for (int x = 0; x < in.w; ++x) e.row[size_t(x) * 3] = src[x];
      rows[0] = e.row.data();
      jpeg_write_scanlines(&c, rows, 1);
      continue;
    }
    const int n = int(std::min<JDIMENSION>(kRowBatch, c.image_height - c.next_scanline));
    for (int i = 0; i < n; ++i) rows[i] = src + i * stride;
    jpeg_write_scanlines(&c, rows, JDIMENSION(n));
  }
}

Status RunEncode(Encoder& e, const imgops::Buf& in, int quality, std::string& err) {
  if (setjmp(e.err.jump)) return Failure(e.err, err);
  jpeg_create_compress(&e.cinfo);
  e.cinfo.client_data = &e;
  e.dest.init_destination = DestInit;
  e.dest.empty_output_buffer = DestEmpty;
  e.dest.term_destination = DestTerm;
  e.cinfo.dest = &e.dest;
  Settings(e.cinfo, in, quality);
  jpeg_start_compress(&e.cinfo, TRUE);
  WriteRows(e, in);
  jpeg_finish_compress(&e.cinfo);
  return Status::Ok;
}

}  // namespace

int ScaledSide(int side, int denom) { return denom > 1 ? int((int64_t(side) + denom - 1) / denom) : side; }

int ScaleFor(int srcW, int srcH, int dstW, int dstH) {
  for (int denom : {8, 4, 2})
    if (ScaledSide(srcW, denom) >= dstW && ScaledSide(srcH, denom) >= dstH) return denom;
  return 1;
}

Status ReadHeader(const uint8_t* data, size_t size, Header& out, std::string& err) {
  if (!data || size == 0) {
    err = "Empty input buffer";
    return Status::Failed;
  }
  Decoder d;
  InitErrors(d.err);
  d.cinfo.err = &d.err.pub;
  Status s = [&] {
    if (setjmp(d.err.jump)) return Failure(d.err, err);
    jpeg_create_decompress(&d.cinfo);
    Start(d, data, size);
    return Status::Ok;
  }();
  if (s != Status::Ok) return s;
  out.w = int(d.cinfo.image_width);
  out.h = int(d.cinfo.image_height);
  out.components = d.cinfo.num_components;
  out.ch = d.cinfo.jpeg_color_space == JCS_GRAYSCALE ? 1 : 3;
  return Status::Ok;
}

Status Decode(const uint8_t* data, size_t size, int scaleDenom, imgops::Buf& out, std::string& err,
              int channels, jpegmeta::Xform turn, bool* damaged) {
  if (!data || size == 0 || channels < 0 || channels > 4 ||
      (scaleDenom != 1 && scaleDenom != 2 && scaleDenom != 4 && scaleDenom != 8)) {
    err = !data || size == 0 ? "Empty input buffer" : "bad request";
    return Status::Failed;
  }
  Decoder d;
  InitErrors(d.err);
  d.cinfo.err = &d.err.pub;
  if (turn.deg != 0 && turn.deg != 90 && turn.deg != 180 && turn.deg != 270) {
    err = "bad request";
    return Status::Failed;
  }
  const Status s = RunDecode(d, data, size, scaleDenom, channels, turn, err);
  if (s == Status::Ok) out = std::move(d.buf);
  if (damaged) *damaged = s == Status::Ok && d.err.damaged;
  return s;
}

Status Encode(const imgops::Buf& in, int quality, std::vector<uint8_t>& out, std::string& err) {
  if (!imgops::Valid(in) || in.depth != 8 || (in.ch != 1 && in.ch != 3)) {
    err = "bad picture";
    return Status::Failed;
  }
  Encoder e;
  InitErrors(e.err);
  e.cinfo.err = &e.err.pub;
  try {
    if (in.ch == 1) e.row.assign(size_t(in.w) * 3, CENTERJSAMPLE);
  } catch (const std::bad_alloc&) {
    return NoMemory(err);
  }
  const Status s = RunEncode(e, in, quality, err);
  if (s == Status::Ok) out.swap(e.bytes);
  return s;
}

}  // namespace jpegcodec
