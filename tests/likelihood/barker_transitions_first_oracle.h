#pragma once
// An oracle for the Barker multi-state design with state uncertainty in
// which each interval opens with the transition, written apart from the
// program: the probability of a history is the sum, over every path the
// animal may take (the state it moves to in each interval, whether it
// survives the interval there or dies in it, and then whether it is found),
// of the probability of the path times the probability of what was recorded
// along it. No matrix appears; each record gets its probability from the
// story of the design:
//
// interval j runs from occasion j to j + 1 (the last one is the period after
// the last occasion). An animal alive in l at occasion j first moves to k
// (Psi(l, k), every interval, the last included). It then survives the
// interval in k (S(k)): it may be resighted alive during it (R(k)), the
// resighting recording k or a resighting event (rho), and it may be captured
// at j + 1 (p(k)), the capture recording k or a capture event (Delta). Or
// it dies in the interval in k (1 - S(k)): it is found dead (r(k)), the
// recovery recording k's dead code or a recovery event (b), after which
// nothing more is read; or it is not found and may have been resighted
// before dying (R'(k), recorded by rho'). A dead animal is never seen again.
// The probability is conditional on the first capture and on the code
// recorded there: a known state, or a capture event whose shares of the
// states are pi.
//
// The code text holds the n states, their dead codes (lower case), the
// capture, resighting and recovery events (ep, er, ed of them), "0" and ".".
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "likelihood/barker_oracle.h"

namespace barker_transitions_first {

using barker_oracle::Cell;
using barker_oracle::completed_row;

struct Model {
  int n = 2, T = 3;
  int ep = 0, er = 0, ed = 0;
  std::string strata;
  Cell cell;

  int code(char c) const {
    const auto p = strata.find(c);
    return c == ' ' || p == std::string::npos ? 0 : static_cast<int>(p) + 1;
  }
  // The kinds of codes by their number.
  bool state(int c) const { return c >= 1 && c <= n; }
  bool dead_code(int c) const { return c > n && c <= 2 * n; }
  int capture_event(int c) const { return c > 2 * n && c <= 2 * n + ep ? c - 2 * n : 0; }
  int resighting_event(int c) const { return c > 2 * n + ep && c <= 2 * n + ep + er ? c - 2 * n - ep : 0; }
  int recovery_event(int c) const {
    const int b = 2 * n + ep + er;
    return c > b && c <= b + ed ? c - b : 0;
  }
  bool recovery(char x) const { return dead_code(code(x)) || recovery_event(code(x)) > 0; }

  double req(int slot, int s, int f, int j) const { return *cell(slot, s, 1, f, j); }
  // What is recorded of an animal in true state s at an encounter of a kind
  // (slot, base code number, events m): event e (col e) or the state
  // (col m + 1). Without events the state is always recorded.
  double recorded(int slot, int base, int m, int s, int col, int f, int j) const {
    if (m == 0) return col == 1 ? 1.0 : 0.0;
    auto row = completed_row(m + 1, [&](int e) {
      return e <= m ? cell(slot, base + e, s, f, j) : cell(slot, s, s, f, j);
    });
    return row[static_cast<std::size_t>(col)];
  }
  double move(int l, int k, int f, int j) const {
    auto row = completed_row(n, [&](int kk) { return cell(2, l, kk, f, j); });
    return row[static_cast<std::size_t>(k)];
  }

  // Resighted alive (or not) during interval j, in state k, as character x.
  double resighted_survivor(char x, int k, int f, int j) const {
    const double R = req(4, k, f, j);
    if (x == '0') return 1 - R;
    const int c = code(x), base = 2 * n + ep;
    if (const int e = resighting_event(c)) return R * recorded(8, base, er, k, e, f, j);
    if (c == k) return R * recorded(8, base, er, k, er + 1, f, j);
    return 0;
  }
  // Captured (or not) at occasion j + 1 in state k, as character y.
  double captured(char y, int k, int f, int j) const {
    if (y == '.') return 1;
    const double p = req(3, k, f, j);
    if (y == '0') return 1 - p;
    const int c = code(y);
    if (const int e = capture_event(c)) return p * recorded(7, 2 * n, ep, k, e, f, j);
    if (c == k) return p * recorded(7, 2 * n, ep, k, ep + 1, f, j);
    return 0;
  }
  // What is recorded in interval j of an animal that dies in it in state k.
  double seen_dying(char x, int k, int f, int j) const {
    const double r = req(6, k, f, j), Rp = req(5, k, f, j);
    const int c = code(x), rb = 2 * n + ep, db = 2 * n + ep + er;
    if (x == '0') return (1 - r) * (1 - Rp);
    if (const int e = resighting_event(c)) return (1 - r) * Rp * recorded(9, rb, er, k, e, f, j);
    if (c == k) return (1 - r) * Rp * recorded(9, rb, er, k, er + 1, f, j);
    if (c == n + k) return r * recorded(10, db, ed, k, ed + 1, f, j);
    if (const int e = recovery_event(c)) return r * recorded(10, db, ed, k, e, f, j);
    return 0;
  }

  // The probability of the history (two characters per occasion) given its
  // first capture; with `lost`, the animal leaves at its last encounter L
  // (the last interval read is the one that ends at L).
  double probability(const std::string& h, bool lost) const {
    int f = 0, L = 0;
    for (int j = 1; j <= T; ++j) {
      const char a = h[static_cast<std::size_t>(2 * j - 2)], b = h[static_cast<std::size_t>(2 * j - 1)];
      if (f == 0 && a != '0' && a != '.') f = j;
      if (!((a == '0' || a == '.') && b == '0')) L = j;
    }
    if (f == 0) return 0;
    const int last = lost ? L - 1 : T;
    // The paths from interval j on of an animal alive in `state` at occasion
    // j (0: dead before it).
    std::function<double(int, int)> from = [&](int j, int state) -> double {
      if (j > last) return 1.0;
      const char x = h[static_cast<std::size_t>(2 * j - 1)];
      const char y = j < T ? h[static_cast<std::size_t>(2 * j)] : '.';
      const bool nothing_next = y == '0' || y == '.';
      if (state == 0) return x == '0' && nothing_next ? from(j + 1, 0) : 0.0;
      double total = 0;
      for (int k = 1; k <= n; ++k) {
        const double psi = move(state, k, f, j);
        if (psi == 0) continue;
        const double S = req(1, k, f, j);
        // Survives the interval in k.
        if (!recovery(x)) {
          const double seen = resighted_survivor(x, k, f, j) * captured(y, k, f, j);
          if (seen != 0) total += psi * S * seen * from(j + 1, k);
        }
        // Dies in it in k: found (the end of the history) or not.
        const double dying = seen_dying(x, k, f, j);
        if (dying == 0) continue;
        if (recovery(x))
          total += psi * (1 - S) * dying;
        else if (nothing_next)
          total += psi * (1 - S) * dying * from(j + 1, 0);
      }
      return total;
    };
    const int c = code(h[static_cast<std::size_t>(2 * f - 2)]);
    if (state(c)) return from(f, c);
    const auto shares = completed_row(n, [&](int s) { return cell(11, s, c, 1, f); });
    double p = 0;
    for (int s = 1; s <= n; ++s)
      if (shares[static_cast<std::size_t>(s)] != 0) p += shares[static_cast<std::size_t>(s)] * from(f, s);
    return p;
  }
};

}  // namespace barker_transitions_first
