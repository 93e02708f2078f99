// The console job: start-up, command line, files, welcome lines, banner and
// thread set-up.
#include "driver/vorl_main.h"

#include <omp.h>

#include <cfenv>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/job.h"
#include "base/listing.h"
#include "base/reader.h"
#include "base/runtime.h"
#include "base/text_helpers.h"
#include "build_info.h"
#include "driver/help.h"
#include "driver/vorl_job.h"
#include "model/data_module.h"

namespace sm = status_module;

namespace vorl_job {

namespace {

// The command-line options, in the order their effects are applied.
enum class Opt { none, help, noecho, nocolor, batch, dynamic, show_dt, threads, digits, lines, listing, resid, vcv, rdvc, input };

// The spellings of one option: upper case, lower case and capitalised (the
// listing has two keywords). An option with a value ends in "=".
struct Option {
  Opt id;
  std::vector<std::string_view> spellings;
  bool has_value;
};

const Option options[] = {
    {Opt::help, {"HELP", "help", "Help"}, false},
    {Opt::noecho, {"NOECHO", "noecho", "Noecho"}, false},
    {Opt::nocolor, {"NOCOLOR", "nocolor", "Nocolor"}, false},
    {Opt::batch, {"BATCH", "batch", "Batch"}, false},
    {Opt::dynamic, {"DYNAMIC", "dynamic", "Dynamic"}, false},
    {Opt::show_dt, {"SHOW_DT", "show_dt", "Show_dt"}, false},
    {Opt::threads, {"THREADS=", "threads=", "Threads="}, true},
    {Opt::digits, {"DIGITS=", "digits=", "Digits="}, true},
    {Opt::lines, {"LINES=", "lines=", "Lines="}, true},
    {Opt::listing, {"L=", "O=", "l=", "o="}, true},
    {Opt::resid, {"R=", "r="}, true},
    {Opt::vcv, {"V=", "v="}, true},
    {Opt::rdvc, {"RDVC=", "rdvc=", "Rdvc="}, true},
    {Opt::input, {"I=", "i="}, true},
};

// The option one argument gives. Its keyword stands at the start of the
// argument, after any leading "-" or "/"; for an option with a value the
// rest of the argument is the value, whatever it holds (so a file name may
// contain "=" or an option's word), and an option without one is the whole
// argument. Opt::none when the argument is no option.
struct Argument {
  Opt id = Opt::none;
  std::string_view value;
};

Argument parse_argument(std::string_view arg) {
  std::string_view body = arg;
  while (!body.empty() && (body.front() == '-' || body.front() == '/')) body.remove_prefix(1);
  for (const Option& o : options)
    for (auto sp : o.spellings) {
      if (o.has_value ? body.starts_with(sp) : body == sp) return {o.id, body.substr(sp.size())};
    }
  return {};
}

// The value text of THREADS=, DIGITS= and LINES=: up to the first blank.
std::string short_value(std::string_view value, std::size_t max_len) {
  std::string_view v = value;
  if (v.size() > max_len) v = v.substr(0, max_len);
  auto blank = v.find(' ');
  if (blank != std::string_view::npos) v = v.substr(0, blank);
  return std::string(v);
}

// A file name as given, with a "." appended when it has none; the null
// device keeps its name (with the point it would be an ordinary file).
std::string file_value(std::string_view value) {
  std::string name(value);
  if (name.find('.') == std::string::npos && name != sm::nullfile) name += '.';
  return name;
}

// The files a command line names: checked against each other before any
// output is opened, so that no run truncates a file it reads or has written.
struct NamedFile {
  std::string what;  // "listing", "residual", ...
  std::string name;
};

// Stops the run when two of the files are one file. The null device is the
// default of two outputs and is exempt.
void refuse_shared_files(const std::vector<NamedFile>& files) {
  auto is_null = [](const std::string& name) { return sm::same_file(name, std::string(sm::nullfile)); };
  for (std::size_t i = 0; i < files.size(); ++i)
    for (std::size_t j = i + 1; j < files.size(); ++j) {
      const NamedFile& a = files[i];
      const NamedFile& b = files[j];
      if (a.what == b.what) continue;  // a repeated option: only its last value is used
      if (is_null(a.name) || is_null(b.name) || !sm::same_file(a.name, b.name)) continue;
      sm::error("The " + a.what + " file " + a.name + " is also the " + b.what +
                " file; give each file its own name so that none is overwritten.");
    }
}

}  // namespace

int apply_thread_rule(int v, int available) {
  if (v == 0 || v > available) return available;
  if (v < 0) return std::max(available + v, 1);
  return v;
}

void welcome(base::Job& job) {
  base::Listing& listing = job.listing;
  std::string user = runtime::getenv_or_empty(sm::osunix ? "USER" : "USERNAME");
  user = std::string(sm::trim_right(user));
  if (user.empty()) user = "unknown user";
  std::string host = runtime::host_name().substr(0, 30);
  host = std::string(sm::trim_right(host));
  std::string folder = runtime::current_folder().substr(0, 200);
  folder = std::string(sm::trim_right(folder));
  std::string line1 = "Welcome to VORL " + user + " on machine " + host + " in subdirectory";
  std::string line2 = "  \"" + folder + "\" running file \"" + job.options.filein + "\".";
  listing.syscrn.put("(1x,a)", line1);
  listing.syscrn.put("(1x,a)", line2);
  listing.sysout.put("(1x,a)", line1);
  listing.sysout.put("(1x,a)", line2);
}

std::vector<std::string> banner_pieces(std::string_view options) {
  std::string_view text = sm::trim_right(options.substr(0, std::min<std::size_t>(options.size(), 360)));
  const int len = static_cast<int>(text.size());
  const std::size_t table_size = static_cast<std::size_t>(std::max(len / 50, 15));
  std::vector<int> ibrks{0};
  auto last_break_at_or_before = [&](int from, int upto) {
    for (int p = upto; p > from; --p) {
      char c = text[static_cast<std::size_t>(p - 1)];
      if (c == ' ' || c == '/') return p;
    }
    return upto;  // no blank or slash: cut hard
  };
  int b = 0;
  if (len > 0) {
    b = len <= 74 ? len : last_break_at_or_before(0, 74);
    ibrks.push_back(b);
    while (b < len) {
      if (ibrks.size() >= table_size)
        sm::error("Size of ibrks exceeded with numbrks = " + sm::adjustfmt(static_cast<int>(ibrks.size())));
      b = b + 74 < len ? last_break_at_or_before(b, b + 74) : len;
      ibrks.push_back(b);
    }
  }
  std::vector<std::string> pieces;
  for (std::size_t k = 1; k < ibrks.size(); ++k)
    pieces.emplace_back(sm::trim_right(text.substr(static_cast<std::size_t>(ibrks[k - 1]),
                                                   static_cast<std::size_t>(ibrks[k] - ibrks[k - 1]))));
  return pieces;
}

void build_banner(base::Listing& listing) {
  auto pieces = banner_pieces(build_info::options);
  listing.linchk(static_cast<int>(pieces.size()) + 1 + 2);
  listing.sysout.put("(1x,3a,*(/2x,a))", "This version of VORL was compiled by ", build_info::compiler,
                 " with the options:", pieces);
}

std::string version_text() {
  std::string v = std::string("C++ ") + build_info::kind + " double  Vers. " + build_info::version + " " +
                  build_info::month;
  v.resize(39, ' ');
  return v;
}

void startup(base::Job& job, int argc, char** argv, StartReadings& start) {
  base::Listing& listing = job.listing;
  base::Reader& reader = job.reader;
  listing.verson = version_text();
  runtime::disable_fp_traps();
  start.clock = runtime::system_clock();
  start.cpu = runtime::cpu_time();
  start.time_of_day = runtime::time_of_day();

  job.options.filein = " ";
  job.options.filout = " ";
  job.options.filvcmonlyrealderiv = " ";
  job.options.filres = sm::nullfile;
  job.options.filvcm = sm::nullfile;
  job.options.num_max_threads = omp_get_max_threads();
  job.options.num_threads = job.options.num_max_threads;
  listing.sysout.attach(stdout);
  listing.syscrn.attach(stderr);

  // Every file the command line names: each listing named (each is opened
  // as it comes) and the last residual, variance-covariance, RDVC= and input
  // file (the ones used). They are checked against each other before the
  // first file is opened for writing, with the options before it in force.
  std::vector<NamedFile> files;
  {
    std::string resid = job.options.filres, vcv = job.options.filvcm, rdvc, input;
    for (int k = 1; k < argc; ++k) {
      const Argument a = parse_argument(std::string_view(argv[k]).substr(0, static_cast<std::size_t>(sm::maxchr)));
      if (a.id == Opt::listing) files.push_back({"listing", file_value(a.value)});
      if (a.id == Opt::resid) resid = file_value(a.value);
      if (a.id == Opt::vcv) vcv = file_value(a.value);
      if (a.id == Opt::rdvc) rdvc = file_value(a.value);
      if (a.id == Opt::input) input = file_value(a.value);
    }
    files.push_back({"residual", resid});
    files.push_back({"variance-covariance", vcv});
    if (!rdvc.empty()) files.push_back({"RDVC=", rdvc});
    if (!input.empty()) files.push_back({"input", input});
  }
  bool files_checked = false;

  // NOCOLOR holds for every message of the run, also for an error that an
  // argument before it raises.
  for (int k = 1; k < argc; ++k)
    if (parse_argument(std::string_view(argv[k]).substr(0, static_cast<std::size_t>(sm::maxchr))).id == Opt::nocolor)
      listing.color_output = 0;

  bool help_requested = false;
  bool dynamic_requested = false;
  std::vector<std::string> not_options;
  for (int k = 1; k < argc; ++k) {
    std::string_view arg = argv[k];
    if (arg.size() > static_cast<std::size_t>(sm::maxchr)) {
      listing.warnum("command argument #" + sm::adjustfmt(k) + " was longer than receiving string.", -1);
      arg = arg.substr(0, static_cast<std::size_t>(sm::maxchr));
    }
    const Argument a = parse_argument(arg);
    switch (a.id) {
      case Opt::none:
        not_options.emplace_back(arg);
        break;
      case Opt::help:
        help_requested = true;
        break;
      case Opt::noecho:
        listing.noecho = 1;
        break;
      case Opt::nocolor:
        listing.color_output = 0;
        break;
      case Opt::batch:
        if (job.options.batchmode == 0 && !listing.syscrn.open_scratch()) sm::error("Cannot open the scratch file of batch mode.");
        job.options.batchmode = 1;
        break;
      case Opt::dynamic:
        dynamic_requested = true;
        break;
      case Opt::show_dt:
        job.options.show_dt_model = 1;
        break;
      case Opt::threads:
        job.options.num_threads = apply_thread_rule(sm::ivalue(short_value(a.value, a.value.size())), job.options.num_max_threads);
        break;
      case Opt::digits:
        listing.prt_digits = std::clamp(sm::ivalue(short_value(a.value, a.value.size())), 1, 7);
        break;
      case Opt::lines:
        listing.maxlin = sm::ivalue(short_value(a.value, 10));
        break;
      case Opt::listing:
        if (!files_checked) refuse_shared_files(files);
        files_checked = true;
        job.options.filout = file_value(a.value);
        if (!listing.sysout.open_write(job.options.filout)) {
          std::string why = std::strerror(errno);
          listing.sysout.attach(stdout);
          sm::error("Cannot open the listing file " + job.options.filout + ": " + why);
        }
        break;
      case Opt::resid:
        job.options.filres = file_value(a.value);
        break;
      case Opt::vcv:
        job.options.filvcm = file_value(a.value);
        break;
      case Opt::rdvc:
        job.options.filvcmonlyrealderiv = file_value(a.value);
        job.options.onlyrealderiv = 1;
        break;
      case Opt::input: {
        job.options.filein = file_value(a.value);
        std::error_code ec;
        if (!std::filesystem::exists(job.options.filein, ec)) {
          listing.syscrn.write("  The file " + job.options.filein + " does not exist.\n");
          listing.syscrn.write(" Respecify the I=input_file parameter.\n");
          runtime::stop("Input file error", 1);
        }
        listing.syscrn.put("(1X,A,I0,'.')", " The file is " + job.options.filein + " on unit ", sm::sysin_unit);
        if (std::filesystem::is_directory(job.options.filein, ec) || !reader.input.open_read(job.options.filein)) {
          listing.syscrn.write("  The file " + job.options.filein + " cannot be read.\n");
          runtime::stop("Input file error", 1);
        }
        break;
      }
    }
  }

  if (!files_checked) refuse_shared_files(files);

  if (help_requested) help(listing);
  if (sm::trim_right(job.options.filein).empty()) {
    listing.syscrn.put("(a)", " No input file was specified, so VORL job is done.");
    if (!help_requested) help(listing);
    // Asking for the help text alone is a success; running without an input is not.
    runtime::stop("No input file", help_requested ? 0 : 1);
  }

  // Reported once the listing is open. An option's keyword must begin the
  // argument, so a mistyped one would otherwise pass unnoticed.
  for (const auto& arg : not_options)
    listing.warn("The command argument \"" + arg + "\" is not an option and was ignored.");
  if (listing.maxlin > 0 && (listing.maxlin < 30 || listing.maxlin > 150)) {
    listing.warn("Lines per page set to 50.");
    listing.maxlin = 50;
  }
  if (listing.lines < 30) listing.headng();
  welcome(job);
  build_banner(listing);

  omp_set_num_threads(job.options.num_threads);
  listing.sysout.put("(1x,a,i0,a,i0,a)", "This problem will use ", job.options.num_threads, " of ", job.options.num_max_threads,
                 " possible threads.");
  omp_set_dynamic(dynamic_requested ? 1 : 0);
  if (omp_get_dynamic())
    listing.sysout.put("(1x,a)", "Dynamic thread allocation is used.");
  else
    listing.sysout.put("(1x,a)", "Static thread allocation is used.");

  reader.start();
  start.date_and_time = runtime::date_and_time();
  reader.fillsg(listing);
  reader.getcmd(listing);
  // The end of the input as the first statement: there is nothing to run,
  // which is no success (a file left empty by a failed save, say).
  if (reader.statement_end == 0)
    sm::error("The input file " + job.options.filein + " holds no statement: it is empty or has only blanks and comments.");
}

}  // namespace vorl_job

namespace {

// The job sets the thread count and dynamic adjustment of the OpenMP
// runtime, settings of the whole process. They are put back however the job
// ends, so a job that runs after it in the same process (a test, a fuzz
// target) counts the threads it may use from the process's own settings.
class ProcessThreadSettings {
 public:
  ProcessThreadSettings() : max_threads_(omp_get_max_threads()), dynamic_(omp_get_dynamic()) {}
  ~ProcessThreadSettings() {
    omp_set_num_threads(max_threads_);
    omp_set_dynamic(dynamic_);
  }
  ProcessThreadSettings(const ProcessThreadSettings&) = delete;
  ProcessThreadSettings& operator=(const ProcessThreadSettings&) = delete;

 private:
  int max_threads_;
  int dynamic_;
};

}  // namespace

void vorl_main(int argc, char** argv) {
  const ProcessThreadSettings put_back_at_the_end;
  // A job starts as a process starts, with no floating-point flag raised:
  // what ran before it in the same process is no part of its reports.
  std::feclearexcept(FE_ALL_EXCEPT);
  // The job's own state: its settings and its statement reader. A fatal
  // error is reported with the statement being read.
  base::Job job;
  try {
    // Its start readings and its random-number generator.
    vorl_job::StartReadings start;
    random_values_module::RandomValues random;
    vorl_job::startup(job, argc, argv, start);
    vorl_job::run(job, start, random);
  } catch (const runtime::JobError& failed) {
    sm::report_error(job, failed.message());
  } catch (const std::bad_alloc&) {
    sm::report_error(job, "Insufficient virtual memory: an array could not be allocated.");
  } catch (const std::length_error&) {
    sm::report_error(job, "Insufficient virtual memory: an array is larger than this machine can address.");
  }
}
