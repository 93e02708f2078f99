#include "estimate/estmat.h"

#include "driver/status_module.h"

namespace sm = status_module;

void estmat() {
  // Before any PROC CHMATRIX there is no data type.
  if (sm::dattyp < 1 || sm::dattyp > 185) sm::error("An invalid value of DATTYP was set in proc chmatrix.");
  do {
    sm::indent = 1;
    sm::getcmd();
  } while (!(sm::lstwrd >= 1 && sm::words(1).text == "PROC"));
}
