// The paged listing and its screen copy: page headers, sections, warnings,
// the fatal-error exit and the floating-point report.
#include "base/listing.h"

#include <omp.h>

#include <cmath>
#include <ostream>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/arrays.h"
#include "base/job.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/reader.h"
#include "base/runtime.h"
#include "base/text_helpers.h"

namespace status_module {

namespace {
std::recursive_mutex& out_lock() { return units::output_mutex(); }

const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

void headng() {
  std::lock_guard<std::recursive_mutex> lock(out_lock());
  char breakchar;
  if (maxlin < 1) {
    // Without paging the run has exactly one header.
    if (npage != 0) return;
    npage = 1;
    lines = maxlin - 4;
    breakchar = ' ';
  } else {
    lines = maxlin - 4;
    npage += 1;
    breakchar = npage == 1 ? ' ' : pagchr;
  }
  auto dt = runtime::date_and_time();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%2d-%s-%04d", dt[2], month_names[(dt[1] + 11) % 12], dt[0]);
  std::string datstr = buf;  // the date, 15 characters
  datstr.resize(15, ' ');
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", dt[4], dt[5], dt[6]);
  std::string timstr = buf;  // the time, 10 characters
  timstr.resize(10, ' ');

  std::string text = "\n";
  text += breakchar;
  text += page_title;
  text += '\n';
  text += ' ';
  text += verson;
  text += "  ";
  text += datstr.substr(0, 12);
  text += timstr;
  text += ' ';
  text += ffmt::format_line("(' Page',i5.3)", npage);
  text += '\n';
  sysout.write(text);
  if (!trim_right(titstr).empty()) {
    linchk(1);
    sysout.write(" " + titstr + "\n");
  }
  std::string rule;
  for (int k = 0; k < 38; ++k) rule += " -";
  sysout.write(rule + "\n \n");
  newpag = 1;
}

void linchk(int n) {
  if (maxlin <= 0) return;
  std::lock_guard<std::recursive_mutex> lock(out_lock());
  newpag = 0;
  if (n > lines) headng();
  lines -= n;
}

void sectionhead(std::string_view text, int width, int nblank) {
  std::lock_guard<std::recursive_mutex> lock(out_lock());
  int indent_blanks = (width - static_cast<int>(text.size())) / 2;
  if (indent_blanks < 1) indent_blanks = 1;
  std::string out;
  if (newpag == 1) {
    newpag = 0;
  } else {
    out.append(static_cast<std::size_t>(nblank), '\n');
  }
  out.append(static_cast<std::size_t>(indent_blanks), ' ');
  out += text;
  out += '\n';
  sysout.write(out);
}

void outtext(std::string_view text) {
  std::string_view t = trim_right(text);
  std::string out(t.size() + 2, '\b');
  if (color_output == 1) {
    out += esc_cyan;
    out += t;
    out += esc_reset;
    out += "  ";
  } else {
    out += t;
    out += ' ';
  }
  std::lock_guard<std::recursive_mutex> lock(out_lock());
  syscrn.write(out);
  syscrn.flush();
}

namespace {
void warn_lines(const std::string& listing_body, const std::string& screen_body) {
  std::lock_guard<std::recursive_mutex> lock(out_lock());
  linchk(2);
  sysout.write("\n " + listing_body + " \n");
  sysout.flush();
  syscrn.write("\n " + screen_body + " \n");
  syscrn.flush();
}
}  // namespace

void warn(std::string_view message) {
  std::string listing = std::string(warn_prefix_listing) + std::string(message);
  std::string screen;
  if (color_output == 1)
    screen = std::string(esc_yellow) + std::string(warn_prefix_screen) + std::string(esc_reset) + " " +
             std::string(message);
  else
    screen = std::string(warn_prefix_screen) + std::string(message);
  warn_lines(listing, screen);
}

void warnum(std::string_view message, int number) {
  std::string tail = adjustfmt(number) + " " + std::string(message);
  std::string listing = std::string(warnum_prefix) + tail;
  std::string screen;
  if (color_output == 1)
    screen = std::string(esc_yellow) + std::string(warn_prefix_screen) + std::string(esc_reset) +
             " Error number " + tail;
  else
    screen = std::string(warnum_prefix) + tail;
  warn_lines(listing, screen);
}

void close_files() {
  std::lock_guard<std::recursive_mutex> lock(out_lock());
  sysres.close();
  sysvcm.close();
  sysout.close();
}


void output_failed(units::TextUnit& unit, int err) {
  std::lock_guard<std::recursive_mutex> lock(out_lock());
  // A second failure while the first is being reported (closing the other
  // files on the way out) adds nothing: the run already ends with an error.
  if (output_failure_reported) return;
  output_failure_reported = true;
  const std::string file =
      unit.name().empty() ? "the " + unit.what() + " on standard output" : "the " + unit.what() + " file " + unit.name();
  unit.abandon();
  std::string why = err != 0 ? std::strerror(err) : "the system refused the write";
  std::string message = "Writing " + file + " failed: " + why + ".";
  error(message);
}

namespace {
// The end of a job by a fatal error; the current statement is echoed when
// the reader is known.
[[noreturn]] void report_error_of(base::Reader* reader, std::string_view message) {
  // Held until the stop, so no other thread can write between the message
  // and the stop; released as the stop unwinds to the caller of the job.
  std::lock_guard<std::recursive_mutex> lock(out_lock());
  if (reader) reader->prtcmd();
  sysout.write("\n ERROR -- " + std::string(message) + "\n");
  if (color_output == 1)
    syscrn.write(" " + std::string(esc_red) + "ERROR -- " + std::string(esc_reset) + " " +
                 std::string(message) + "\n");
  else
    syscrn.write(" ERROR -- " + std::string(message) + "\n");
  syscrn.flush();
  close_files();
  if (reader) reader->input.close();
  runtime::stop("ERROR EXIT from VORL", 1);
}
}  // namespace

void error(std::string_view message) {
  // Active or not, a parallel region must not be left by an exception. No
  // statement is read there, and the reader is the job's, out of reach.
  if (omp_get_level() > 0) report_error_of(nullptr, message);
  throw runtime::JobError(message);
}

void report_error(base::Job& job, std::string_view message) { report_error_of(&job.reader, message); }

std::ostream& operator<<(std::ostream& os, Link l) { return os << link_name(l); }

void warn_once(std::string_view message) {
  // Threads of their own (not of a parallel region) may warn at once: the
  // listing's lock keeps the set and the lines whole.
  std::lock_guard<std::recursive_mutex> lock(out_lock());
  if (!warned_once.emplace(message).second) return;
  warn(message);
}

void WorkerLatch::fatal_or_latch(std::string_view message) {
  if (!omp_in_parallel()) error(message);
  if (!latched_) {
    latched_ = true;
    message_ = std::string(message);
  }
}

void WorkerLatch::warn_once(std::string_view message) {
  if (!omp_in_parallel()) {
    status_module::warn_once(message);
    return;
  }
  // Kept once: a routine meets the same condition on history after history.
  for (const std::string& kept : warnings_)
    if (kept == message) return;
  warnings_.emplace_back(message);
}

void WorkerLatch::raise_error() {
  if (!latched_) return;
  latched_ = false;
  std::string message;
  message.swap(message_);
  error(message);
}

void WorkerLatch::raise_warnings() {
  std::vector<std::string> kept;
  kept.swap(warnings_);
  for (const std::string& message : kept) status_module::warn_once(message);
}

void check_ieee_exceptions(std::string_view phase) {
  std::lock_guard<std::recursive_mutex> lock(out_lock());
  const std::array<bool, 5> flags5 = runtime::fp_flags();
  std::string p(trim_right(phase));
  if (flags5[0]) warn("Numerical overflow occurred " + p + ".");
  if (flags5[1]) warn("Divide by zero occurred " + p + ".");
  if (flags5[3]) warn("Numerical underflow occurred " + p + ".");
  if (flags5[0] || flags5[1] || flags5[2] || flags5[3]) {
    linchk(6);
    std::string out = "     IEEE flag status " + p + ":\n";
    for (int k = 0; k < 5; ++k) out += "     " + labels5[k] + (flags5[k] ? "T" : "F") + "\n";
    out += "\n";
    sysout.write(out);
    runtime::clear_fp_flags();
  }
}

std::string adjustfmt(std::int32_t n) { return std::to_string(n); }

float elaspedminutes(const std::array<int, 8>& start, const std::array<int, 8>& finish) {
  auto day_number = [](const std::array<int, 8>& v) {
    int m = (v[1] + 9) % 12;  // March is month 0, so leap days fall at the end
    int y = v[0] - m / 10;
    return 365 * y + y / 4 - y / 100 + y / 400 + (306 * m + 5) / 10 + (v[2] - 1);
  };
  auto day_minutes = [](const std::array<int, 8>& v) {
    return (static_cast<float>(v[7]) / 1000.0f + static_cast<float>(v[6])) / 60.0f +
           static_cast<float>(60 * v[4] + v[5]);
  };
  float days = static_cast<float>(day_number(finish) - day_number(start));
  return days * 1440.0f + (day_minutes(finish) - day_minutes(start));
}


}  // namespace status_module
