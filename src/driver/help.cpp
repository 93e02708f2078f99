// The help text of the command line.
#include "driver/help.h"

#include <string>

#include "base/job.h"
#include "base/listing.h"

namespace vorl_job {

// Builds the whole help text as one string and sends it to the screen copy in a single write. The
// plain version is one literal, while the coloured one is put together from small helpers that
// wrap headings and keywords in escape sequences. The two texts are kept separately, so a new
// option has to be added to both.
void help(base::Listing& listing) {
  using status_module::esc_cyan;
  using status_module::esc_reset;
  using status_module::esc_yellow;
  std::string out;
  if (listing.color_output == 0) {
    out =
        "VORL Files:\n"
        "  i=input_file_name\n"
        "  o=output_file_name\n"
        "  r=residuals_file_name\n"
        "  v=variance-covariance_file_name\n"
        "VORL Parameters:\n"
        "  nocolor   - do not use color on output screen\n"
        "  noecho    - do not echo commands on output screen\n"
        "  batch     - no output printed to output screen (i.e., batch mode)\n"
        "  dynamic   - dynamic thread allocation used, otherwise static allocation used\n"
        "  threads=x - specify the number of threads to be used\n"
        "               0 means use all available\n"
        "              -1 means use all available minus 1\n"
        "               otherwise use the number specified as x\n"
        "  digits=x  - number of digits in output after the decimal\n"
        "  linex=x   - lines to print per page, default is 50\n"
        "               0 means do not print page headers\n"
        "  show_dt   - add data type name and number to model name\n";
  } else {
    const std::string y(esc_yellow), c(esc_cyan), r(esc_reset);
    // Each helper ends its coloured part with the reset sequence, so the colour does not run on
    // into the text that follows.
    auto heading = [&](const char* t) { return c + t + r + " \n"; };
    auto option = [&](const char* w, const char* rest) { return "  " + y + w + r + rest + "\n"; };
    // The blank and backspace before a value let it stand directly after the equals sign. The
    // blanks before each dash make up for the length of the keyword, since escape sequences take
    // no width: "nocolor" with four blanks and "batch" with six both put the dash in column 14.
    // The line for -1 is indented by 15 instead of 16, so that its digit stands under the 0.
    out = heading("VORL Files:") + option("i=", " \binput_file_name") + option("o=", " \boutput_file_name") +
          option("r=", " \bresiduals_file_name") + option("v=", " \bvariance-covariance_file_name") +
          heading("VORL Parameters:") + option("nocolor", "    - do not use color on output screen") +
          option("noecho", "     - do not echo commands on output screen") +
          option("batch", "      - no output printed to output screen (i.e., batch mode)") +
          option("dynamic", "    - dynamic thread allocation used, otherwise static allocation used") +
          option("threads=", " \bx  - specify the number of threads to be used") +
          std::string(16, ' ') + "0 means use all available\n" + std::string(15, ' ') +
          "-1 means use all available minus 1\n" + std::string(16, ' ') +
          "otherwise use the number specified as x\n" +
          option("digits=", " \bx   - number of digits in output after the decimal") +
          option("linex=", " \bx    - print x lines per page, default is 50") + std::string(16, ' ') +
          "0 means do not print page headers\n" +
          option("show_dt", "    - add data type name and number to model variable");
  }
  listing.syscrn.write(out);
}

}  // namespace vorl_job
