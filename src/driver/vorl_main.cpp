// The console job: start-up, command line, files, welcome lines, banner and
// thread set-up.
#include "driver/vorl_main.h"

#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "build_info.h"
#include "model/data_module.h"
#include "driver/runtime.h"
#include "driver/status_module.h"
#include "driver/vorl_job.h"

namespace sm = status_module;

namespace vorl_job {

namespace {

// The spellings of one option, in upper case, lower case and capitalised.
struct Option {
  std::vector<std::string_view> spellings;
};

// Where the value of an option starts inside an argument: after the spelling
// whose first occurrence stands furthest to the right; nullopt when absent.
std::optional<std::size_t> option_value_start(std::string_view arg, const Option& opt) {
  std::optional<std::size_t> best;
  std::size_t best_pos = 0;
  for (auto sp : opt.spellings) {
    auto p = arg.find(sp);
    if (p == std::string_view::npos) continue;
    if (!best || p > best_pos) {
      best_pos = p;
      best = p + sp.size();
    }
  }
  return best;
}

// The value text of THREADS=, DIGITS= and LINES=: up to the first blank.
std::string short_value(std::string_view arg, std::size_t start, std::size_t max_len) {
  std::string_view v = arg.substr(std::min(start, arg.size()));
  if (v.size() > max_len) v = v.substr(0, max_len);
  auto blank = v.find(' ');
  if (blank != std::string_view::npos) v = v.substr(0, blank);
  return std::string(v);
}

std::string file_value(std::string_view arg, std::size_t start) {
  std::string name(arg.substr(std::min(start, arg.size())));
  if (name.find('.') == std::string::npos) name += '.';
  return name;
}

const Option opt_help{{"HELP", "help", "Help"}};
const Option opt_noecho{{"NOECHO", "noecho", "Noecho"}};
const Option opt_nocolor{{"NOCOLOR", "nocolor", "Nocolor"}};
const Option opt_batch{{"BATCH", "batch", "Batch"}};
const Option opt_dynamic{{"DYNAMIC", "dynamic", "Dynamic"}};
const Option opt_show_dt{{"SHOW_DT", "show_dt", "Show_dt"}};
const Option opt_threads{{"THREADS=", "threads=", "Threads="}};
const Option opt_digits{{"DIGITS=", "digits=", "Digits="}};
const Option opt_lines{{"LINES=", "lines=", "Lines="}};
const Option opt_listing{{"L=", "O=", "l=", "o="}};
const Option opt_resid{{"R=", "r="}};
const Option opt_vcv{{"V=", "v="}};
const Option opt_rdvc{{"RDVC=", "rdvc=", "Rdvc="}};
const Option opt_input{{"I=", "i="}};

bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

int apply_thread_rule(int v, int available) {
  if (v == 0 || v > available) return available;
  if (v < 0) return std::max(available + v, 1);
  return v;
}

void refuse_if_input(const std::string& path, std::string_view what) {
  std::string input = std::string(sm::trim_right(sm::filein));
  if (input.empty() || path.empty()) return;
  if (same_file(path, input))
    sm::error("The " + std::string(what) + " file " + path +
              " is the input file; choose another name so the input is not overwritten.");
}

void welcome() {
  std::string user = runtime::getenv_or_empty(sm::osunix == 1 ? "USER" : "USERNAME");
  user = std::string(sm::trim_right(user));
  if (user.empty()) user = "unknown user";
  std::string host = runtime::host_name().substr(0, 30);
  host = std::string(sm::trim_right(host));
  std::string folder = runtime::current_folder().substr(0, 200);
  folder = std::string(sm::trim_right(folder));
  std::string line1 = "Welcome to VORL " + user + " on machine " + host + " in subdirectory";
  std::string line2 = "  \"" + folder + "\" running file \"" + sm::filein + "\".";
  sm::syscrn.put("(1x,a)", line1);
  sm::syscrn.put("(1x,a)", line2);
  sm::sysout.put("(1x,a)", line1);
  sm::sysout.put("(1x,a)", line2);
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

void build_banner() {
  auto pieces = banner_pieces(build_info::options);
  sm::linchk(static_cast<int>(pieces.size()) + 1 + 2);
  sm::sysout.put("(1x,3a,*(/2x,a))", "This version of VORL was compiled by ", build_info::compiler,
                 " with the options:", pieces);
}

std::string version_text() {
  std::string v = std::string("C++ ") + build_info::kind + " double  Vers. " + build_info::version + " " +
                  build_info::month;
  v.resize(39, ' ');
  return v;
}

void startup(int argc, char** argv) {
  sm::verson = version_text();
  runtime::disable_fp_traps();
  start.clock = runtime::system_clock();
  start.cpu = runtime::cpu_time();
  start.time_of_day = runtime::time_of_day();
  sm::set_defaults();
  data_module::order = 101;

  // The conventions follow the platform the program was built for; an OS
  // variable in the environment must not lead to Windows device names here.
#ifdef _WIN32
  sm::osunix = 0;
  sm::nullfile = "NUL";
#else
  sm::osunix = 1;
  sm::nullfile = "/dev/null";
#endif
  sm::filein = " ";
  sm::filout = " ";
  sm::filvcmonlyrealderiv = " ";
  sm::filres = sm::nullfile;
  sm::filvcm = sm::nullfile;
  sm::num_max_threads = omp_get_max_threads();
  sm::num_threads = sm::num_max_threads;
  sm::sysout.attach(stdout);
  sm::syscrn.attach(stderr);

  // The input file named on the command line (the last I= counts), so that a
  // listing named like it is refused before it can overwrite the input.
  std::string planned_input;
  for (int k = 1; k < argc; ++k)
    if (auto s = option_value_start(argv[k], opt_input)) planned_input = file_value(argv[k], *s);

  bool help_requested = false;
  bool dynamic_requested = false;
  for (int k = 1; k < argc; ++k) {
    std::string_view arg = argv[k];
    if (arg.size() > static_cast<std::size_t>(sm::maxchr)) {
      sm::warnum("command argument #" + sm::adjustfmt(k) + " was longer than receiving string.", -1);
      arg = arg.substr(0, static_cast<std::size_t>(sm::maxchr));
    }
    if (option_value_start(arg, opt_help)) help_requested = true;
    if (option_value_start(arg, opt_noecho)) sm::noecho = 1;
    if (option_value_start(arg, opt_nocolor)) sm::color_output = 0;
    if (option_value_start(arg, opt_batch)) {
      if (sm::batchmode == 0 && !sm::syscrn.open_scratch()) sm::error("Cannot open the scratch file of batch mode.");
      sm::batchmode = 1;
    }
    if (option_value_start(arg, opt_dynamic)) dynamic_requested = true;
    if (option_value_start(arg, opt_show_dt)) sm::show_dt_model = 1;
    if (auto s = option_value_start(arg, opt_threads))
      sm::num_threads = apply_thread_rule(sm::ivalue(short_value(arg, *s, arg.size())), sm::num_max_threads);
    if (auto s = option_value_start(arg, opt_digits))
      sm::prt_digits = std::clamp(sm::ivalue(short_value(arg, *s, arg.size())), 1, 7);
    if (auto s = option_value_start(arg, opt_lines)) sm::maxlin = sm::ivalue(short_value(arg, *s, 10));
    if (auto s = option_value_start(arg, opt_listing)) {
      sm::filout = file_value(arg, *s);
      if (!planned_input.empty() && same_file(sm::filout, planned_input))
        sm::error("The listing file " + sm::filout +
                  " is the input file; choose another O= name so the input is not overwritten.");
      if (!sm::sysout.open_write(sm::filout)) {
        std::string why = std::strerror(errno);
        sm::sysout.attach(stdout);
        sm::error("Cannot open the listing file " + sm::filout + ": " + why);
      }
    }
    if (auto s = option_value_start(arg, opt_resid)) sm::filres = file_value(arg, *s);
    if (auto s = option_value_start(arg, opt_vcv)) sm::filvcm = file_value(arg, *s);
    if (auto s = option_value_start(arg, opt_rdvc)) {
      sm::filvcmonlyrealderiv = file_value(arg, *s);
      sm::onlyrealderiv = 1;
    }
    if (auto s = option_value_start(arg, opt_input)) {
      sm::filein = file_value(arg, *s);
      std::error_code ec;
      if (!std::filesystem::exists(sm::filein, ec)) {
        sm::syscrn.write("  The file " + sm::filein + " does not exist.\n");
        sm::syscrn.write(" Respecify the I=input_file parameter.\n");
        runtime::stop("Input file error", 1);
      }
      sm::syscrn.put("(1X,A,I0,'.')", " The file is " + sm::filein + " on unit ", sm::sysin_unit);
      if (std::filesystem::is_directory(sm::filein, ec) || !sm::sysin.open_read(sm::filein)) {
        sm::syscrn.write("  The file " + sm::filein + " cannot be read.\n");
        runtime::stop("Input file error", 1);
      }
    }
  }

  if (help_requested) sm::help();
  if (sm::trim_right(sm::filein).empty()) {
    sm::syscrn.put("(a)", " No input file was specified, so VORL job is done.");
    if (!help_requested) sm::help();
    // Asking for the help text alone is a success; running without an input is not.
    runtime::stop("No input file", help_requested ? 0 : 1);
  }

  if (sm::maxlin > 0 && (sm::maxlin < 30 || sm::maxlin > 150)) {
    sm::warn("Lines per page set to 50.");
    sm::maxlin = 50;
  }
  if (sm::lines < 30) sm::headng();
  welcome();
  build_banner();

  omp_set_num_threads(sm::num_threads);
  sm::sysout.put("(1x,a,i0,a,i0,a)", "This problem will use ", sm::num_threads, " of ", sm::num_max_threads,
                 " possible threads.");
  omp_set_dynamic(dynamic_requested ? 1 : 0);
  if (omp_get_dynamic())
    sm::sysout.put("(1x,a)", "Dynamic thread allocation is used.");
  else
    sm::sysout.put("(1x,a)", "Static thread allocation is used.");

  sm::string.assign(static_cast<std::size_t>(sm::maxchr), ' ');
  start.date_and_time = runtime::date_and_time();
  sm::fillsg();
  sm::getcmd();
}

}  // namespace vorl_job

void vorl_main(int argc, char** argv) {
  runtime::wait_passively(argv);
  try {
    vorl_job::startup(argc, argv);
    vorl_job::run();
  } catch (const std::bad_alloc&) {
    sm::error("Insufficient virtual memory: an array could not be allocated.");
  } catch (const std::length_error&) {
    sm::error("Insufficient virtual memory: an array is larger than this machine can address.");
  }
}
