// SPDX-License-Identifier: MIT
// The kernels built with AVX2 and without FMA (CMake adds -mavx2 -mno-fma to this file only).
// Called only after the processor has been checked for AVX2.

#if defined(ZABREL_AVX2_KERNELS)

#if !defined(__AVX2__) || defined(__FMA__)
#error "kernels_avx2.cpp must be built with -mavx2 -mno-fma"
#endif

#include "kernels/kernels_body.h"

namespace zabrel {

const kernel_table& avx2_kernel_table() {
  static constexpr kernel_table table = make_kernel_table("avx2");
  return table;
}

}  // namespace zabrel

#endif
