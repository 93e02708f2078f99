#pragma once
// The console job: start-up, the procedure loop and the closing summary.
// Never returns: every path ends in a stop, which throws runtime::JobStopped
// for the caller (the program's main) to report.
[[noreturn]] void vorl_main(int argc, char** argv);
