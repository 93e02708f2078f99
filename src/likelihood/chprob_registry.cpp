// One table of the history-probability routines by data type: the routine
// of each data type whose likelihood this version computes.
#include "likelihood/chprob.h"
#include "likelihood/chprob_routines.h"

ChprobFn chprob_routine(int dattyp) {
  switch (dattyp) {
    case 1:
      return chprob001;
    default:
      return nullptr;
  }
}
