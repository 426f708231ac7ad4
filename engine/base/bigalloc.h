// Memory for pictures: no zero fill on resize, and large blocks on huge pages.
#pragma once
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace bigalloc {

// Blocks of at least this many bytes come straight from the kernel.
constexpr size_t kLargeBytes = size_t{4} << 20;

// bytes of fresh memory, never zeroed by us; throws std::bad_alloc. A large
// block is mapped apart and, where the kernel offers transparent huge pages,
// asks for them: a fresh picture then costs one page fault per 2 MiB instead
// of one per 4 KiB, and those faults were most of the time a decode or a
// turn of a large photo took. Its pages are faulted in at once, on the row
// pool's free threads.
void* Allocate(size_t bytes);
// Tests: the next n blocks of at least kLargeBytes fail as exhausted memory
// would, whatever the heap has.
void FailLargeForTest(int n);
// Gives back what Allocate(bytes) returned, with the same bytes.
void Release(void* p, size_t bytes) noexcept;

// Asks for huge pages under the whole 2 MiB stretches of a large block that
// someone else allocated (a byte vector about to be filled), before it is
// first written; a no-op for small blocks and where the kernel says no.
void PreferHugePages(void* p, size_t bytes) noexcept;

// A standard allocator whose value-less construct() default-initialises, so
// that vector::resize(n) of plain bytes leaves them as they are instead of
// writing zeroes that the decoder or operation overwrites anyway. Whoever
// needs zeroes writes them (assign(n, 0)).
template <typename T>
struct DefaultInitAllocator {
  using value_type = T;

  DefaultInitAllocator() = default;
  template <typename U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(Allocate(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { Release(p, n * sizeof(T)); }

  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <typename U>
  bool operator==(const DefaultInitAllocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const DefaultInitAllocator<U>&) const noexcept {
    return false;
  }
};

}  // namespace bigalloc
