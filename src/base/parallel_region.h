#pragma once
// One parallel region whose floating-point flags come back to the calling
// thread as if it had done all the work itself.
#include <omp.h>

#include <cfenv>

namespace base {

// Runs `work` on every thread of one parallel region (its loops share out
// their iterations with `omp for`). Floating-point flags are per thread:
// each worker starts clean and hands what it raised to the calling thread,
// which raises them again together with those it had before.
template <class Work>
void on_every_thread(Work&& work) {
  const int raised_before = std::fetestexcept(FE_ALL_EXCEPT);
  int raised_in_region = 0;
#pragma omp parallel reduction(| : raised_in_region)
  {
    std::feclearexcept(FE_ALL_EXCEPT);
    work();
    raised_in_region |= std::fetestexcept(FE_ALL_EXCEPT);
  }
  std::feraiseexcept(raised_before | raised_in_region);
}

}  // namespace base
