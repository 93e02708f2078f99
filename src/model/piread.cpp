// PIM statements: the parameter index matrices of a model.
#include <cstdint>
#include <limits>
#include <string>

#include "base/dimensions.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/reader.h"
#include "base/text_helpers.h"
#include "model/data_module.h"
#include "model/model.h"
#include "model/pim_shapes.h"

namespace sm = status_module;
namespace dm = data_module;

namespace {

// Reading past the last word gives an empty string, so the parser may look ahead without checking
// the count first.
std::string upper_word(const base::Reader& reader, int k) {
  return k <= reader.word_count ? reader.words(k).text : std::string();
}
std::string typed_word(const base::Reader& reader, int k) {
  return k <= reader.word_count ? reader.typed_words(k).text : std::string();
}

// Cuts or pads to exactly 50 characters, so a description always has the same width whatever was
// typed.
std::string fit50(std::string s) {
  s.resize(50, ' ');
  return s;
}

// Position (from 1) of a code among the data type's codes, 0 when absent.
int code_position(const input::DataSet& data, char c) {
  // A blank never counts as a code, even if the list of codes holds one; the 0 is then refused as
  // an index below 1.
  if (c == ' ') return 0;
  auto p = data.strata.find(c);
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

// Position (from 1) of the first occurrence of what, 0 when absent.
int position(const std::string& text, const char* what) {
  auto p = text.find(what);
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

// The number after a keyword: digits and blanks up to anything else.
int number_after(const std::string& text, int keyword_pos, int keyword_len) {
  // In " Session 2" the keyword is at position 2 with length 7, so the scan starts at index 2 - 1
  // + 7 = 8, just behind it. The blanks are passed on to ivalue with the digits.
  std::string digits;
  for (std::size_t k = static_cast<std::size_t>(keyword_pos - 1 + keyword_len); k < text.size(); ++k) {
    const char c = text[k];
    if (!(c == ' ' || (c >= '0' && c <= '9'))) break;
    digits += c;
  }
  return sm::ivalue(digits);
}

// Written ahead of the stop, so that the listing shows which name and description could not be
// resolved.
void debugging_line(base::Listing& listing, const std::string& parname, const std::string& descr) {
  listing.sysout.write("  PARNAME = '" + parname + "' PARDESCPTN = '" + std::string(sm::trim_right(descr)) + "'\n");
}

// The shape names are compared at seven characters, trailing blank included. With 4 columns, row 6
// of a STRIANG starts at (6 - 1) % 4 + 1 = 2, the second row of the second triangle. The column
// count must not be 0 for that shape.
int first_column(const std::string& shape, int r, int ncols) {
  if (shape == "TRIANG ") return r;
  if (shape == "STRIANG") return (r - 1) % ncols + 1;
  return 1;
}

}  // namespace

// Works in four steps: the words of the statement are collected in local variables, the
// description is turned into the two strata indices, the sizes are checked, and only then is the
// PIM filled in. Nothing is stored in the model before the last check has passed. The rows may
// follow as input lines of their own, so the reader is left behind the last of them.
void estmat_piread(base::Job& job, const input::DataSet& data, model::Model& model) {
  base::Listing& listing = job.listing;
  base::Reader& reader = job.reader;
  int group = 0;
  std::string parname, shape;
  std::string descr = fit50("");
  // Zero stands for not given; with both constant and time at 0 the rows are read from the input.
  int nrows = 0, ncols = 0, constant = 0, time = 0;

  int k = 1;
  while (k <= reader.word_count) {
    const std::string w = upper_word(reader, k);
    if (w == "GROUP") {
      int g = k + 1;
      // The equals sign may be left out here, whereas ROWS, COLS, CONSTANT and TIME below take the
      // second word after the keyword and so need it as a word of its own.
      if (typed_word(reader, g) == "=") ++g;
      group = sm::ivalue(typed_word(reader, g));
      // A negative group has no place among the groups: it counts as missing.
      if (group < 1) sm::error("Group # for this input matrix was not specified.");
      if (group > data.ngrps) sm::error("Group # for this input matrix > number  of groups specified.");
      k = g + 1;
      parname = typed_word(reader, k);
      // A bracketed name that arrives as two words is put together again, with a comma between
      // them.
      if (parname.find('[') != std::string::npos && parname.find(']') == std::string::npos && k < reader.word_count) {
        ++k;
        parname += "," + typed_word(reader, k);
      }
      ++k;
      std::string d;
      // Everything up to ROWS or COLS belongs to the description, so a shape, CONSTANT or TIME is
      // recognized only after one of these. Each word is joined behind a blank, which leaves one
      // at the very start too.
      while (k <= reader.word_count && upper_word(reader, k) != "ROWS" && upper_word(reader, k) != "COLS") {
        d = std::string(sm::trim_right(d)) + " " + typed_word(reader, k);
        if (d.size() > 50) d.resize(50);
        ++k;
      }
      // The joining put blanks on both sides of a ":" word; they go.
      auto colon = d.find(':');
      if (colon != std::string::npos) {
        std::string joined = d.substr(0, colon > 0 ? colon - 1 : 0) + ":";
        // substr throws when it starts beyond the end, hence the test. " Stratum A : Session 2"
        // becomes " Stratum A:Session 2", with the code directly before the colon.
        if (colon + 2 <= d.size()) joined += d.substr(colon + 2);
        d = joined;
      }
      descr = fit50(d);
      continue;
    }
    if (w == "ROWS" || w == "COLS" || w == "CONSTANT" || w == "TIME") {
      const int v = sm::ivalue(typed_word(reader, k + 2));
      if (w == "ROWS") nrows = v;
      if (w == "COLS") ncols = v;
      if (w == "CONSTANT") constant = v;
      if (w == "TIME") time = v;
      k += 3;
      continue;
    }
    if (w == "SQUARE" || w == "TRIANG" || w == "STRIANG") {
      shape = w;
      // Padded to seven characters because first_column and print_pim2 compare with "TRIANG ",
      // blank included.
      shape.resize(7, ' ');
      ++k;
      continue;
    }
    listing.warn("The following option \"" + w + "\" was not recognized on a PIM statement.");
    ++k;
  }

  if (shape.empty()) sm::error("Shape incorrectly specified for this input matrix.");
  // The lookup key is the name cut or padded to 10 characters; the full name is kept for messages
  // and the listing.
  std::string key = parname.substr(0, std::min<std::size_t>(parname.size(), 10));
  key.resize(10, ' ');
  const int iparameter = input::findpar(data, key);
  if (iparameter == 0) sm::error("The parameter name '" + parname + "' is not correct and thus known.");

  int istrta = 1, jstrta = 1;
  // A blank description leaves both indices at 1, the element of a parameter that has no strata or
  // sessions.
  if (!sm::trim_right(descr).empty()) {
    auto present = [&](const char* what) {
      int p = position(descr, what);
      // The description starts with a blank, so its first word stands at position 2. A match at
      // position 1 counts as absent, which also keeps the index p - 2 used below from going
      // negative.
      return p >= 2 ? p : 0;
    };
    // The order of the cases matters: a description with a colon may also hold "Session", which
    // then gives the second index while the code before the colon gives the first.
    const int colon = present(":"), session = present("Session"), primary = present("Primary");
    if (colon != 0) {
      istrta = code_position(data, descr[static_cast<std::size_t>(colon - 2)]);
      if (session != 0) jstrta = number_after(descr, session, 7);
    } else if (session != 0) {
      jstrta = number_after(descr, session, 7);
      if (primary != 0) istrta = number_after(descr, primary, 7);
    } else if (primary != 0) {
      istrta = number_after(descr, primary, 7);
    } else if (int to = present("to"); to != 0) {
      // Positions count from 1 and string indices from 0. In " Stratum A to B" the "to" is at
      // position 12, so A is at index 9 = 12 - 3 and B at index 14 = 12 + 2.
      istrta = to >= 3 ? code_position(data, descr[static_cast<std::size_t>(to - 3)]) : 0;
      jstrta = static_cast<std::size_t>(to + 2) < descr.size() ? code_position(data, descr[static_cast<std::size_t>(to + 2)]) : 0;
    } else if (int bar = present("|"); bar != 0) {
      istrta = code_position(data, descr[static_cast<std::size_t>(bar - 2)]);
      jstrta = static_cast<std::size_t>(bar) < descr.size() ? code_position(data, descr[static_cast<std::size_t>(bar)]) : 0;
    } else {
      debugging_line(listing, parname, descr);
      sm::error("This PIM statement was not correctly decoded.");
    }
  }
  // Also catches codes that were not found, which arrive here as 0.
  if (istrta < 1 || istrta > model.pim_second_last) {
    debugging_line(listing, parname, descr);
    sm::error("Invalid value for the second dimension of PIM2, ISTRTA = " + sm::adjustfmt(istrta));
  }
  if (jstrta < 1 || jstrta > model.pim_third_last)
    sm::error("Invalid value for the third dimension of PIM2, JSTRTA = " + sm::adjustfmt(jstrta));

  Pim& pim = model.pims(iparameter, istrta, jstrta, group);
  // Allocated rows mark an element as already given, so a second statement for it stops the run
  // instead of overwriting the first.
  if (pim.pimrows.allocated())
    sm::error("The PIM of " + parname + " for this group, stratum and session was already given in this model.");
  // Zero rows or columns pass, except for a STRIANG with rows, where first_column would divide by
  // a column count of 0.
  if (nrows < 0 || ncols < 0 || (shape == "STRIANG" && ncols < 1 && nrows > 0))
    sm::error("Rows and columns of this input matrix must be positive.");
  // Counts are 32-bit: a PIM holds at most that many cells, and its numbers
  // (TIME plus the column) must be 32-bit numbers too.
  constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max();
  // The product is formed in 64 bits: 65536 x 65536 would not fit in 32.
  if (static_cast<std::int64_t>(nrows) * ncols > largest)
    sm::error("The PIM of " + parname + " with " + sm::adjustfmt(nrows) + " rows and " + sm::adjustfmt(ncols) +
              " columns would hold more than " + sm::adjustfmt(static_cast<std::int32_t>(largest)) + " cells.");
  if (constant <= 0 && time > 0 && ncols > 0 && static_cast<std::int64_t>(time) + ncols - 1 > largest)
    sm::error("The PIM of " + parname + " with TIME=" + sm::adjustfmt(time) + " and " + sm::adjustfmt(ncols) +
              " columns would name real parameters beyond " + sm::adjustfmt(static_cast<std::int32_t>(largest)) + ".");
  estmat_check_pim_size(data, iparameter, istrta, jstrta, group, nrows, ncols);
  pim.group = group;
  pim.name = parname;
  pim.descr = std::string(sm::trim_right(descr));
  pim.shape = shape;
  pim.nrows = nrows;
  pim.ncols = ncols;
  pim.nmix = data.nmixtures;
  pim.pimrows.allocate(nrows);
  // Counted in 64 bits: a count may be the largest 32-bit number, and so
  // may TIME plus the last column less one.
  for (std::int64_t r64 = 1; r64 <= nrows; ++r64) {
    const int r = static_cast<int>(r64);
    const int first = first_column(shape, r, ncols);
    auto& col = pim.pimrows(r).col;
    // Cells keep their true column numbers: row 3 of a TRIANG with 5 columns holds columns 3 to 5
    // and nothing before them.
    col.allocate(Bounds(first, ncols));
    // CONSTANT takes precedence over TIME, which is why the range check on TIME above is skipped
    // when a constant is given.
    if (constant > 0) {
      col.fill(constant);
    } else if (time > 0) {
      // The number depends on the column alone, so a column has the same number in every row. With
      // TIME=3 and 4 columns, row 2 of a TRIANG gets 4, 5 and 6 in columns 2 to 4.
      for (std::int64_t c = first; c <= ncols; ++c) col(static_cast<int>(c)) = static_cast<int>(time + c - 1);
    } else {
      reader.getcmd(listing);
      reader.indent = -3;
      // Values beyond the row's cells are not stored; missing ones stay 0
      // and are refused when the cells are checked against the design.
      for (int w = 1; w <= reader.word_count && first - 1 + w <= ncols; ++w) col(first - 1 + w) = sm::ivalue(typed_word(reader, w));
    }
  }
}

namespace data_module {

// The text is gathered in one string and written in a single call; an element that was never given
// a shape gets only its indices and a note.
void print_pim2(base::Listing& listing, const model::Pims& pims, int iparameter, int istrta, int jstrta, int igrps) {
  const Pim& pim = pims(iparameter, istrta, jstrta, igrps);
  std::string out = "  PIM Set        = " + sm::adjustfmt(iparameter) + "\n" + "  Strata Number  = " +
                    sm::adjustfmt(istrta) + "\n" + "  Strata/Session = " + sm::adjustfmt(jstrta) + "\n" +
                    "  Group Number   = " + sm::adjustfmt(igrps) + "\n";
  if (pim.shape.empty() || pim.shape == "None") {
    listing.sysout.write(out + "  Undefined and not used\n");
    return;
  }
  out += "  NAME   = '" + pim.name + "'\n";
  out += "  DESCR  = '" + pim.descr + "'\n";
  out += "  GROUP  = " + sm::adjustfmt(pim.group) + "\n";
  out += "  SHAPE  = '" + pim.shape + "'\n";
  out += "  NROWS  = " + sm::adjustfmt(pim.nrows) + "\n";
  out += "  NCOLS  = " + sm::adjustfmt(pim.ncols) + "\n";
  out += "  NMIX   = " + sm::adjustfmt(pim.nmix) + "\n";
  for (int r = 1; r <= pim.nrows; ++r) {
    const auto& col = pim.pimrows(r).col;
    std::string line;
    // Each number is printed five wide, so five blanks for each missing column keep the columns
    // aligned: row 3 starts after 10 blanks.
    if (pim.shape == "TRIANG ") line.assign(static_cast<std::size_t>(5 * (r - 1)), ' ');
    // Here the missing columns are counted from the cells the row holds, since the row number runs
    // on through the stacked triangles.
    if (pim.shape == "STRIANG") line.assign(static_cast<std::size_t>(5 * (pim.ncols - col.extent())), ' ');
    for (int v : col) line += ffmt::format_line("(i5)", v);
    out += line + "\n";
  }
  listing.sysout.write(out);
}

}  // namespace data_module
