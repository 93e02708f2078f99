#include "input/xmatrx.h"

#include "driver/status_module.h"

namespace sm = status_module;

int xmatrx() {
  sm::dattyp = 0;
  // Read the data section up to the next PROC statement; the data type and
  // the records are not taken from it yet, so no record is filled.
  do {
    sm::indent = -2;
    sm::getcmd();
  } while (!(sm::lstwrd >= 1 && sm::words(1).text == "PROC"));
  sm::nhist = 0;
  return 1;
}
