#include "ops/buf.h"

#include <utility>

#include "base/pool.h"
#include "pvi18n.h"

namespace imgops {

bool Valid(const Buf& b) {
  if (b.w < 1 || b.h < 1 || b.ch < 1 || b.ch > 4) return false;
  if (b.depth != 8 && b.depth != 16) return false;
  // Compared by division so that no product can overflow.
  const uint64_t perPixel = static_cast<uint64_t>(b.ch) * (b.depth / 8);
  const uint64_t bytes = b.px.size();
  if (bytes % perPixel != 0) return false;
  return bytes / perPixel == static_cast<uint64_t>(b.w) * static_cast<uint64_t>(b.h);
}

namespace {

bool Allocate(Buf& out, int64_t w, int64_t h, int ch, int depth, bool zero, std::string& err) {
  if (depth != 8 && depth != 16) {
    err = TRA("다룰 수 있는 깊이는 8비트와 16비트입니다");
    return false;
  }
  size_t bytes = 0;
  if (!SafeSize(w, h, ch, depth / 8, bytes)) {
    err = TRA("그림이 너무 큽니다(치수 계산이 넘칩니다)");
    return false;
  }
  // The samples first: when memory runs out, out keeps its old header too.
  return GuardAlloc(err, [&] {
    if (zero) {
      out.px.assign(bytes, 0);
    } else {
      // A fresh array rather than resize: old samples need not be kept.
      Pixels fresh;
      fresh.resize(bytes);
      out.px.swap(fresh);
    }
    out.w = static_cast<int>(w);
    out.h = static_cast<int>(h);
    out.ch = ch;
    out.depth = depth;
    return true;
  });
}

}  // namespace

bool Alloc(Buf& out, int64_t w, int64_t h, int ch, int depth, std::string& err) {
  return Allocate(out, w, h, ch, depth, true, err);
}

bool AllocUnset(Buf& out, int64_t w, int64_t h, int ch, int depth, std::string& err) {
  return Allocate(out, w, h, ch, depth, false, err);
}

void OutOfMemory(std::string& err) { err = TRA("메모리가 모자라 이 그림을 열지 못했습니다"); }

bool IsOutOfMemory(const std::string& err) { return err == TRA("메모리가 모자라 이 그림을 열지 못했습니다"); }

bool Demote8(const Buf& in, Buf& out, std::string& err) {
  if (!Valid(in)) {
    err = TRA("들어온 그림이 온전하지 않습니다");
    return false;
  }
  if (in.depth == 8) {
    if (&in == &out) return true;
    // Copied aside, so that a failed copy leaves out whole.
    return GuardAlloc(err, [&] {
      Buf copy = in;
      out = std::move(copy);
      return true;
    });
  }
  Buf res;
  if (!AllocUnset(res, in.w, in.h, in.ch, 8, err)) return false;
  const uint8_t* s = in.px.data() + 1;  // high byte of each little-endian pair
  uint8_t* d = res.px.data();
  const size_t row = static_cast<size_t>(in.w) * in.ch;
  imgpool::ForRows(in.h, in.px.size(), [&](int y0, int y1) {
    for (size_t i = y0 * row, n = y1 * row; i < n; ++i) d[i] = s[2 * i];
  });
  out = std::move(res);
  return true;
}

const Buf& Need8(const Buf& in, Buf& scratch) {
  if (in.depth == 8) return in;
  std::string err;
  if (!Demote8(in, scratch, err)) scratch = Buf();
  return scratch;
}

}  // namespace imgops
