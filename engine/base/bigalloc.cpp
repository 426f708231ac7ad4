#include "base/bigalloc.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>

#include "base/pool.h"

// AddressSanitizer watches only its own heap; under it every block comes
// from there, so overruns of large pictures are still caught.
#if defined(__SANITIZE_ADDRESS__)
#define PV_PLAIN_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define PV_PLAIN_HEAP 1
#endif
#endif

namespace bigalloc {

namespace {

std::atomic<int> failing{0};

// A large block a test asked to fail: taken from the count, once each.
bool FailingNow(size_t bytes) {
  if (bytes < kLargeBytes) return false;
  int n = failing.load();
  while (n > 0 && !failing.compare_exchange_weak(n, n - 1)) {
  }
  return n > 0;
}

}  // namespace

void FailLargeForTest(int n) { failing = n; }

#ifdef PV_PLAIN_HEAP

void* Allocate(size_t bytes) {
  if (FailingNow(bytes)) throw std::bad_alloc();
  return ::operator new(bytes);
}
void PreferHugePages(void*, size_t) noexcept {}
void Release(void* p, size_t) noexcept { ::operator delete(p); }

#else

namespace {

constexpr size_t kHuge = size_t{2} << 20;

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

// A mapping of bytes rounded up to whole huge pages, starting on a huge page
// boundary: mapped with one spare huge page, the unaligned ends cut off.
void* MapLarge(size_t bytes) {
  const size_t size = RoundUp(bytes, kHuge);
  if (size < bytes || size + kHuge < size) return nullptr;
  void* raw = mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = RoundUp(start, kHuge);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + size + kHuge;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  void* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  madvise(p, size, MADV_HUGEPAGE);  // a hint: refused, the block stays usable
#endif
#ifdef MADV_POPULATE_WRITE
  // Every byte will be written: the pages are faulted in now, on all free
  // cores at once, instead of one by one in the thread that writes first.
  // A kernel without the request leaves them to be faulted in as used.
  char* at = static_cast<char*>(p);
  imgpool::ForRows(static_cast<int>(size / kHuge), size, [at](int a, int b) {
    madvise(at + size_t(a) * kHuge, size_t(b - a) * kHuge, MADV_POPULATE_WRITE);
  });
#endif
  return p;
}

}  // namespace

void* Allocate(size_t bytes) {
  if (FailingNow(bytes)) throw std::bad_alloc();
  if (bytes < kLargeBytes) return ::operator new(bytes);
  if (void* p = MapLarge(bytes)) return p;
  throw std::bad_alloc();
}

void PreferHugePages(void* p, size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  if (!p || bytes < kLargeBytes) return;
  const uintptr_t start = RoundUp(reinterpret_cast<uintptr_t>(p), kHuge);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) / kHuge * kHuge;
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

void Release(void* p, size_t bytes) noexcept {
  if (!p) return;
  if (bytes < kLargeBytes) {
    ::operator delete(p);
    return;
  }
  munmap(p, RoundUp(bytes, kHuge));
}

#endif

}  // namespace bigalloc
