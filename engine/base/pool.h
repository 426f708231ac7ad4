// Work split across the machine's cores: rows of one picture, or files of a
// batch. Threads come from one budget for the whole process, so nested users
// (batch files that each resize) never run more threads than cores.
#pragma once
#include <cstddef>
#include <functional>

namespace imgpool {

// Threads a job may use: the machine's cores, at most 8; PV_THREADS (1..8) in
// the environment sets the count instead (1 gives the single-thread road).
int Workers();
// Sets the count (1..8) for tests; 0 returns to the one above.
void SetWorkers(int n);
// Sets the least work (bytes) worth a band of ForRows, for tests that split
// tiny pictures; 0 returns to the default.
void SetBandBytes(size_t bytes);

// Up to `want` threads beside the caller's own, taken from the budget of
// Workers() - 1 and given back when the lease ends; count() may be 0.
class Lease {
 public:
  explicit Lease(int want);
  ~Lease();
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  int count() const { return n_; }

 private:
  int n_ = 0;
};

// Runs fn(y0, y1) over the rows [0, rows) in contiguous bands, on the calling
// thread and leased ones; inline when the job (bytes, all rows together) is
// small or no thread is free. fn must give the same result for every split
// and write only its own rows. An exception thrown in any band (such as
// std::bad_alloc) is rethrown here once every band has ended.
void ForRows(int rows, size_t bytes, const std::function<void(int y0, int y1)>& fn);

}  // namespace imgpool
