// The procedure loop and the closing summary.
#include <string>

#include "base/job.h"
#include "base/listing.h"
#include "base/reader.h"
#include "base/runtime.h"
#include "base/timing_module.h"
#include "driver/vorl_job.h"

namespace sm = status_module;

namespace vorl_job {

namespace {

// Runs the job statement by statement: each PROC statement is dispatched to its procedure and
// timed, and STOP leads to the closing summary, which ends the program. The loop itself reads no
// input, so the first statement must be in the reader beforehand and each procedure must leave the
// next one there when it returns. The data set lives across the statements, which lets an
// estimation use what an earlier CHMATRIX read.
std::string word(const base::Reader& reader, int k) {
  return k <= reader.word_count ? reader.words(k).text : std::string();
}

// Minutes as the closing summary prints them: at least 0.001, three decimals.
std::string minutes_text(float minutes) { return timing_module::three_decimals(minutes); }

void timing_line(base::Listing& listing, const std::string& procedure, runtime::ClockReading clock0, float cpu0) {
  auto clock1 = runtime::system_clock();
  float cpu = runtime::cpu_time() - cpu0;
  // The counts are subtracted before the conversion to float, because a large count converted
  // first could lose the digits that make up a short interval.
  float wall = static_cast<float>(clock1.count - clock0.count) / static_cast<float>(clock1.rate);
  auto c = timing_module::time_text(cpu);
  auto w = timing_module::time_text(wall);
  listing.linchk(2);
  // The slash puts an empty line before the text, which makes the two lines given to linchk.
  const char* fmt = "(/1x,9a)";
  std::string text = ffmt::format(fmt, "For procedure ", procedure, " CPU Time was ", c[0] + " ", c[1],
                                  " and System Time was ", w[0] + " ", w[1], ".");
  listing.sysout.write(text);
  listing.syscrn.write(text);
}

}  // namespace

// Writes the summary to both the listing and the screen copy, then closes the files and stops with
// status 0. It does not return, so a STOP gets no timing line of its own.
[[noreturn]] void closeout(base::Job& job, const StartReadings& start) {
  base::Listing& listing = job.listing;
  base::Reader& reader = job.reader;
  reader.prtcmd(listing);
  listing.check_ieee_exceptions("during final processing");
  auto clock1 = runtime::system_clock();
  float cpu_minutes = (runtime::cpu_time() - start.cpu) / 60.0f;
  float sys_minutes =
      static_cast<float>(clock1.count - start.clock.count) / static_cast<float>(clock1.rate) / 60.0f;
  std::string times = ffmt::format("(/1x,5a)", "For this job, CPU Time in mins was ", minutes_text(cpu_minutes),
                                   " and System Time in mins was ", minutes_text(sys_minutes), ".");
  listing.sysout.write(times);
  listing.syscrn.write(times);

  std::string end_time = runtime::time_of_day();
  auto end_stamp = runtime::date_and_time();
  listing.linchk(2);
  // The time of day is cut by position into hours, minutes and the rest: "143005.250" is shown as
  // 14:30:05.250. The text must have at least four characters, or substr throws. The group in the
  // format is used twice, for the start and for the end.
  std::string start_end = ffmt::format("(/2(a,a,':',a,':',a))", "     Time Start = ", start.time_of_day.substr(0, 2),
                                       start.time_of_day.substr(2, 2), start.time_of_day.substr(4),
                                       "   Time End = ", end_time.substr(0, 2), end_time.substr(2, 2),
                                       end_time.substr(4));
  listing.sysout.write(start_end);
  listing.syscrn.write(start_end);

  std::string wall = ffmt::format("(/1x,5a)", "Wall Clock Time in mins for this job was ",
                                  minutes_text(sm::elaspedminutes(start.date_and_time, end_stamp)), ".");
  listing.sysout.write(wall);
  listing.syscrn.write(wall);

  // Output stops when the values run out, so the three pairs of the format serve for two texts and
  // one number.
  std::string words_used = ffmt::format("(/1x,3(a,i0))", "Maximum of ", reader.max_word_used, " words used.");
  listing.sysout.write(words_used);
  listing.syscrn.write(words_used);

  listing.sysout.put("(//10x,a)", "E X E C U T I O N   S U C C E S S F U L");

  if (job.options.batchmode == 1) listing.syscrn.close();  // the scratch file goes with it
  reader.input.close();
  listing.sysout.close();
  runtime::stop("NORMAL EXIT", 0);
}

void run(base::Job& job, const StartReadings& start, random_values_module::RandomValues& random) {
  base::Listing& listing = job.listing;
  base::Reader& reader = job.reader;
  input::DataSet data;  // the data set of the last PROC CHMATRIX
  for (;;) {
    // Both clocks are read before the statement is examined, so any page heading counts toward the
    // procedure's time.
    auto clock0 = runtime::system_clock();
    float cpu0 = runtime::cpu_time();
    const std::string first = word(reader, 1);
    if (first != "PROC") {
      if (first == "STOP") closeout(job, start);
      sm::error("Unrecognized input.");
    }
    reader.indent = 1;
    // A third word other than these two clears both flags, whereas a statement of two words leaves
    // them as the previous procedure had them.
    if (reader.word_count > 2) {
      job.debug = word(reader, 3) == "DEBUG" ? 1 : 0;
      job.debugsa = word(reader, 3) == "DEBUGSA" ? 1 : 0;
    }
    if (listing.lines < 30) listing.headng();
    // A PROC statement without a second word names no procedure.
    const std::string procedure = reader.word_count >= 2 ? reader.typed_words(2).text : std::string();
    // Copied, like the typed name above, before the dispatch: the procedures move the reader on,
    // and the name is still needed for the timing line.
    const std::string which = word(reader, 2);
    if (which == "CHMATRIX" || which == "XMATRIX") {
      proc_chmatrix(job, data);
    } else if (which == "ESTIM" || which == "ESTIMATE") {
      proc_estimate(job, data, random);
    } else if (which == "TITLE") {
      if (listing.lines < 30) listing.headng();
      reader.title(listing);
    } else if (which == "STOP") {
      closeout(job, start);
    } else {
      sm::error("Unrecognized procedure specified: " + which);
    }
    timing_line(listing, procedure, clock0, cpu0);
  }
}

}  // namespace vorl_job
