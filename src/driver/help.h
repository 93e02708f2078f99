#pragma once
// The help text of the command line, on the screen copy: the file names and
// the options (in colour unless NOCOLOR).
namespace status_module {
void help();
}  // namespace status_module
