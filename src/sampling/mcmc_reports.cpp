// The reports of an MCMC run: each chain's summaries (the tables of the
// sampled, real and derived parameters with their percentiles and HPD
// intervals, DIC and WAIC, and on request the run-length table), the
// comparison of the chains, the closing lines and the summary file.
//
// The draws are not kept while sampling: each row reads its quantity's draws
// of the chain back from the sample file, so only one quantity's draws are
// held at a time.
#include "sampling/mcmc_reports.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/dimensions.h"
#include "base/fortran_format.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/text_helpers.h"
#include "derived/derivedest.h"
#include "input/data_set.h"
#include "likelihood/func.h"
#include "model/data_module.h"
#include "model/design.h"
#include "sampling/gibbsit.h"
#include "sampling/mcmc_stats.h"
#include "sampling/sample_file.h"

namespace sm = status_module;
namespace dm = data_module;
namespace ms = mcmc_stats;

namespace {

// A label of the listing shows this many characters before the numbers (30
// in the derived tables); built labels are cut to it everywhere.
constexpr std::size_t label_width = 20;
// The widths fit the row formats: one blank, a four-digit number and a colon take columns 1 to 6,
// so a label of 20 ends in column 26 and the numbers start at t27, while one of 30 ends in column
// 36 for t37. A change of width needs the matching change of the tab.
constexpr std::size_t derived_label_width = 30;

// Settings of the run-length table: each quantile to within r with
// probability s; eps the tolerance of the burn-in.
constexpr double rl_accuracy = 0.0125, rl_probability = 0.95, rl_tolerance = 0.001;
// The two ends of a central 95% interval; the run-length table gives a parameter one row for each.
constexpr std::array<double, 2> rl_quantiles = {0.025, 0.975};

std::string cut(std::string_view s, std::size_t n) { return std::string(s.substr(0, std::min(n, s.size()))); }

std::string dashes(std::size_t n) { return std::string(n, '-'); }

// The rule under a table: a label column of `label` dashes, then `numbers`
// columns of 14.
std::string rule(std::size_t label, int numbers) {
  // The result is 1 + label + 16 * numbers characters and a newline: rule(25, 4) is 90 characters
  // wide, its 25 being the four-digit number, the colon and a label of 20.
  std::string s = " " + dashes(label);
  for (int i = 0; i < numbers; ++i) s += "  " + dashes(14);
  return s + "\n";
}

// Here b counts the estimated betas, while the labels are kept by the number that run.column maps
// b to. Without a map, or past its end, b stands for itself. The fallback shows the mapped number:
// if column(3) is 7 and there is no label 7, the result is "beta 7".
std::string beta_label(const McmcRun& run, int b) {
  const int c = run.column.allocated() && b <= run.column.extent() ? run.column(b) : b;
  if (run.model->blabel.allocated() && c >= 1 && c <= run.model->blabel.extent()) return run.model->blabel(c).text;
  return "beta " + sm::adjustfmt(c);
}

// The index runs through consecutive blocks, and each bound is the last index of the block before
// it, so the order of the tests matters. With nbeta = 5 and first_sigma = 7, index 6 is mu(1), 7
// is mu(2) and 8 is sigma(1). An empty block has equal bounds and is passed over. Whatever lies
// beyond k, in practice k + 1, is the likelihood.
std::string summary_label(const McmcRun& run, int i) {
  if (i <= run.nbeta) return beta_label(run, i);
  if (i <= run.first_sigma)
    return cut((run.hyper.ndesign_betas < 1 ? "mu(" : "designbeta(") + sm::adjustfmt(i - run.nbeta) + ")",
               label_width);
  if (i <= run.first_rho) return cut("sigma(" + sm::adjustfmt(i - run.first_sigma) + ")", label_width);
  if (i <= run.k) return cut("rho(" + sm::adjustfmt(i - run.first_rho) + ")", label_width);
  return "-2log Likelihood";
}

// Only the upper bound is tested, so r must be at least 1; both callers count from 1.
std::string real_label(const model::Model& model, int r) {
  if (model.rlabel.allocated() && r <= model.rlabel.extent()) return model.rlabel(r).text;
  return "real " + sm::adjustfmt(r);
}

// As with the real labels, d must be 1 or more, and a parameter past the end of the label array
// gets a numbered name.
std::string derived_label(const model::Model& model, int d) {
  if (model.derived_labels.allocated() && d <= model.derived_labels.extent()) return model.derived_labels(d).text;
  return "Derived Parameter " + sm::adjustfmt(d);
}

// Does nothing when no summary file is open, so the report code can build and pass its lines
// without asking first. The newline is added here, so lines come without one.
void write_csv(units::TextUnit& summary_file, const std::string& line) {
  if (summary_file.is_open()) summary_file.write(line + "\n");
}

// The summary file's fields: each followed by a comma.
std::string csv_fields(std::initializer_list<std::string_view> fields) {
  // Since the last field has its comma too, results can be joined end to end with no separator
  // between them. An empty first field gives a leading comma, which leaves the Index column blank.
  std::string s;
  for (std::string_view f : fields) {
    s += f;
    s += ',';
  }
  return s;
}

// The order of these names must stay that of the values in the rows: summary_table puts the two
// jump columns between the mode and the percentiles, and other_table, which has no jumps, passes
// false.
std::string statistic_names(bool jumps) {
  std::string s = csv_fields({"Index", "Parameter", "Mean", "Standard Dev.", "Median", "Mode"});
  if (jumps) s += csv_fields({"Jumps(%)", "Jump Size"});
  s += csv_fields({"2.5th Percntile", "5th Percntile", "10th Percntile", "20th Percntile", "80th Percntile",
                   "90th Percntile", "95th Percntile", "97.5th Percntile"});
  // Lower and upper limit stand side by side for each level, the order in which the rows write out
  // their hpd values.
  for (double a : ms::alphalevel) {
    const std::string level = ffmt::format_line("(i2)", ms::credibility_level(a));
    s += csv_fields({level + "% Lower CI", level + "% Upper CI"});
  }
  return s;
}

std::string model_chain(const model::Model& model, int chain) { return model.name + " Chain " + sm::adjustfmt(chain); }

// The kinds of tables of a chain's report.
enum class Table { summary, real, derived };

// Reports on one chain by reading a quantity's draws into nodes_, reducing them to a row of
// statistics and printing that row to the listing and the summary file. The rows of the current
// table stay in rows_ until percentile_tables prints them, so that call must come before the next
// table refills rows_. Besides printing, it leaves results in the shared run: means and variances
// in series for the comparison of the chains, and the betas from which the next chain starts.
class ChainReport {
 public:
  // The run is held by reference and is changed by the report, so it must outlive this object. n_
  // is the number of stored draws of a single chain, not of the whole run.
  ChainReport(McmcRun& run, int chain) : run_(run), chain_(chain), n_(run.settings.samples) {}
  void write();

 private:
  // These three give the place of a quantity in a record. The k + 1 values, the likelihood last,
  // are followed by the reals and then the derived parameters. With k = 10 and nlogit = 20, the
  // values are fields 13 to 23, the reals 24 to 43, and the derived ones start at 44. They must
  // agree with the order in which the records are written.
  std::size_t field_of_value(int i) const { return static_cast<std::size_t>(3 + run_.k + i - 1); }
  std::size_t field_of_real(int r) const { return static_cast<std::size_t>(3 + 2 * run_.k + r); }
  std::size_t field_of_derived(int d) const { return static_cast<std::size_t>(3 + 2 * run_.k + run_.model->nlogit + d); }
  void read_draws(std::size_t field);
  void csv(const std::string& line) { write_csv(run_.summary_file, line); }

  void start();
  void run_length_table();
  void summary_table();
  void dic_and_waic();
  void percentile_tables(Table table, const std::vector<std::string>& labels);
  void covariate_note();
  void other_table(Table table);

  McmcRun& run_;
  int chain_;
  int n_;
  std::vector<double> nodes_;
  // Percentiles and HPD limits of the rows of the table being built.
  std::vector<ms::Row> rows_;
};

// The chain's draws of one field of the record, in draw order.
void ChainReport::read_draws(std::size_t field) {
  // The buffer is refilled at each call, so the draws of the previous field are gone afterwards.
  nodes_.resize(static_cast<std::size_t>(n_));
  // The chains lie one after another in the file, n_ records each, counted from 0: with 1000
  // draws, chain 3 starts at record 2000. The widening comes before the multiplication, so a long
  // run cannot overflow an int.
  const long long first = static_cast<long long>(chain_ - 1) * n_;
  bool ok = run_.sample_file.seek_record(first);
  // There is no seek inside the loop: it relies on read_field moving on to the next record after
  // each call. The first failed read ends the loop.
  for (int t = 0; ok && t < n_; ++t)
    ok = run_.sample_file.read_field(field, nodes_[static_cast<std::size_t>(t)]) == mcmc_file::SampleFile::Read::ok;
  if (!ok)
    sm::error("Cannot read back the draws of chain " + sm::adjustfmt(chain_) + " from the MCMC sample file " +
              run_.sample_file.name() + ": it holds fewer or shorter records than were written.");
}

// The chain number is printed only in a run of several chains; with a single chain it would tell
// the reader nothing.
void ChainReport::start() {
  base::Listing& listing = *run_.listing;
  listing.headng();
  listing.linchk(1);
  listing.sysout.write(" " + dashes(110) + "\n");
  if (run_.settings.chains > 1) {
    listing.linchk(1);
    listing.sysout.put("(a,i0)", " Markov Chain Number ", chain_);
  }
}

// Covers the k sampled parameters but not the likelihood. One read of the file serves both
// quantiles of a parameter, and a result other than ok gives a row of "n/a" instead of ending the
// report.
void ChainReport::run_length_table() {
  base::Listing& listing = *run_.listing;
  listing.linchk(2);
  listing.sectionhead(" Sampling Requirements for Parameters of " + run_.model->name, 110, 0);
  listing.sysout.put("(1x,a,18x,a,a,a)", "Parameter", "Quantile*  Burn-In Samples", "  Samples to Keep  Skip for Indep.  ",
                 "Skip for 1st Order MC");
  listing.sysout.put("(1x,25('-'),2x,9('-'),3(2x,15('-')),2x,21('-'))");
  for (int i = 1; i <= run_.k; ++i) {
    listing.outtext(run_.model->name.substr(0, 43) + " Chain " + sm::adjustfmt(chain_) + ", Sample Size Parameter " +
                sm::adjustfmt(i));
    read_draws(field_of_value(i));
    const std::string label = cut(summary_label(run_, i), label_width);
    for (double q : rl_quantiles) {
      const gibbsit::RunLength g = gibbsit::gibbmain(nodes_, q, rl_accuracy, rl_probability, rl_tolerance);
      if (g.code == gibbsit::ok)
        listing.sysout.put("(1x,i4,':',a,t27,3x,f5.3,3x,4(2x,i8,7x))", i, label, q, g.burn_in, g.keep, g.k0, g.k1);
      else  // a row that cannot be formed (too few draws, a parameter that never moves)
        listing.sysout.put("(1x,i4,':',a,t27,3x,f5.3,3x,4(2x,a8,7x))", i, label, q, "n/a", "n/a", "n/a", "n/a");
    }
  }
  listing.sysout.put("(1x,a,f6.4,a,f4.2,a)", "*The quantile is to be estimated to within ", rl_accuracy,
                 " with probability ", rl_probability, ".");
  listing.sysout.put("(/)");
}

// Goes one past k to take in the likelihood, which gets a line but no jump columns. For the others
// it also stores what later steps need: rows_ for the percentile tables, series for the comparison
// of the chains, and the new xbeta, which dic_and_waic evaluates.
void ChainReport::summary_table() {
  base::Listing& listing = *run_.listing;
  const int k = run_.k;
  listing.linchk(3);
  listing.sectionhead(std::string(sm::trim_right(sm::link_name(run_.model->nlink))) + " Link Function Parameters of " + run_.model->name,
                  90, 0);
  listing.sysout.write(" Parameter" + std::string(16, ' ') + "    Mean          Standard Dev. " + std::string(4, ' ') +
                   "Median" + std::string(10, ' ') + "Mode " + std::string(9, ' ') + "Jumps(%) Jump Size\n");
  // The newline is taken off so that the two narrower jump columns can be added to the same line.
  std::string rule_line = rule(25, 4);
  rule_line.pop_back();
  listing.sysout.write(rule_line + "  " + dashes(8) + " " + dashes(9) + "\n");
  csv(std::string(sm::trim_right(sm::link_name(run_.model->nlink))) + " Link Function Parameters of " + model_chain(*run_.model, chain_));
  csv(statistic_names(true));

  // There are k entries and none for the likelihood, so the loop must leave at k + 1 before it
  // stores a row; index k would lie outside the vector. The percentile tables therefore do not
  // show the likelihood.
  rows_.assign(static_cast<std::size_t>(k), ms::Row{});
  const std::string name = run_.model->name.substr(0, 42);
  for (int i = 1; i <= k + 1; ++i) {
    listing.outtext(name + " Chain " + sm::adjustfmt(chain_) + ", Summarizing Parameter " + sm::adjustfmt(i));
    read_draws(field_of_value(i));
    const ms::Row r = ms::row_statistics(nodes_, run_.sumbeta(i));
    const std::string label = summary_label(run_, i);
    const std::string mean = listing.f14(r.mean), sd = listing.f14(r.sd), med = listing.f14(r.median), mode = listing.f14(r.mode);
    listing.linchk(1);
    if (i > k) {
      listing.sysout.put("(1x,i4,':',a,t27,4('  ',a14))", i, label, mean, sd, med, mode);
      csv(csv_fields({"", label, mean, sd, med, mode}));
      break;
    }
    rows_[static_cast<std::size_t>(i - 1)] = r;
    // The variance is stored, not the standard deviation that the row prints, because the
    // convergence statistics work on variances.
    run_.series(chain_, i, 1) = r.mean;
    run_.series(chain_, i, 2) = r.variance;
    // The next chain starts from the posterior means of the betas; the
    // stored betas carry their scale factors, the sampled ones do not.
    if (i <= run_.nbeta) (*run_.xbeta)(i) = r.mean / run_.scale(i);
    // A percentage of the sampling steps, not of the stored draws: 10000 draws with a thinning of
    // 2 are 20000 steps, so 9000 jumps give 45.0. The product is formed in 64 bits since it may
    // exceed an int.
    const double jumps = static_cast<double>(run_.njumpsparm(i) * 100) /
                         static_cast<double>(static_cast<std::int64_t>(n_) * run_.settings.thinning);
    const double size = run_.jumpsize(i);
    listing.sysout.put("(1x,i4,':',a,t27,4('  ',a14),f10.1,f10.5)", i, label, mean, sd, med, mode, jumps, size);
    std::string line = ffmt::format_line("(i10)", i) + "," + label + "," + mean + "," + sd + "," + med + "," + mode +
                       "," + ffmt::format_line("(f10.1)", jumps) + "," + ffmt::format_line("(f10.5)", size) + ",";
    // The percentiles come first and the HPD limits after them, as statistic_names lists them.
    for (double p : r.percentiles) line += listing.f14(p) + ",";
    for (double h : r.hpd) line += listing.f14(h) + ",";
    csv(line);
  }
}

// Must run after summary_table, which has put the posterior means, without their scale factors,
// into xbeta. Before that call xbeta does not hold the means, and the DIC would be taken at the
// wrong point.
void ChainReport::dic_and_waic() {
  base::Listing& listing = *run_.listing;
  // The objective at the posterior-mean betas is also where the next chain
  // starts from.
  func(listing, *run_.model, run_.nbeta, *run_.xbeta, run_.objective, *run_.parm, *run_.beta, *run_.design);
  // The entry of sumbeta at k + 1 belongs to the likelihood. By the usual definition of DIC, a
  // mean of 105 over the draws and a value of 100 at the posterior means give a penalty of 2 *
  // (105 - 100) = 10 and a DIC of 110.
  const ms::Dic d = ms::dic(run_.sumbeta(run_.k + 1), n_, run_.objective);
  const ms::Waic w = ms::waic(run_.sum_for_waic, run_.waic_cells, n_);
  if (w.floored > 0)
    listing.warn("WAIC: " + std::to_string(w.floored) + " of the observed cells have probability 0 in every stored draw of chain " +
             sm::adjustfmt(chain_) + "; each counts at the log of the smallest normal double.");
  const std::pair<const char*, double> lines[] = {{"-2log Likelihood for means of beta estimates = ", d.dhat},
                                                  {"Penalty function 2*p_D for DIC = ", d.penalty},
                                                  {"DIC = ", d.dic},
                                                  {"WAIC = ", w.waic}};
  listing.linchk(2);
  for (const auto& [text, value] : lines) listing.sysout.write(std::string(6, ' ') + text + sm::adjustl(listing.f14(value)) + "\n");
  // The indices pick from lines above, so its order matters; the penalty, index 1, goes to the
  // listing but not to the summary file. The leading comma leaves the Index column empty.
  for (int l : {0, 2, 3}) csv("," + std::string(lines[l].first) + sm::adjustl(listing.f14(lines[l].second)));
}

// Prints from rows_ as the table just built left it; labels must hold at least as many entries, in
// the same order. Nothing is written to the summary file here, since the rows there already carry
// these values.
void ChainReport::percentile_tables(Table table, const std::vector<std::string>& labels) {
  base::Listing& listing = *run_.listing;
  const bool derived = table == Table::derived;
  const std::size_t width = derived ? derived_label_width : label_width;
  const std::string blanks(derived ? 28 : 18, ' ');
  const char* row = derived ? "(1x,i4,':',a,t37,4('  ',a14))" : "(1x,i4,':',a,t27,4('  ',a14))";
  const char* row6 = derived ? "(1x,i4,':',a,t37,6('  ',a14))" : "(1x,i4,':',a,t27,6('  ',a14))";
  const std::size_t count = rows_.size();
  // Eight percentiles would make the lines too wide, so they are split: the first pass prints
  // entries 0 to 3, the 2.5th to the 20th, and the second entries 4 to 7, the 80th to the 97.5th.
  for (int half = 0; half < 2; ++half) {
    listing.linchk(3);
    listing.sysout.write("\n");
    listing.sysout.write(half == 0 ? " Parameter" + blanks + "2.5th Percntile 5th Percntile  " + " 10th Percntile  20th Percntile  \n"
                               : " Parameter" + blanks + "80th Percntile  90th Percntile  " + "95th Percntile  97.5th Percntile  \n");
    listing.sysout.write(rule(width + 5, 4));
    for (std::size_t i = 0; i < count; ++i) {
      const auto& p = rows_[i].percentiles;
      const std::size_t o = half == 0 ? 0 : 4;
      listing.linchk(1);
      listing.sysout.put(row, static_cast<int>(i + 1), labels[i], listing.f14(p[o]), listing.f14(p[o + 1]), listing.f14(p[o + 2]),
                     listing.f14(p[o + 3]));
    }
  }
  listing.linchk(4);
  listing.sysout.write("\n");
  std::string levels(derived ? 38 : 28, ' ');
  for (double a : ms::alphalevel)
    levels += ffmt::format_line("(i2)", ms::credibility_level(a)) + "% HPD Credibility Intervals   ";
  listing.sysout.write(levels + "\n");
  std::string head = " Parameter" + blanks;
  // The layout is fixed at three levels: three pairs of headings here, six rule columns and h[0]
  // to h[5] below. Another number of entries in alphalevel would need all of these changed.
  for (int j = 0; j < 3; ++j) head += " Lower           Upper          ";
  listing.sysout.write(head + "\n");
  listing.sysout.write(rule(width + 5, 6));
  for (std::size_t i = 0; i < count; ++i) {
    const auto& h = rows_[i].hpd;
    listing.linchk(1);
    listing.sysout.put(row6, static_cast<int>(i + 1), labels[i], listing.f14(h[0]), listing.f14(h[1]), listing.f14(h[2]),
                   listing.f14(h[3]), listing.f14(h[4]), listing.f14(h[5]));
  }
}

// Which covariate values the real and derived parameters of the draws were
// computed at.
void ChainReport::covariate_note() {
  base::Listing& listing = *run_.listing;
  const input::DataSet& data = *run_.data;
  if (run_.model->licovs == 0 && run_.model->design.function_count <= 0) return;
  // One line for each covariate and four more: the blank line, the heading and the two column
  // lines. Three covariates make 7.
  listing.linchk(data.nicovs + 4);
  const bool given = run_.model->nicvalues > 0, standardised = run_.data->stdic != 0;
  const bool three = standardised;  // value, mean and SD
  std::string heading;
  if (given && standardised)
    heading = " Following estimates based on user-specified individual covariate values that were standardized:";
  else if (given)
    heading = " Following estimates based on user-specified individual covariate values not standardized:";
  else if (standardised)
    heading = std::string(6, ' ') + "Following estimates based on standardized individual covariate values:";
  else
    heading = std::string(6, ' ') + "Following estimates based on unstandardized individual covariate values:";
  listing.sysout.write("\n" + heading + "\n");
  const std::string margin(10, ' ');
  listing.sysout.write(margin + "Variable   Value         " + (three ? "Mean          SD           " : "") + "\n");
  listing.sysout.write(margin + "---------  ------------- " + (three ? "------------- -------------" : "") + "\n");
  for (int i = 1; i <= data.nicovs; ++i) {
    // Cut and then padded to 11 characters, the width of "Variable" and its three blanks in the
    // column heading, so that the values line up whatever the length of the name.
    std::string name = cut(run_.data->icname.allocated() && i <= run_.data->icname.extent() ? run_.data->icname(i).text : "", 11);
    name.resize(11, ' ');
    // The covariate of the first encounter history stands in when neither given values nor means
    // were used; with no histories the missing value is shown instead.
    const double first_record = data.encounters.allocated() && data.nhist >= 1 ? data.encounters(1).ind_covariates(i)
                                                                              : sm::missrwp;
    std::string value;
    // User-given values take precedence. Otherwise a nonzero icmeans selects the mean, which is 0
    // once standardized: a covariate with mean 12.5 shows 12.5 unstandardized and 0.0
    // standardized. The literal is padded to 14 characters, the width of the other numbers, to
    // keep the next columns in place.
    if (given)
      value = listing.f14(run_.model->icvalues(i));
    else if (standardised)
      value = run_.data->icmeans != 0 ? "0.0" + std::string(11, ' ') : listing.f14(first_record);
    else
      value = listing.f14(run_.data->icmeans != 0 ? run_.data->icvrmn(i) : first_record);
    std::string line = margin + name + value;
    if (three) line += listing.f14(run_.data->icvrmn(i)) + listing.f14(run_.data->icvrsd(i));
    listing.sysout.write(line + "\n");
  }
}

// The table of the real or of the derived parameters, with its percentile
// and HPD tables.
void ChainReport::other_table(Table table) {
  // Both kinds of table share this code, and the derived flag picks the count, the widths, the
  // fields and the sums. A count of 0 would still print the headings, so write() leaves out the
  // derived table when there are no derived parameters.
  base::Listing& listing = *run_.listing;
  const bool derived = table == Table::derived;
  const int count = derived ? run_.nderived : run_.model->nlogit;
  listing.headng();
  listing.linchk(4);
  listing.sectionhead((derived ? "Derived Parameters of " : "Real Function Parameters of ") + run_.model->name, 90, 0);
  const std::size_t width = derived ? derived_label_width : label_width;
  listing.sysout.write(" Parameter" + std::string(derived ? 26 : 16, ' ') + "    Mean          Standard Dev. " +
                   std::string(4, ' ') + "Median" + std::string(10, ' ') + "Mode \n");
  listing.sysout.write(rule(width + 5, 4));
  csv((derived ? "Derived Parameters of " : "Real Function Parameters of ") + model_chain(*run_.model, chain_));
  csv(statistic_names(false));

  rows_.assign(static_cast<std::size_t>(count), ms::Row{});
  std::vector<std::string> labels;
  const std::string name = run_.model->name.substr(0, 37);
  const char* row = derived ? "(1x,i4,':',a,t37,4('  ',a14))" : "(1x,i4,':',a,t27,4('  ',a14))";
  for (int r = 1; r <= count; ++r) {
    listing.outtext(name + " Chain " + sm::adjustfmt(chain_) + (derived ? ", Summarizing Derived Parameter " : ", Summarizing Real Parameter ") +
                sm::adjustfmt(r));
    read_draws(derived ? field_of_derived(r) : field_of_real(r));
    const ms::Row s = ms::row_statistics(nodes_, derived ? run_.sumderived(r) : run_.sumparm(r));
    rows_[static_cast<std::size_t>(r - 1)] = s;
    // In series the reals follow directly after the k sampled parameters, as the likelihood has no
    // place there, unlike in the file's records. With k = 10 and nlogit = 20, real 3 goes to 13
    // and derived 3 to 33.
    const int q = run_.k + (derived ? run_.model->nlogit : 0) + r;
    run_.series(chain_, q, 1) = s.mean;
    run_.series(chain_, q, 2) = s.variance;
    const std::string label = derived ? derived_label(*run_.model, r) : real_label(*run_.model, r);
    labels.push_back(label);
    const std::string mean = listing.f14(s.mean), sd = listing.f14(s.sd), med = listing.f14(s.median), mode = listing.f14(s.mode);
    listing.linchk(1);
    listing.sysout.put(row, r, label, mean, sd, med, mode);
    std::string line = ffmt::format_line("(i10)", r) + "," + label + "," + mean + "," + sd + "," + med + "," + mode + ",";
    for (double p : s.percentiles) line += listing.f14(p) + ",";
    for (double h : s.hpd) line += listing.f14(h) + ",";
    csv(line);
  }
  percentile_tables(table, labels);
}

// The order is binding in two places: dic_and_waic needs the means that summary_table puts into
// xbeta, and the summary percentiles must be printed before other_table overwrites rows_. The
// labels stop at k to match the rows kept.
void ChainReport::write() {
  start();
  if (run_.settings.run_length) run_length_table();
  summary_table();
  dic_and_waic();
  std::vector<std::string> labels;
  for (int i = 1; i <= run_.k; ++i) labels.push_back(summary_label(run_, i));
  percentile_tables(Table::summary, labels);
  covariate_note();
  other_table(Table::real);
  if (run_.nderived > 0) other_table(Table::derived);
}

}  // namespace

// The draws and rows go when the report object does; what lasts is in run. Each chain needs this
// call before the comparison of the chains, which reads the means and variances stored here.
void mcmc_chain_report(McmcRun& run, int chain) {
  ChainReport report(run, chain);
  report.write();
}

// Works from the stored means and variances alone and does not read the sample file again. A
// single chain has nothing to be compared with, so it returns without printing. The derived
// parameters are not compared: the loop ends with the reals.
void mcmc_convergence_report(McmcRun& run) {
  base::Listing& listing = *run.listing;
  const int m = run.settings.chains;
  if (m <= 1) return;
  listing.headng();
  listing.linchk(5);
  listing.sectionhead("Convergence Diagnostis for " + run.model->name, 73, 0);
  listing.sysout.write(" Parameter" + std::string(18, ' ') + "  W               B               R-hat*       \n");
  listing.sysout.write(rule(25, 3));
  listing.sysout.write(" Beta Parameters\n");
  std::vector<double> means(static_cast<std::size_t>(m)), variances(static_cast<std::size_t>(m));
  for (int i = 1; i <= run.k + run.model->nlogit; ++i) {
    // The headings appear as the index enters a block. Without hyperdistribution parameters nbeta
    // equals k, and the test on run.k keeps an empty heading from being printed before the reals.
    if (i == run.nbeta + 1 && run.nbeta < run.k) listing.sysout.write(" Hyperdistribution Parameters\n");
    if (i == run.k + 1) listing.sysout.write(" Real Parameters\n");
    for (int c = 1; c <= m; ++c) {
      means[static_cast<std::size_t>(c - 1)] = run.series(c, i, 1);
      variances[static_cast<std::size_t>(c - 1)] = run.series(c, i, 2);
    }
    const ms::Convergence v = ms::convergence(means, variances, run.settings.samples);
    // Reals are numbered from 1 again: with k = 10, index 13 is shown as real 3.
    const bool real = i > run.k;
    listing.linchk(1);
    listing.sysout.put("(1x,i4,':',a,t27,3('  ',a14))", real ? i - run.k : i,
                   real ? real_label(*run.model, i - run.k) : summary_label(run, i), listing.f14(v.w), listing.f14(v.b), listing.f14(v.rhat));
  }
  listing.sysout.write(" *R-hat should be near 1 (<1.1) to provide useful estimates.\n");
}

// Writes the counts and file names as SAS and R assignments, ready to be copied into a program
// that reads the sample file. It also closes the summary file, so it must come after the reports
// that write to it.
void mcmc_closing_lines(McmcRun& run) {
  base::Listing& listing = *run.listing;
  const std::string margin(6, ' ');
  std::string file(sm::trim_right(run.settings.sample_file));
  listing.headng();
  listing.linchk(18);
  const std::pair<const char*, int> counts[] = {{"ncovs", run.nbeta},      {"nmeans", run.hyper.nmeans},
                                                {"ndesigns", run.hyper.ndesign_betas}, {"nsigmas", run.hyper.nsigmas},
                                                {"nrhos", run.hyper.nrhos},      {"nlogit", run.model->nlogit},
                                                {"nderived", run.nderived}};
  // Runs in parallel with counts: entry j describes count j, and both loops below take seven of
  // them. A new count needs an entry in both and a new loop limit.
  const char* what[] = {"beta", "mean", "design matrix", "sigma", "rho", "real", "derived"};
  std::string out = "\n\n" + margin + "SAS Macro Variable Values:\n";
  for (std::size_t j = 0; j < 7; ++j)
    out += margin + "%let " + counts[j].first + "=" + sm::adjustfmt(counts[j].second) + "; * Number of " + what[j] +
           " estimates;\n";
  out += margin + "%let MCMCfile='" + file + "'; * Name and path to the MCMC.BIN file;\n";
  out += "\n\n" + margin + "R Variable Values:\n";
  for (std::size_t j = 0; j < 7; ++j)
    out += margin + counts[j].first + " <- " + sm::adjustfmt(counts[j].second) + "; # Number of " + what[j] +
           " estimates\n";
  // R reads a backslash in a quoted name as an escape: each is doubled.
  std::string r_name;
  for (char ch : file) {
    r_name += ch;
    if (ch == '\\') r_name += ch;
  }
  out += margin + "filename <- \"" + r_name + "\"; # Name and path to the MCMC.BIN file\n";
  if (run.summary_file.is_open()) {
    out += "\n\n" + margin + "CSV Summary File:\n";
    out += margin + std::string(sm::trim_right(run.settings.summary_file)) + "\n";
  }
  listing.sysout.write(out);

  // The summary file is complete: it is closed here, so that its last lines
  // reach the disc now and a write that failed is reported.
  if (run.summary_file.is_open()) {
    // The name is copied while the file is still open, as the message is built after the close.
    const std::string name = run.summary_file.name();
    // Cleared first, so that an error left by some earlier call is not given as the reason.
    errno = 0;
    // The flush pushes out what is still buffered, and ferror then catches a write that failed
    // earlier in the run. In that case errno may still be 0, and the message says "unknown
    // reason".
    const bool written = std::fflush(run.summary_file.file()) == 0 && std::ferror(run.summary_file.file()) == 0;
    // Saved at once, because closing the file can change errno.
    const int err = errno;
    run.summary_file.close();
    if (!written)
      sm::error("Cannot write the MCMC summary file " + name + ": " +
                (err != 0 ? std::string(std::strerror(err)) : std::string("unknown reason")) + ".");
  }
}

// Evaluates the derived parameters at the betas now in xbeta, so it belongs after a draw has been
// placed there; the values go to run.derived_values, which the next call reuses. icflag starts
// from 0 at each call, and what it holds afterwards is not used.
void mcmc_derived_of_draw(McmcRun& run) {
  int icflag = 0;
  derived_values_of_draw(*run.listing, *run.data, *run.model, run.nbeta, *run.xbeta, *run.parm, *run.beta, *run.design, icflag,
                         run.derived_values);
}
