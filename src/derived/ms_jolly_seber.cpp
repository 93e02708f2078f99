// Derived parameters of the multi-state Jolly-Seber models: the
// super-population and the abundance of each state and occasion from the
// model's chance of capturing an entrant at least once (p*), the abundances
// from the animals caught and their capture probability alone, and the
// expected occasions of ingress and egress with two residence times.
#include "derived/ms_jolly_seber.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/model_settings.h"
#include "base/numeric_utilities.h"
#include "derived/derived_sets.h"
#include "input/data_set.h"
#include "likelihood/ms_jolly_seber_model.h"
#include "likelihood/state_chain.h"
#include "model/data_module.h"

namespace derived {

namespace sm = status_module;
namespace dm = data_module;
namespace js = ms_jolly_seber;

namespace {

const double not_a_number = std::numeric_limits<double>::quiet_NaN();

// The animals of group g in record i.
double frequency(const input::DataSet& data, int i, int g) {
  const Encounter_data& r = data.encounters(i);
  return static_cast<double>(r.observed(g) + r.lost_on_capture(g));
}

// Record by record where the reals differ between records (individual
// covariates) or a record's occasions end early (unsampled occasions, losses
// on capture); else group by group.
bool by_record(const DerivedCall& call) { return call.model->licovs != 0 || call.data.lmissdots != 0 || call.data.loss_on_caps != 0; }

// The reals at the covariates of record i.
void reals_of_record(DerivedCall& call, int i) {
  base::Listing& listing = *call.listing;
  call.k = 1;
  dm::reals_from_betas(listing, *call.model, call.transform, call.nbeta, call.betast.data(), call.parm.data(), call.beta.data(), call.design, i, call.k);
}

// The model of group g at call.parm. The remainders are floored as the
// likelihood floors them; the penalty they add is the likelihood's business
// and is dropped.
js::Model model_of(DerivedCall& call, js::Work& w, int g) {
  const input::DataSet& data = call.data;
  double dropped_penalty = 0.0;
  js::Model m{data.nstrta, data.noccas, 0, 0, g, false, call.parm.data(), &w, &dropped_penalty,
              call.model->pent_first != 0, &data, &call.model->pims};
  m.N = m.nS * (m.K + 1) + 1;
  w.size(m.nS, m.K, m.nS);
  m.shares();
  m.entries();
  m.movements();
  m.penalty = nullptr;  // the model outlives this call; its rows are filled
  return m;
}

// The occupancy of an entrant at occasions 1..L (rows of `rows`, each the
// distribution over the model's states) and p*, the chance of capturing it
// at least once at occasions 1..L; an occasion the cells leave unsampled is
// no chance of capture.
double occupancy(const js::Model& m, int L, std::span<const Cell2> cells, std::vector<std::vector<double>>& rows) {
  // Row 0 the entrant, row 1 not captured yet.
  state_chain::Chain& chain = m.w->chain;
  m.begin(chain, 2);
  auto sampled = [&](int t) { return cells.empty() || cells[static_cast<std::size_t>(t - 1)][0] != '.'; };
  double pstar = 0.0;
  for (int i = 0; i < L; ++i) {
    const int t = i + 1;
    m.survivals(i);
    m.step(chain, i, 1);
    m.step(chain, i, 0);
    if (sampled(t)) pstar += m.first_capture(chain.row(1), t);
    // State q at [q], as the tables read it.
    std::vector<double>& row = rows[static_cast<std::size_t>(t)];
    row.assign(static_cast<std::size_t>(m.N) + 1, 0.0);
    std::copy_n(chain.row(0), m.N, row.begin() + 1);
  }
  return pstar;
}

// The animals caught in group g, released or lost, each sum in single
// precision.
double caught(const input::DataSet& data, int g) {
  float released = 0.0f, lost = 0.0f;
  // Every code of release counts, the events of the hidden-Markov form too.
  for (int s = 1; s <= data.u.extent(3); ++s)
    for (int t = 1; t <= data.u.extent(1); ++t) {
      released += data.u(t, g, s);
      lost += data.ul(t, g, s);
    }
  return static_cast<double>(released + lost);
}

void warn_no_chance(base::Listing& listing, int g) {
  listing.warn("Group " + sm::adjustfmt(g) +
           " has animals whose probability of being caught at least once (p*) is 0: its abundance estimates are "
           "not a number.");
}

// The capture probability at occasion k of an animal that arrived then.
double arrival_capture(const DerivedCall& call, int s, int g, int k) {
  return call.parm(call.model->pims(2, s, 1, g).pimrows(k).col(k));
}

// ---- the tables ---------------------------------------------------------------

// A set made of n elements of an evaluation from element `from` on, with the
// matching block of its matrix.
Set part(const Set& whole, int from, int n) {
  Set s(n);
  for (int i = 1; i <= n; ++i) {
    s.parmest(i) = whole.parmest(from + i - 1);
    for (int j = 1; j <= n; ++j) s.vcdmat(i, j) = whole.vcdmat(from + i - 1, from + j - 1);
  }
  return s;
}

// The closed-population interval, with the animals not yet known floored
// above 0 rather than left without an interval.
void closed_row_limits(Set& s, int k, double known) {
  s.parmse(k) = standard_error(s.vcdmat(k, k));
  const Interval iv =
      closed_population_interval(known, std::max(s.parmest(k) - known, sm::minlog), s.parmse(k));
  s.parmlci(k) = iv.lower;
  s.parmuci(k) = iv.upper;
}

void four(base::Listing& listing, const char* format, const Set& s, int k, int g) {
  listing.sysout.put(format, g, listing.f14(s.parmest(k)), listing.f14(s.parmse(k)), listing.f14(s.parmlci(k)), listing.f14(s.parmuci(k)));
}

void state_head(base::Listing& listing) {
  listing.sysout.put("(53x,'95% Confidence Interval')");
  listing.sysout.put("(1x,'Grp. Str. Occ.    Abundance      Standard Error',6x,'Lower',11x,'Upper')");
  listing.sysout.put("(1x,4('-'),1x,4('-'),1x,4('-'),1x,4(2x,'--------------'))");
}

void summed_head(base::Listing& listing) {
  listing.sysout.put("(48x,'95% Confidence Interval')");
  listing.sysout.put("(1x,'Grp. Occ.    Abundance      Standard Error',6x,'Lower',11x,'Upper')");
  listing.sysout.put("(1x,4('-'),1x,4('-'),1x,4(2x,'--------------'))");
}

// Rows by group, state and occasion; M the animals encountered there.
void state_rows(base::Listing& listing, const input::DataSet& data, Set& s) {
  int k = 0;
  for (int g = 1; g <= data.ngrps; ++g)
    for (int st = 1; st <= data.nstrta; ++st)
      for (int t = 1; t <= data.noccas; ++t) {
        ++k;
        closed_row_limits(s, k, data.nstarstate(t, st, g));
        listing.linchk(1);
        listing.sysout.put("(1x,i4,4x,a1,1x,i4,1x,4(2x,a14))", g, std::string(1, data.strata[static_cast<std::size_t>(st - 1)]),
                       t, listing.f14(s.parmest(k)), listing.f14(s.parmse(k)), listing.f14(s.parmlci(k)), listing.f14(s.parmuci(k)));
      }
}

void summed_rows(base::Listing& listing, const input::DataSet& data, Set& s) {
  int k = 0;
  for (int g = 1; g <= data.ngrps; ++g)
    for (int t = 1; t <= data.noccas; ++t) {
      ++k;
      double known = 0.0;
      for (int st = 1; st <= data.nstrta; ++st) known += data.nstarstate(t, st, g);
      closed_row_limits(s, k, known);
      listing.linchk(1);
      listing.sysout.put("(1x,i4,1x,i4,1x,4(2x,a14))", g, t, listing.f14(s.parmest(k)), listing.f14(s.parmse(k)),
                     listing.f14(s.parmlci(k)), listing.f14(s.parmuci(k)));
    }
}

}  // namespace

void msjspstar(DerivedCall& call, FArray<double, 1>& out) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  const int G = data.ngrps, S = data.nstrta, K = data.noccas;
  for (int i = 1; i <= out.extent(); ++i) out(i) = 0.0;
  js::Work w;
  std::vector<std::vector<double>> rows(static_cast<std::size_t>(K) + 1);
  std::vector<std::vector<double>> nprime(static_cast<std::size_t>(K) + 1);
  const bool records = by_record(call);
  for (int g = 1; g <= G; ++g) {
    for (auto& r : nprime) r.assign(static_cast<std::size_t>(S * (K + 1) + 2), 0.0);
    double super = 0.0;
    bool none = false;
    if (!records) {
      int first = 0;
      for (int i = 1; i <= data.nhist && first == 0; ++i)
        if (frequency(data, i, g) > 0.0) first = i;
      if (first == 0) continue;
      reals_of_record(call, first);
      const js::Model m = model_of(call, w, g);
      const double pstar = occupancy(m, K, {}, rows);
      none = !(pstar > 0.0);
      super = caught(data, g) / pstar;
      for (int t = 1; t <= K; ++t)
        for (std::size_t q = 0; q < rows[static_cast<std::size_t>(t)].size(); ++q)
          nprime[static_cast<std::size_t>(t)][q] = rows[static_cast<std::size_t>(t)][q] * super;
    } else {
      // Each record's animals over its own occasions; a record adds nothing
      // to the occasions after its last one.
      for (int i = 1; i <= data.nhist; ++i) {
        const double f = frequency(data, i, g);
        if (!(f > 0.0)) continue;
        const auto cells = data.encounters(i).enc_hist.span();
        const int L = data.encounters(i).lost_on_capture(g) > 0.0f ? input::lastlc(data, cells) : input::lastsm(data, cells);
        if (L < 1) continue;
        reals_of_record(call, i);
        const js::Model m = model_of(call, w, g);
        const double pstar = occupancy(m, L, cells, rows);
        if (!(pstar > 0.0)) {
          none = true;
          continue;
        }
        super += f / pstar;
        for (int t = 1; t <= L; ++t)
          for (std::size_t q = 0; q < rows[static_cast<std::size_t>(t)].size(); ++q)
            nprime[static_cast<std::size_t>(t)][q] += f * rows[static_cast<std::size_t>(t)][q] / pstar;
      }
    }
    if (none) {
      warn_no_chance(listing, g);
      out(g) = not_a_number;
      for (int st = 1; st <= S; ++st)
        for (int t = 1; t <= K; ++t) out(G + (g - 1) * S * K + (st - 1) * K + t) = not_a_number;
      for (int t = 1; t <= K; ++t) out(G + G * S * K + (g - 1) * K + t) = not_a_number;
      continue;
    }
    out(g) = super;
    for (int t = 1; t <= K; ++t)
      for (int st = 1; st <= S; ++st) {
        double n = 0.0;
        for (int a = 1; a <= K; ++a) n += nprime[static_cast<std::size_t>(t)][static_cast<std::size_t>(S + (st - 1) * K + a)];
        out(G + (g - 1) * S * K + (st - 1) * K + t) = n;
        out(G + G * S * K + (g - 1) * K + t) += n;
      }
  }
}

void msjsnstar(DerivedCall& call, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  const int G = data.ngrps, S = data.nstrta, K = data.noccas;
  for (int i = 1; i <= out.extent(); ++i) out(i) = 0.0;
  auto element = [&](int g, int s, int k) -> double& { return out((g - 1) * S * K + (s - 1) * K + k); };
  // A capture probability of 0 leaves the animals counted as they are.
  auto scaled = [](double n, double p) { return p >= js::tiny ? n / p : n; };
  if (!by_record(call)) {
    reals_of_record(call, 1);
    for (int g = 1; g <= G; ++g)
      for (int s = 1; s <= S; ++s)
        for (int k = 1; k <= K; ++k) element(g, s, k) = scaled(call.data.nstarstate(k, s, g), arrival_capture(call, s, g, k));
  } else {
    for (int g = 1; g <= G; ++g)
      for (int i = 1; i <= data.nhist; ++i) {
        const double f = frequency(data, i, g);
        if (!(f > 0.0)) continue;
        const auto cells = data.encounters(i).enc_hist.span();
        const int L = data.encounters(i).lost_on_capture(g) > 0.0f ? input::lastlc(data, cells) : input::lastsm(data, cells);
        reals_of_record(call, i);
        for (int k = 1; k <= L; ++k) {
          const char c = cells[static_cast<std::size_t>(k - 1)][0];
          if (c == '.' || c == '0') continue;
          const int s = barker_ms::code_of(data, c);
          if (s < 1 || s > S) continue;  // an event code says nothing of the state
          element(g, s, k) += scaled(f, arrival_capture(call, s, g, k));
        }
      }
  }
  for (int g = 1; g <= G; ++g)
    for (int k = 1; k <= K; ++k) {
      double sum = 0.0;
      for (int s = 1; s <= S; ++s) sum += element(g, s, k);
      out(G * S * K + (g - 1) * K + k) = sum;
    }
}

void msjsgress(DerivedCall& call, FArray<double, 1>& out) {
  const input::DataSet& data = call.data;
  const int G = data.ngrps, K = data.noccas;
  for (int i = 1; i <= out.extent(); ++i) out(i) = 0.0;
  js::Work w;
  for (int g = 1; g <= G; ++g) {
    reals_of_record(call, 1);
    const js::Model m = model_of(call, w, g);
    double ingress = 0.0;
    for (int i = 0; i < K; ++i) {
      double share = 0.0;
      for (int s = 1; s <= m.nS; ++s) share += m.w->n0[static_cast<std::size_t>(s)] * m.pent(i, s);
      ingress += (i + 1) * share;
    }
    state_chain::Chain& chain = m.w->chain;
    m.begin(chain, 1);
    m.step(chain, 0, 0);
    double egress = 0.0;
    for (int j = 1; j <= K - 1; ++j) {
      m.survivals(j);
      egress += j * m.dying(chain.row(), j);
      m.step(chain, j, 0);
    }
    double living = 0.0;
    for (int q = m.nS + 1; q < m.N; ++q) living += chain.row()[q - 1];
    egress += K * living;
    // Residence from the survival of state 1 in row 1 alone; one occasion
    // has no interval, and the animal stays its one occasion.
    double residence = 1.0;
    if (K > 1) {
      residence = 0.0;
      double alive = 1.0;
      for (int i = 1; i <= K - 1; ++i) {
        const double sigma = std::pow(m.cell(1, 1, 1, 1, i), static_cast<double>(data.timint(i)));
        residence += i * alive * (1.0 - sigma);
        alive *= sigma;
      }
      residence += K * alive;
    }
    out(g) = ingress;
    out(G + g) = egress;
    out(2 * G + g) = egress + 1.0 - ingress;
    out(3 * G + g) = residence;
  }
}

void ms_jolly_seber_derived(DerivedCall& call) {
  base::Listing& listing = *call.listing;
  const input::DataSet& data = call.data;
  const int G = data.ngrps, S = data.nstrta, K = data.noccas;
  section_heading(listing);

  set_title(listing, *call.model, "Total Abundance Estimates of ");
  listing.linchk(G + 6);
  listing.sysout.put("(44x,'95% Confidence Interval')");
  listing.sysout.put("(1x,'Grp.      N*-hat        Standard Error',6x,'Lower',11x,'Upper')");
  listing.sysout.put("(1x,4('-'),2x,4(2x,'--------------'))");
  call.set_size = ((S + 1) * K + 1) * G;
  Set whole = get_partials(call, call.set_size, msjspstar);
  if (whole.allocated()) {
    Set total = part(whole, 1, G);
    for (int g = 1; g <= G; ++g) {
      closed_row_limits(total, g, caught(data, g));
      four(listing, "(1x,i4,2x,4(2x,a))", total, g, g);
    }
    call.set_size = G;
    print_derived(listing, ' ', G, total);

    listing.linchk(4);
    call.set_size = G * S * K;
    Set states = part(whole, G + 1, G * S * K);
    set_title(listing, *call.model, "Abundance Estimates of ");
    state_head(listing);
    state_rows(listing, call.data, states);
    print_derived(listing, '2', G * S * K, states);

    call.set_size = G * K;
    Set summed = part(whole, G + G * S * K + 1, G * K);
    listing.linchk(4);
    set_title(listing, *call.model, "Summed Abundance Estimates of ");
    summed_head(listing);
    summed_rows(listing, call.data, summed);
    print_derived(listing, '3', G * K, summed);
    whole.release();
  }

  listing.linchk(4);
  set_title(listing, *call.model, "Abundance Estimates without TSA of ");
  state_head(listing);
  call.set_size = G * K * (S + 1);
  whole = get_partials(call, call.set_size, msjsnstar);
  if (whole.allocated()) {
    call.set_size = G * S * K;
    Set states = part(whole, 1, G * S * K);
    state_rows(listing, call.data, states);
    print_derived(listing, '4', G * S * K, states);

    call.set_size = G * K;
    Set summed = part(whole, G * S * K + 1, G * K);
    listing.linchk(4);
    set_title(listing, *call.model, "Summed Abundance Estimates without TSA of ");
    summed_head(listing);
    summed_rows(listing, call.data, summed);
    print_derived(listing, '5', G * K, summed);
    whole.release();
  }

  listing.linchk(G + 4);
  set_title(listing, *call.model, "Expected Ingress, Egress, and Residence Times 1&2 ");
  listing.sysout.put("(44x,'95% Confidence Interval')");
  listing.sysout.put("(1x,'Grp.    Estimate        Standard Error',6x,'Lower',11x,'Upper')");
  listing.sysout.put("(1x,4('-'),2x,4(2x,'--------------'))");
  call.set_size = 4 * G;
  Set times = get_partials(call, call.set_size, msjsgress);
  if (times.allocated()) {
    for (int g = 1; g <= G; ++g)
      for (int j = 1; j <= 4; ++j) {
        const int k = (j - 1) * G + g;
        times.parmse(k) = standard_error(times.vcdmat(k, k));
        const Interval iv = symmetric_interval(times.parmest(k), times.parmse(k));
        times.parmlci(k) = iv.lower;
        times.parmuci(k) = iv.upper;
        listing.linchk(1);
        four(listing, "(1x,i4,2x,4(2x,a))", times, k, g);
      }
  }
  print_derived(listing, '6', 4 * G, times);
}

void ms_jolly_seber_draw(DerivedCall& call, DerivedDrawValues& values) {
  const input::DataSet& data = call.data;
  const int G = data.ngrps, S = data.nstrta, K = data.noccas;
  append_values(call, values, G * ((S + 1) * K + 1), msjspstar);
  append_values(call, values, G * K * (S + 1), msjsnstar);
  append_values(call, values, 4 * G, msjsgress);
}

}  // namespace derived
