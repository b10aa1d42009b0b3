// SPDX-License-Identifier: MIT
// The kernels for the baseline instruction set, and the choice between the builds.

#include "kernels/kernels_body.h"

namespace zabrel {

#if defined(ZABREL_AVX2_KERNELS)
// Hands out kernel tables that are static constants, so callers may keep the pointers; the AVX2
// table is reached only through avx2_kernels, which asks the processor first.
const kernel_table& avx2_kernel_table();  // kernels_avx2.cpp
#endif

const kernel_table& baseline_kernels() {
  static constexpr kernel_table table = make_kernel_table("baseline");
  return table;
}

const kernel_table* avx2_kernels() {
#if defined(ZABREL_AVX2_KERNELS)
  // Having the AVX2 build compiled in is not enough: the processor running it may lack the
  // instructions.
  if (__builtin_cpu_supports("avx2")) return &avx2_kernel_table();
#endif
  return nullptr;
}

int32_t available_kernel_tables(const kernel_table* (&tables)[max_kernel_tables]) {
  int32_t count = 0;
  tables[count++] = &baseline_kernels();
  // At most two entries are filled, within the array's four.
  if (const kernel_table* avx2 = avx2_kernels(); avx2 != nullptr) tables[count++] = avx2;
  return count;
}

const kernel_table& select_kernels(bool simd_enabled) {
  const kernel_table* avx2 = simd_enabled ? avx2_kernels() : nullptr;
  return avx2 != nullptr ? *avx2 : baseline_kernels();
}

}  // namespace zabrel
