#pragma once
// Words and text of the current statement, for the statement readers of
// PROC ESTIMATE.
#include <string>
#include <string_view>

#include "base/reader.h"

namespace estmat_words {

// Word k of the current statement in upper case, or as typed; empty when the
// statement has fewer than k words.
std::string upper(const base::Reader& reader, int k);
std::string typed(const base::Reader& reader, int k);

// Word k as typed. When the statement ends before it, the run stops with
// "The <what> is missing at the end of this statement.": a value that is
// not there must not be read as 0 or as a blank.
std::string required(const base::Reader& reader, int k, std::string_view what);

// A file name given as word k (which must be there, as for required): the
// text as typed from the start of that word up to the next blank, comma,
// ";" or comment. Folder separators, drive colons and the other
// one-character words of the input language thus stay part of the name, and
// its case is kept. `last` receives the number of the last word the name
// covers, so that the caller reads on after it.
std::string file_name(const base::Reader& reader, int k, std::string_view what, int& last);

// The statement as typed, from its first character up to the one before its
// ";", blanks included.
std::string raw_text(const base::Reader& reader);

}  // namespace estmat_words
