// SPDX-License-Identifier: MIT
#include "encoder/thread_budget.h"

#include <algorithm>
#include <atomic>

#include "encoder/processors.h"

namespace zabrel {

namespace {

// Shares out a capped number of workers through one atomic counter without a lock; callers must
// give back exactly what take granted.
std::atomic<int>& held_workers() {
  static std::atomic<int> held{0};
  return held;
}

}  // namespace

int thread_budget::limit() {
  static const int workers = std::max(2 * processors_available() - 1, 1);
  return workers;
}

int thread_budget::take(int wanted) {
  // Also keeps the clamp below valid, whose upper bound must not be under 0.
  if (wanted <= 0) return 0;
  const int cap = limit();
  std::atomic<int>& held = held_workers();
  int now = held.load();
  int granted = 0;
  do {
    // With a cap of 15 and 12 held, a request for 8 gets 3. A failed exchange reloads now, so the
    // grant is recomputed.
    granted = std::clamp(cap - now, 0, wanted);
  } while (granted > 0 && !held.compare_exchange_weak(now, now + granted));
  return granted;
}

void thread_budget::give_back(int count) noexcept {
  if (count > 0) held_workers().fetch_sub(count);
}

int thread_budget::held() noexcept { return held_workers().load(); }

}  // namespace zabrel
