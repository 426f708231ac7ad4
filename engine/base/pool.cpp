/*
 * Splits row work across threads drawn from one process-wide budget. Workers gives the thread
 * count: SetWorkers' value when set, else PV_THREADS or the core count, capped at 8. Lease
 * reserves extra threads in the shared g_leased counter and returns them when it is destroyed.
 * ForRows chooses a band count from the work size and the lease, runs band 0 on the caller and the
 * rest on new threads, and reports their exceptions only after every band has joined.
 */
#include "base/pool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>

namespace imgpool {
namespace {

constexpr int kMaxWorkers = 8;
// Below this much work per band, starting a thread costs more than it saves.
constexpr size_t kMinBandBytes = 256 * 1024;

std::atomic<int> g_set{0};     // SetWorkers' count, 0 when not set
std::atomic<size_t> g_bandBytes{kMinBandBytes};
std::atomic<int> g_leased{0};  // threads out on leases

int MachineWorkers() {
  // The variable must be a whole decimal from 1 to 8: "4x", "0" or "12" falls back to the core
  // count.
  if (const char* v = std::getenv("PV_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && n >= 1 && n <= kMaxWorkers) return static_cast<int>(n);
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, kMaxWorkers));
}

}  // namespace

int Workers() {
  const int set = g_set.load();
  if (set > 0) return set;
  // Computed once per process, so a later change to PV_THREADS is not seen.
  static const int machine = MachineWorkers();
  return machine;
}

void SetWorkers(int n) { g_set.store(std::clamp(n, 0, kMaxWorkers)); }

void SetBandBytes(size_t bytes) { g_bandBytes.store(bytes > 0 ? bytes : kMinBandBytes); }

Lease::Lease(int want) {
  int taken = g_leased.load();
  for (;;) {
    // The caller's own thread is not leased, hence the - 1: with 8 workers, 5 taken and 4 wanted,
    // n is 2; a failed exchange reloads taken and retries.
    const int n = std::min(want, Workers() - 1 - taken);
    if (n <= 0) return;
    if (g_leased.compare_exchange_weak(taken, taken + n)) {
      n_ = n;
      return;
    }
  }
}

Lease::~Lease() { g_leased.fetch_sub(n_); }

void ForRows(int rows, size_t bytes, const std::function<void(int y0, int y1)>& fn) {
  if (rows <= 0) return;
  // With 1 MiB of work and 256 KiB bands, byWork is 4; for a 3-row job want becomes 3, so 2
  // threads are leased.
  const size_t byWork = std::max<size_t>(bytes / g_bandBytes.load(), 1);
  const int want = static_cast<int>(std::min<size_t>({byWork, static_cast<size_t>(rows),
                                                      static_cast<size_t>(Workers())}));
  Lease lease(want - 1);
  const int bands = 1 + lease.count();
  if (bands == 1) {
    fn(0, rows);
    return;
  }
  std::vector<std::exception_ptr> failed(bands);
  auto band = [&](int i) {
    try {
      // Bounds are computed in 64 bits so rows * i cannot overflow; with 10 rows and 3 bands, the
      // bands cover 0-3, 3-6 and 6-10.
      fn(static_cast<int>(int64_t{rows} * i / bands), static_cast<int>(int64_t{rows} * (i + 1) / bands));
    } catch (...) {
      failed[i] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(bands - 1);
  for (int i = 1; i < bands; ++i) {
    try {
      threads.emplace_back(band, i);
    } catch (...) {
      band(i);  // no thread to be had: the caller does that band too
    }
  }
  band(0);
  for (std::thread& t : threads) t.join();
  // Only the first failure, in band order, is rethrown; any others are dropped.
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);
}

}  // namespace imgpool
