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

namespace base {

namespace {
const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

using namespace status_module;

Listing::Listing()
    : sysout("listing", [this](units::TextUnit& unit, int err) { output_failed(unit, err); }, &lock_),
      syscrn(&lock_),
      sysres("residual", [this](units::TextUnit& unit, int err) { output_failed(unit, err); }, &lock_) {}

void Listing::headng() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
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

void Listing::linchk(int n) {
  if (maxlin <= 0) return;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  newpag = 0;
  if (n > lines) headng();
  lines -= n;
}

void Listing::sectionhead(std::string_view text, int width, int nblank) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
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

void Listing::outtext(std::string_view text) {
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
  std::lock_guard<std::recursive_mutex> lock(lock_);
  syscrn.write(out);
  syscrn.flush();
}

namespace {
void warn_lines(Listing& listing, const std::string& listing_body, const std::string& screen_body) {
  std::lock_guard<std::recursive_mutex> lock(listing.lock());
  listing.linchk(2);
  listing.sysout.write("\n " + listing_body + " \n");
  listing.sysout.flush();
  listing.syscrn.write("\n " + screen_body + " \n");
  listing.syscrn.flush();
}
}  // namespace

void Listing::warn(std::string_view message) {
  std::string listing = std::string(warn_prefix_listing) + std::string(message);
  std::string screen;
  if (color_output == 1)
    screen = std::string(esc_yellow) + std::string(warn_prefix_screen) + std::string(esc_reset) + " " +
             std::string(message);
  else
    screen = std::string(warn_prefix_screen) + std::string(message);
  warn_lines(*this, listing, screen);
}

void Listing::warnum(std::string_view message, int number) {
  std::string tail = adjustfmt(number) + " " + std::string(message);
  std::string listing = std::string(warnum_prefix) + tail;
  std::string screen;
  if (color_output == 1)
    screen = std::string(esc_yellow) + std::string(warn_prefix_screen) + std::string(esc_reset) +
             " Error number " + tail;
  else
    screen = std::string(warnum_prefix) + tail;
  warn_lines(*this, listing, screen);
}

void Listing::close_files() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  sysres.close();
  sysvcm.close();
  sysout.close();
}


void Listing::output_failed(units::TextUnit& unit, int err) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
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

void Listing::warn_once(std::string_view message) {
  // Threads of their own (not of a parallel region) may warn at once: the
  // listing's lock keeps the set and the lines whole.
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!warned_once.emplace(message).second) return;
  warn(message);
}

void Listing::check_ieee_exceptions(std::string_view phase) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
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

}  // namespace base

namespace status_module {

void error(std::string_view message) {
  // Active or not, a parallel region must not be left by an exception. A
  // worker latches its errors (WorkerLatch), so this is only a last guard:
  // the job's listing is out of reach here, and the message goes to
  // standard error before the stop.
  if (omp_get_level() > 0) {
#pragma omp critical(vorl_error_in_region)
    {
      std::fprintf(stderr, " ERROR -- %.*s\n", static_cast<int>(message.size()), message.data());
      std::fflush(stderr);
      runtime::stop("ERROR EXIT from VORL", 1);
    }
  }
  throw runtime::JobError(message);
}

void close_files(base::Job& job) {
  base::Listing& listing = job.listing;
  std::lock_guard<std::recursive_mutex> lock(listing.lock());
  listing.close_files();
  job.reader.input.close();
}

void report_error(base::Job& job, std::string_view message) {
  base::Listing& listing = job.listing;
  // Held until the stop, so no other thread can write between the message
  // and the stop; released as the stop unwinds to the caller of the job.
  std::lock_guard<std::recursive_mutex> lock(listing.lock());
  job.reader.prtcmd(listing);
  auto& sysout = listing.sysout;
  auto& syscrn = listing.syscrn;
  const int color_output = listing.color_output;
  sysout.write("\n ERROR -- " + std::string(message) + "\n");
  if (color_output == 1)
    syscrn.write(" " + std::string(esc_red) + "ERROR -- " + std::string(esc_reset) + " " +
                 std::string(message) + "\n");
  else
    syscrn.write(" ERROR -- " + std::string(message) + "\n");
  syscrn.flush();
  close_files(job);
  runtime::stop("ERROR EXIT from VORL", 1);
}

std::ostream& operator<<(std::ostream& os, Link l) { return os << link_name(l); }

void WorkerLatch::fatal_or_latch(std::string_view message) {
  if (!omp_in_parallel()) error(message);
  if (!latched_) {
    latched_ = true;
    message_ = std::string(message);
  }
}

void WorkerLatch::warn_once(base::Listing& listing, std::string_view message) {
  if (!omp_in_parallel()) {
    listing.warn_once(message);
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

void WorkerLatch::raise_warnings(base::Listing& listing) {
  std::vector<std::string> kept;
  kept.swap(warnings_);
  for (const std::string& message : kept) listing.warn_once(message);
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
