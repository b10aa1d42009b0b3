// SPDX-License-Identifier: MIT
#pragma once
// The worker threads of all encoders in the process, together: at most twice the processors
// the process may use, less one for a calling thread. Each encoder's pool takes its workers from
// this budget when its first frame arrives and gives them back when it ends, so that many
// encoders in one process (64 encoders of threads = 0, say) do not each start a pool of their
// own; a pool that finds the budget spent codes with fewer workers, down to none (its calling
// thread alone), and writes the same bytes.
//
// This is the library's one piece of mutable process-wide state: threads are a resource of the
// process, and encoders that know nothing of each other share them. It is one atomic counter.

namespace zabrel {

class thread_budget {
 public:
  // The workers the process may hold at once: 2 * processors_available() - 1 (at least 1),
  // fixed at its first use.
  static int limit();
  // Takes up to wanted workers; returns how many were granted (0 when the budget is spent).
  static int take(int wanted);
  // Gives back workers taken earlier.
  static void give_back(int count) noexcept;
  // Workers held now, by all encoders.
  static int held() noexcept;
};

}  // namespace zabrel
