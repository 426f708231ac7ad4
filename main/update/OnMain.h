// Running a short piece of work on the main thread from the update's worker
// and waiting for its value.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace PVUpdate {

bool onMainThread();

namespace detail {
// Queues work to the main thread; waits in 0.05-s steps until it has run
// (true) or, before it began, the application started quitting (false:
// it will never run).
bool runOnMain(std::function<void()> work);
}  // namespace detail

// fn's value, computed on the main thread: directly when called there,
// otherwise by a queued call this thread waits for. Once the application is
// quitting nothing runs and the result is R's default (a wait on an event
// loop that has ended would never return).
template <typename F>
auto onMain(F fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (onMainThread()) return fn();
  if constexpr (std::is_void_v<R>) {
    detail::runOnMain(std::move(fn));
  } else {
    auto out = std::make_shared<std::optional<R>>();
    // The result box is shared: if the wait gives up, the queued call never
    // runs, and the box outlives this frame either way.
    if (detail::runOnMain([out, fn = std::move(fn)]() mutable { out->emplace(fn()); }) && out->has_value())
      return std::move(**out);
    return R{};
  }
}

}  // namespace PVUpdate
