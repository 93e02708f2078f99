#include "driver/vorl_main.h"

int main(int argc, char** argv) { vorl_main(argc, argv); }
