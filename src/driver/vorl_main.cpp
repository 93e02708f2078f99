#include "driver/vorl_main.h"

#include <cstdlib>

int vorl_main(int, char**) { std::exit(0); }
