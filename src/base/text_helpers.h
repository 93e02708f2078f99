#pragma once
// status_module: small helpers on texts.
#include <string>
#include <string_view>

#include "base/farray.h"
#include "base/records.h"

namespace status_module {

// ---- text helpers ------------------------------------------------------------
void cvtcas(std::string& text);   // a-z to A-Z in place
void cvtlcas(std::string& text);  // A-Z to a-z in place
// Position (from 1) of the first element equal to text, trailing blanks not
// counting and case significant; 0 when there is none.
int findloc_ch(const FArray<Charray, 1>& array, std::string_view text);
// Replaces every character of text found in old_set by the character at the
// same position of new_set, again and again until none is left.
std::string translate(std::string_view text, std::string_view old_set, std::string_view new_set);


// Text with trailing blanks removed.
std::string_view trim_right(std::string_view s);
// Text with leading blanks removed.
std::string_view trim_left(std::string_view s);
// Text with its leading blanks moved to the end: the same length, left-justified.
std::string adjustl(std::string_view s);

// A count (a frequency or a tally, held as a real) truncated to a whole
// number, in the digits an I0 edit descriptor writes for it, whatever its
// size: frequencies are single-precision numbers of any size, and most do not
// fit an integer type. Not a number gives "NaN", an infinity "Infinity" or
// "-Infinity".
std::string whole_count_text(double count);

}  // namespace status_module
