#pragma once
// The console job: start-up, the procedure loop and the closing summary.
// Never returns: every path ends in a stop.
[[noreturn]] void vorl_main(int argc, char** argv);
