// The histories of small studies by data type, and their groups that sum to one.
#include "support/family_histories.h"

namespace vorl_test {

namespace {

// The histories of a small study for a data type: every cell of one-character
// layouts takes each of the data type's codes; where every history starts
// with a release, those without one are left out, as the data reader refuses
// them.
std::vector<History> one_character_histories(const datatypes::DataType& row, int occasions) {
  std::string codes(row.codes.empty() ? std::string_view("10") : row.codes);
  std::vector<std::vector<Cell2>> all{{}};
  for (int j = 0; j < occasions; ++j) {
    std::vector<std::vector<Cell2>> next;
    for (const auto& h : all)
      for (char c : codes) {
        auto e = h;
        e.push_back(Cell2{c, '0'});
        next.push_back(e);
      }
    all.swap(next);
  }
  // The full likelihood of a closed population also gives the history of an
  // animal never caught (the data hold none, but the term of the animals
  // never caught reads it).
  if (!row.released || row.normalised == datatypes::Normalised::every_history) return all;
  std::vector<std::vector<Cell2>> released;
  for (const auto& h : all)
    for (const Cell2& c : h)
      if (c[0] != '0' && c[0] != '.') {
        released.push_back(h);
        break;
      }
  return released;
}

// ---- two-character layouts: the histories of each family's data ------------------

// Every history of n cells over the given cells.
std::vector<History> all_over(const std::vector<const char*>& cells, int n) {
  std::vector<History> all{{}};
  for (int j = 0; j < n; ++j) {
    std::vector<History> next;
    for (const auto& h : all)
      for (const char* c : cells) {
        auto e = h;
        e.push_back(make_cell(c));
        next.push_back(e);
      }
    all.swap(next);
  }
  return all;
}

// First live code (from 0), h.size() when none.
std::size_t first_live(const History& h) {
  for (std::size_t j = 0; j < h.size(); ++j)
    if (h[j][0] != '0' && h[j][0] != '.') return j;
  return h.size();
}

// A release, then encounters of the family's kinds; at most one dead
// recovery (second character "1"), after which nothing is encountered.
bool released_then_dead_at_most_once(const History& h) {
  const std::size_t f = first_live(h);
  if (f == h.size()) return false;
  for (std::size_t j = 0; j < f; ++j)
    if (h[j] != make_cell("00")) return false;
  bool dead = false;
  for (std::size_t j = f; j < h.size(); ++j) {
    if (dead && h[j] != make_cell("00") && h[j] != make_cell(".0")) return false;
    dead = dead || h[j][1] == '1';
  }
  return true;
}

// The primary periods of the small robust designs: the first two occasions
// form one (an interval of 0 after the first), every later occasion one of
// its own. Occasions and periods from 0.
bool closes_period(std::size_t j, std::size_t n) { return j >= 1 && j < n; }
std::size_t period_of(std::size_t j) { return j == 0 ? 0 : j - 1; }

// The histories that the data of a family with two characters per cell can
// hold on n occasions; empty for a family without a generator here.
std::vector<History> two_character_histories(const datatypes::DataType& row, int n) {
  using datatypes::Family;
  std::vector<History> out;
  switch (row.family) {
    case Family::dead_recoveries:
    case Family::brownie:
    case Family::bto:
    case Family::dead_recovery_mixtures:
    case Family::vpa:
      // Released once, recovered dead at most once (in the period of release:
      // "11"); histories of recoveries conditional on recovery all have one,
      // and so do those of harvested animals, which the data reader refuses
      // without a recovery.
      for (const auto& h : all_over({"00", "10", "01", "11"}, n)) {
        if (!released_then_dead_at_most_once(h)) continue;
        bool recovered = false, live_again = false;
        for (std::size_t j = first_live(h) + 1; j < h.size(); ++j) live_again = live_again || h[j][0] == '1';
        for (const Cell2& c : h) recovered = recovered || c[1] == '1';
        if (live_again) continue;
        const bool conditional =
            row.normalised == datatypes::Normalised::recovered_per_release || row.family == Family::vpa;
        if (conditional && !recovered) continue;
        out.push_back(h);
      }
      break;
    case Family::live_dead:
      // Live recaptures, then at most one dead recovery, none after it.
      for (const auto& h : all_over({"00", "10", "01", "11"}, n))
        if (released_then_dead_at_most_once(h)) out.push_back(h);
      break;
    case Family::barker:
      // A live release, then captures, resightings ("2") and at most one dead
      // recovery; occasions not sampled (".") anywhere after the release.
      for (const auto& h : all_over({"00", "10", "01", "11", "02", "12", ".0", ".1", ".2"}, n))
        if (released_then_dead_at_most_once(h)) out.push_back(h);
      break;
    case Family::robust_barker: {
      // Live captures on every occasion ("." not sampled where the codes
      // allow it), and at the last occasion of each primary period the code
      // of the interval after it: "0" nothing, "1" found dead (nothing is
      // encountered after it), "2" resighted alive. The first encounter is a
      // live capture.
      const bool unsampled = row.codes.find('.') != std::string_view::npos;
      std::vector<const char*> inner = {"00", "10"}, closing = {"00", "10", "01", "11", "02", "12"};
      if (unsampled) {
        inner.push_back(".0");
        for (const char* c : {".0", ".1", ".2"}) closing.push_back(c);
      }
      std::vector<History> all{{}};
      for (int j = 0; j < n; ++j) {
        std::vector<History> next;
        for (const auto& h : all)
          for (const char* c : closes_period(static_cast<std::size_t>(j), static_cast<std::size_t>(n)) ? closing : inner) {
            auto e = h;
            e.push_back(make_cell(c));
            next.push_back(e);
          }
        all.swap(next);
      }
      for (const auto& h : all) {
        const std::size_t f = first_live(h);
        if (f == h.size()) continue;
        bool ok = true, dead = false;
        for (std::size_t j = 0; j < h.size() && ok; ++j) {
          if (j < f && h[j][1] != '0') ok = false;
          if (dead && (h[j][0] == '1' || h[j][1] != '0')) ok = false;
          dead = dead || h[j][1] == '1';
        }
        if (ok) out.push_back(h);
      }
      break;
    }
    case Family::live_dead_random_effects:
      // The joint live and dead design and the known fates, each with random
      // effects: the histories of the design without them.
      if (row.normalised != datatypes::Normalised::known_fate_schedule) {
        for (const auto& h : all_over({"00", "10", "01", "11"}, n))
          if (released_then_dead_at_most_once(h)) out.push_back(h);
        break;
      }
      [[fallthrough]];
    case Family::known_fate:
      // Monitored from f on every occasion to L, surviving them all, or to
      // the one it died in ("11").
      for (int f = 1; f <= n; ++f)
        for (int last = f; last <= n; ++last)
          for (bool died : {false, true}) {
            History h(static_cast<std::size_t>(n), make_cell("00"));
            for (int j = f; j <= last; ++j) h[static_cast<std::size_t>(j - 1)] = make_cell("10");
            if (died) h[static_cast<std::size_t>(last - 1)] = make_cell("11");
            out.push_back(h);
          }
      break;
    case Family::nest:
      // The nest records the data reader accepts: found at i, last seen
      // active at j, checked last at k, failed or not.
      for (int i = 1; i <= n; ++i)
        for (int j = i; j <= n; ++j)
          for (int k = j; k <= n; ++k)
            for (bool failed : {false, true}) {
              if (i == k || (failed && j == k) || (!failed && j < k)) continue;
              History h(static_cast<std::size_t>(n), make_cell("00"));
              h[static_cast<std::size_t>(i - 1)] = make_cell("10");
              h[static_cast<std::size_t>(j - 1)] = make_cell("10");
              if (failed) h[static_cast<std::size_t>(k - 1)][1] = '1';
              out.push_back(h);
            }
      break;
    case Family::two_species_robust_occupancy:
    case Family::two_species_occupancy:
      // Each species seen, not seen or not looked for at every survey, in one
      // season or in each of several. Their probabilities sum to one only in
      // the parametrisation whose states always do (the row says which): in
      // the other the floors at 0 leave them above one when PsiAB exceeds
      // PsiA or PsiB.
      out = all_over({"11", "10", "01", "00", "1.", ".1", "0.", ".0", ".."}, n);
      break;
    case Family::young_survival:
      // The count of young seen beside a marked adult at each occasion, or
      // none (".."); counts up to two keep the study small.
    case Family::occupancy_abundance:
      // The count of animals seen at each survey of a site, or no survey
      // (".."), up to two as well.
      out = all_over({"..", "00", "01", "02"}, n);
      break;
    case Family::multispecies_occupancy:
      // Two species: neither, either or both detected, or no survey.
      out = all_over({"..", "00", "01", "02", "03"}, n);
      break;
    case Family::poisson_mark_resight:
    case Family::poisson_mark_resight_zero_inflated: {
      // Counts of resightings in each primary: not sampled (".."), not
      // accounted for ("-0"), accounted for unseen ("+0"), seen once or
      // twice; a zero ("00") and a zero of an unavailable animal ("*0") where
      // the data type's codes allow them.
      std::vector<const char*> cells{"..", "-0", "+0", "01", "02"};
      const std::string_view codes = row.codes;
      if (row.tallies == datatypes::Tallies::zero_inflated_mark_resight) cells.push_back("00");
      if (codes.find('*') != std::string_view::npos) cells.push_back("*0");
      out = all_over(cells, n);
      break;
    }
    default:
      break;
  }
  return out;
}

}  // namespace

// The groups of histories whose probabilities sum to one together that a
// history belongs to, by the row's rule; none when the row states no rule.
std::vector<std::string> groups_of(const datatypes::DataType& row, const History& h) {
  const std::size_t first = first_live(h);
  const int n = static_cast<int>(h.size());
  switch (row.normalised) {
    case datatypes::Normalised::unknown:
      return {};
    case datatypes::Normalised::every_history:
    case datatypes::Normalised::captured:
    case datatypes::Normalised::captured_fully_sampled: {
      // Those with the same unsampled occasions.
      std::string key;
      for (const Cell2& c : h) key += c[0] == '.' ? '.' : '-';
      if (row.normalised == datatypes::Normalised::every_history) return {key};
      if (first == h.size()) return {};  // never caught
      if (row.normalised == datatypes::Normalised::captured_fully_sampled && key.find('.') != std::string::npos)
        return {};
      return {key};
    }
    case datatypes::Normalised::site_species_detections: {
      // Those with the same surveys not made.
      std::string key;
      for (const Cell2& c : h) key += c[0] == '.' && c[1] == '.' ? '.' : '-';
      return {key};
    }
    case datatypes::Normalised::every_history_both_codes: {
      // Those with the same occasions unsampled for each code.
      std::string key;
      for (const Cell2& c : h) key += {c[0] == '.' ? '.' : '-', c[1] == '.' ? '.' : '-'};
      return {key};
    }
    default:
      break;
  }
  if (first == h.size()) return {};  // never released: no history of the data
  switch (row.normalised) {
    case datatypes::Normalised::first_capture_period: {
      // Those with the same first primary period of a live capture and the
      // same occasions not sampled from it on (nothing is seen before it).
      const std::size_t f = period_of(first);
      std::string key = std::to_string(f) + ":";
      for (std::size_t j = 0; j < h.size(); ++j) key += period_of(j) < f ? h[j][0] : (h[j][0] == '.' ? '.' : '-');
      return {key};
    }
    case datatypes::Normalised::per_release:
    case datatypes::Normalised::recovered_per_release: {
      // Those with the same cells up to and with the first release, and the
      // same occasions not sampled after it.
      std::string key;
      for (std::size_t j = 0; j <= first; ++j) key += h[j][0];
      for (std::size_t j = first + 1; j < h.size(); ++j) key += h[j][0] == '.' ? '.' : '-';
      return {key};
    }
    case datatypes::Normalised::known_fate_schedule: {
      // Monitored from f to L: a death at m belongs to every L from m on.
      int last = 0, died = 0;
      for (int j = 1; j <= n; ++j) {
        if (h[static_cast<std::size_t>(j - 1)][0] == '1') last = j;
        if (h[static_cast<std::size_t>(j - 1)][1] == '1') died = j;
      }
      std::vector<std::string> keys;
      for (int to = last; to <= (died ? n : last); ++to)
        keys.push_back(std::to_string(first + 1) + "-" + std::to_string(to));
      return keys;
    }
    case datatypes::Normalised::nest_visit_schedule: {
      // Every schedule of visits from the day found on that the record fits:
      // a nest active at its last visit j, or last seen active at j and
      // found failed at k, the visit after j.
      const int i = static_cast<int>(first) + 1;
      int j = 0, k = 0;
      for (int d = 1; d <= n; ++d) {
        if (h[static_cast<std::size_t>(d - 1)][0] == '1') j = d;
        if (h[static_cast<std::size_t>(d - 1)][1] == '1') k = d;
      }
      std::vector<std::string> keys;
      for (unsigned visits = 0; visits < (1u << n); ++visits) {
        auto visited = [&](int d) { return ((visits >> (d - 1)) & 1u) != 0; };
        if (!visited(i) || !visited(j)) continue;
        bool fits = true, later = false;
        for (int d = 1; d <= n; ++d) {
          if (d < i && visited(d)) fits = false;
          if (d > j && visited(d)) later = true;
          if (k && d > j && d < k && visited(d)) fits = false;
        }
        if (k ? !visited(k) : later) fits = false;
        if (!fits || visits == (1u << (i - 1))) continue;
        keys.push_back(std::to_string(visits));
      }
      return keys;
    }
    default:
      break;
  }
  return {};
}

std::vector<History> histories_of(const datatypes::DataType& row, int occasions) {
  return row.liveeh == 1 ? one_character_histories(row, occasions) : two_character_histories(row, occasions);
}

}  // namespace vorl_test
