// One table of the history-probability routines by data type.
#include "likelihood/chprob.h"

ChprobFn chprob_routine(int /*dattyp*/) { return nullptr; }
