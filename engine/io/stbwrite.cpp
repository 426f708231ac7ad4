#include "io/stbwrite.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <unordered_set>

// stb_image_write defines these but declares them only in its implementation.
extern "C" unsigned char* stbi_zlib_compress(unsigned char* data, int data_len, int* out_len, int quality);
extern "C" unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int stride_bytes, int x, int y,
                                                int n, int* out_len);

namespace {

// What stb holds on this thread during a call: freed when the call is
// stopped part way.
thread_local std::unordered_set<void*> held;
std::atomic<int> failAt{0};

bool FailNowForTest() {
  int n = failAt.load();
  while (n > 0 && !failAt.compare_exchange_weak(n, n - 1)) {
  }
  return n == 1;
}

// Runs one stb call; a refused allocation unwinds to here.
template <typename Call>
unsigned char* Guarded(Call call, bool& outOfMemory) {
  held.clear();
  outOfMemory = false;
  try {
    unsigned char* r = call();
    held.clear();  // all else stb freed itself; r is the caller's now
    return r;
  } catch (const std::bad_alloc&) {
    for (void* p : held) std::free(p);
    held.clear();
    outOfMemory = true;
    return nullptr;
  }
}

bool Take(unsigned char* r, int len, std::vector<uint8_t>& out) {
  if (r && len > 0) out.assign(r, r + len);
  std::free(r);
  return r && len > 0;
}

}  // namespace

// A failed allocation throws: stb's own code would go on with it. The throw
// crosses only stb's functions, compiled as C++ in stb_impl.cpp.
extern "C" void* PvStbWriteMalloc(size_t n) {
  void* p = FailNowForTest() ? nullptr : std::malloc(n);
  if (!p) throw std::bad_alloc();
  held.insert(p);
  return p;
}

extern "C" void* PvStbWriteRealloc(void* old, size_t n) {
  void* p = FailNowForTest() ? nullptr : std::realloc(old, n);
  if (!p) throw std::bad_alloc();  // old is still held, and freed by Guarded
  if (old) held.erase(old);
  held.insert(p);
  return p;
}

extern "C" void PvStbWriteFree(void* p) {
  if (p) held.erase(p);
  std::free(p);
}

namespace imgio {

bool StbDeflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out, bool& outOfMemory) {
  outOfMemory = false;
  if (!data || size == 0 || size > 2147483647u) return false;
  int len = 0;
  unsigned char* z = Guarded(
      [&] { return stbi_zlib_compress(const_cast<unsigned char*>(data), static_cast<int>(size), &len, 8); },
      outOfMemory);
  return Take(z, len, out);
}

bool StbPng(const uint8_t* px, int w, int h, int ch, std::vector<uint8_t>& out, bool& outOfMemory) {
  int len = 0;
  unsigned char* png = Guarded([&] { return stbi_write_png_to_mem(px, w * ch, w, h, ch, &len); }, outOfMemory);
  return Take(png, len, out);
}

void FailStbWriteAllocationForTest(int n) { failAt.store(n); }

}  // namespace imgio
