#include "driver/vorl_main.h"

int main(int argc, char** argv) { return vorl_main(argc, argv); }
