#pragma once
// status_module: the statement reader: statements into words, their echo,
// and the values of words.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/farray.h"
#include "base/records.h"

namespace status_module {

// ---- statement reader state (the reader itself lives in reader.cpp) -------
inline constexpr int maxchr = 72000;
inline std::string string;  // the statement buffer, positions 1..maxchr
inline int nxtchr = 1;
inline int lstchr = 0;
inline int lcmdst = 1;
inline int lcmded = 0;
inline int eof = 0;
inline int indent = 1;
inline int max_word_used = 0;
inline FArray<Charray, 1> words;   // the current statement's words, upper case
inline FArray<Charray, 1> wordss;  // the same words as typed
inline int lstwrd = 0;

// ---- statement reader ------------------------------------------------------
void fillsg();
void getcmd();
// Position in `string` of the first character of word k of the current
// statement; 0 when the statement has no word k.
int word_position(int k);
void prtcmd();
void title();
std::int32_t ivalue(std::string_view w);
double value(std::string_view w);
// True when the word reads as a decimal number (no message, no stop).
bool reads_as_number(std::string_view w);
// At most how many characters of the input are still to be read as
// statements (the unread rest of the file and of the statement buffer), or
// -1 when the input is not a file whose size is known (a pipe, say): what a
// declared count of lines or values still to come can be checked against.
std::int64_t input_characters_left();

}  // namespace status_module
