#include "support/stop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/listing.h"
#include "base/runtime.h"
#include "support/job.h"

namespace vorl_test {

namespace {

namespace sm = status_module;

// What a text unit writes to: its file, or nothing for a standard stream.
struct Written {
  std::string file;
  std::uintmax_t size = 0;

  explicit Written(units::TextUnit& unit) {
    unit.flush();
    if (!unit.is_open() || unit.name().empty()) return;
    file = unit.name();
    std::error_code ec;
    size = std::filesystem::file_size(file, ec);
    if (ec) size = 0;
  }
  // What was written since.
  std::string added(units::TextUnit& unit) const {
    if (file.empty()) return {};
    if (unit.is_open() && unit.name() == file) unit.flush();
    const std::string text = read_file(file);
    return text.size() > size ? text.substr(static_cast<std::size_t>(size)) : std::string();
  }
};

// A unit of the job's listing as it was: a stop closes the job's files, and
// the test goes on writing to them. A file written is opened again with
// what was written kept; a standard stream is attached again.
class KeptUnit {
 public:
  explicit KeptUnit(units::TextUnit& unit) : unit_(unit), file_(unit.file()), name_(unit.name()) {}
  void put_back() const {
    if (file_ == nullptr || (unit_.is_open() && unit_.name() == name_)) return;
    if (name_.empty()) {
      if (file_ == stdout || file_ == stderr) unit_.attach(file_);
      return;
    }
    const std::string kept = read_file(name_);
    if (unit_.open_write(name_)) unit_.write(kept);
  }

 private:
  units::TextUnit& unit_;
  std::FILE* file_;
  std::string name_;
};

// The rest of each line of `text` after `marker`; with `whole_line` only of
// lines that begin with it.
std::vector<std::string> lines_after(std::string_view text, std::string_view marker, bool whole_line) {
  std::vector<std::string> found;
  for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
    if (whole_line && at > 0 && text[at - 1] != '\n') continue;
    const std::size_t from = at + marker.size();
    const std::size_t end = text.find('\n', from);
    found.emplace_back(text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
  }
  return found;
}

// The input file of a reader, opened again after a stop closed it, and read
// on from where it was.
class ReaderInput {
 public:
  explicit ReaderInput(base::Reader& reader) : reader_(reader), name_(reader.input.name()) {
    if (reader.input.file() != nullptr && !name_.empty()) position_ = reader.input_position();
  }
  void put_back() const {
    if (position_ < 0 || reader_.input.is_open()) return;
    if (reader_.input.open_read(name_)) std::fseek(reader_.input.file(), position_, SEEK_SET);
  }

 private:
  base::Reader& reader_;
  std::string name_;
  long position_ = -1;
};

}  // namespace

StopSeen run_to_stop(base::Job& job, const std::function<void()>& statement) {
  base::Listing& out = job.listing;
  const Written listing(out.sysout), screen(out.syscrn);
  const KeptUnit kept_listing(out.sysout), kept_screen(out.syscrn), kept_residual(out.sysres);
  const ReaderInput input(job.reader);
  StopSeen seen;
  try {
    // A fatal error is reported as the job's owner reports it.
    try {
      statement();
    } catch (const runtime::JobError& failed) {
      sm::report_error(job, failed.message());
    }
  } catch (const runtime::JobStopped& stopped) {
    seen.stopped = true;
    seen.status = stopped.status();
    seen.line = stopped.line();
  }
  seen.listing = listing.added(out.sysout);
  seen.screen = screen.added(out.syscrn);
  kept_listing.put_back();
  kept_screen.put_back();
  kept_residual.put_back();
  input.put_back();
  return seen;
}

namespace {
// Gives the job's listing and screen copy files of their own, in a folder
// of the running test (tests run side by side in one work folder).
void open_files(base::Job& job) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string dir = fresh_dir(info ? std::string("stop_job_") + info->test_suite_name() + "_" + info->name()
                                         : std::string("stop_job"));
  job.listing.sysout.open_write(dir + "/listing");
  job.listing.syscrn.open_write(dir + "/screen");
}
}  // namespace

StopSeen run_to_stop(const std::function<void()>& statement) {
  base::Job job;
  open_files(job);
  return run_to_stop(job, statement);
}

std::string fatal_error(base::Job& job, const std::function<void()>& statement) {
  const base::Listing& listing = job.listing;
  const bool listing_is_file = listing.sysout.is_open() && !listing.sysout.name().empty();
  const bool screen_is_file = listing.syscrn.is_open() && !listing.syscrn.name().empty();
  const StopSeen seen = run_to_stop(job, statement);
  if (!seen.stopped) return "(no stop)";
  if (seen.line != "STOP ERROR EXIT from VORL" || seen.status != 1)
    return "(stopped with \"" + seen.line + "\" and status " + std::to_string(seen.status) + ")";
  // The listing has the message on a line of its own after a blank one; the
  // screen copy has it in red or plain.
  const auto in_listing = lines_after(seen.listing, " ERROR -- ", true);
  if (listing_is_file && in_listing.size() != 1)
    return "(" + std::to_string(in_listing.size()) + " error lines in the listing:\n" + seen.listing + ")";
  auto on_screen = lines_after(seen.screen, " ERROR -- ", false);
  for (const std::string& line : lines_after(seen.screen, " " + std::string(sm::esc_red) + "ERROR -- " +
                                                               std::string(sm::esc_reset) + " ", false))
    on_screen.push_back(line);
  if (screen_is_file && on_screen.size() != 1)
    return "(" + std::to_string(on_screen.size()) + " error lines on the screen copy:\n" + seen.screen + ")";
  if (listing_is_file && screen_is_file && in_listing[0] != on_screen[0])
    return "(the listing says \"" + in_listing[0] + "\", the screen copy \"" + on_screen[0] + "\")";
  if (listing_is_file) return in_listing[0];
  if (screen_is_file) return on_screen[0];
  return "(neither the listing nor the screen copy is a file)";
}

std::string fatal_error(const std::function<void()>& statement) {
  base::Job job;
  open_files(job);
  return fatal_error(job, statement);
}

}  // namespace vorl_test
