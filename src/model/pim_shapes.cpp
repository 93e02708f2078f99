// The PIMs each likelihood reads, and the check of a model's PIMs against them.
#include "model/pim_shapes.h"

#include <algorithm>
#include <array>

#include "base/dimensions.h"
#include "base/listing.h"
#include "base/text_helpers.h"
#include "catalogue/data_types.h"
#include "model/data_module.h"

namespace sm = status_module;
namespace dm = data_module;

namespace pim_shapes {

namespace {

using enum Extent;
using enum Reads;
using enum Index;
using enum Presence;

constexpr Shape shapes[] = {
    // Live recaptures (live_recaptures): Phi of interval j and p of occasion j + 1
    // stand in column j of the row of the release cohort f, for j = f .. e - 1
    // with e at most noccas; so rows and columns 1 .. noccas - 1.
    {1, 1, intervals, intervals, cohort_triangle},
    {1, 2, intervals, intervals, cohort_triangle},
    // Closed captures and density (the closed kernel): p of occasion l in
    // column l and c in column l - 1 of row 1, or of row m of each mixture
    // class; one p per class in column 1 where the model has no c; the
    // proportions of the classes but the last in rows 1 .. M - 1 of column 1;
    // sigmap, alpha, f0 and ptilde in the first cell.
    // CLOSED p, c, f0; HUGGINS p, c
    {5, 1, one, occasions, full_rows}, {5, 2, one, intervals, full_rows}, {5, 3, one, one, full_rows},
    {12, 1, one, occasions, full_rows}, {12, 2, one, intervals, full_rows},
    // HETCLOSED pi, p, f0; FULLHET pi, p, c, f0
    {22, 1, mixtures_less_one, one, full_rows}, {22, 2, mixtures, one, full_rows}, {22, 3, one, one, full_rows},
    {23, 1, mixtures_less_one, one, full_rows}, {23, 2, mixtures, occasions, full_rows}, {23, 3, mixtures, intervals, full_rows}, {23, 4, one, one, full_rows},
    // HUGHET pi, p; HUGFULLHET pi, p, c
    {25, 1, mixtures_less_one, one, full_rows}, {25, 2, mixtures, one, full_rows},
    {26, 1, mixtures_less_one, one, full_rows}, {26, 2, mixtures, occasions, full_rows}, {26, 3, mixtures, intervals, full_rows},
    // IDCLOSED p, c, alpha, f0; IDHUGGINS p, c, alpha
    {49, 1, one, occasions, full_rows}, {49, 2, one, intervals, full_rows}, {49, 3, one, one, full_rows}, {49, 4, one, one, full_rows},
    {50, 1, one, occasions, full_rows}, {50, 2, one, intervals, full_rows}, {50, 3, one, one, full_rows},
    // IDHETCLOSED pi, p, alpha, f0; IDFULLHET pi, p, c, alpha, f0
    {51, 1, mixtures_less_one, one, full_rows}, {51, 2, mixtures, one, full_rows}, {51, 3, one, one, full_rows}, {51, 4, one, one, full_rows},
    {52, 1, mixtures_less_one, one, full_rows}, {52, 2, mixtures, occasions, full_rows}, {52, 3, mixtures, intervals, full_rows}, {52, 4, one, one, full_rows},
    {52, 5, one, one, full_rows},
    // IDHUGHET pi, p, alpha; IDHUGFULLHET pi, p, c, alpha
    {53, 1, mixtures_less_one, one, full_rows}, {53, 2, mixtures, one, full_rows}, {53, 3, one, one, full_rows},
    {54, 1, mixtures_less_one, one, full_rows}, {54, 2, mixtures, occasions, full_rows}, {54, 3, mixtures, intervals, full_rows}, {54, 4, one, one, full_rows},
    // DENSITYPC p, c, ptilde; DENSITYHET pi, p, ptilde
    {127, 1, one, occasions, full_rows}, {127, 2, one, intervals, full_rows}, {127, 3, one, one, full_rows},
    {128, 1, mixtures_less_one, one, full_rows}, {128, 2, mixtures, one, full_rows}, {128, 3, one, one, full_rows},
    // DENSITYFHET pi, p, c, ptilde
    {129, 1, mixtures_less_one, one, full_rows}, {129, 2, mixtures, occasions, full_rows}, {129, 3, mixtures, intervals, full_rows}, {129, 4, one, one, full_rows},
    // HUGGINSRE sigmap, p, c
    {145, 1, one, one, full_rows}, {145, 2, one, occasions, full_rows}, {145, 3, one, intervals, full_rows},
    // DENSITYRANPC sigmap, p, c, ptilde
    {161, 1, one, one, full_rows}, {161, 2, one, occasions, full_rows}, {161, 3, one, intervals, full_rows}, {161, 4, one, one, full_rows},
    // The robust design closed within primary periods: S and Gamma'' of
    // interval t in column t of the row of the first period with a capture
    // (intervals 1 .. P - 1), Gamma' of interval t in column t - 1 (read only
    // after that period); the closed parameters of each period in their
    // PIMs (1, m), laid out as the closed kernel reads them; f0 in the first
    // cell of each period's PIM.
    // ROBUST p, c, f0
    {7, 1, periods_less_one, periods_less_one, cohort_triangle}, {7, 2, periods_less_one, periods_less_one, cohort_triangle},
    {7, 3, periods_less_two, periods_less_two, cohort_triangle},
    {7, 4, one, period_occasions, full_rows, stratum_period}, {7, 5, one, period_occasions_less_one, full_rows, stratum_period}, {7, 6, one, one, full_rows, stratum_period},
    // RDHUGGINS p, c
    {13, 1, periods_less_one, periods_less_one, cohort_triangle}, {13, 2, periods_less_one, periods_less_one, cohort_triangle},
    {13, 3, periods_less_two, periods_less_two, cohort_triangle},
    {13, 4, one, period_occasions, full_rows, stratum_period}, {13, 5, one, period_occasions_less_one, full_rows, stratum_period},
    // RDHET pi, p, f0
    {39, 1, periods_less_one, periods_less_one, cohort_triangle}, {39, 2, periods_less_one, periods_less_one, cohort_triangle},
    {39, 3, periods_less_two, periods_less_two, cohort_triangle},
    {39, 4, mixtures_less_one, one, full_rows, stratum_period}, {39, 5, mixtures, one, full_rows, stratum_period}, {39, 6, one, one, full_rows, stratum_period},
    // RDFULLHET pi, p, c, f0
    {40, 1, periods_less_one, periods_less_one, cohort_triangle}, {40, 2, periods_less_one, periods_less_one, cohort_triangle},
    {40, 3, periods_less_two, periods_less_two, cohort_triangle},
    {40, 4, mixtures_less_one, one, full_rows, stratum_period}, {40, 5, mixtures, period_occasions, full_rows, stratum_period}, {40, 6, mixtures, period_occasions_less_one, full_rows, stratum_period}, {40, 7, one, one, full_rows, stratum_period},
    // RDHHET pi, p
    {41, 1, periods_less_one, periods_less_one, cohort_triangle}, {41, 2, periods_less_one, periods_less_one, cohort_triangle},
    {41, 3, periods_less_two, periods_less_two, cohort_triangle},
    {41, 4, mixtures_less_one, one, full_rows, stratum_period}, {41, 5, mixtures, one, full_rows, stratum_period},
    // RDHFHET pi, p, c
    {42, 1, periods_less_one, periods_less_one, cohort_triangle}, {42, 2, periods_less_one, periods_less_one, cohort_triangle},
    {42, 3, periods_less_two, periods_less_two, cohort_triangle},
    {42, 4, mixtures_less_one, one, full_rows, stratum_period}, {42, 5, mixtures, period_occasions, full_rows, stratum_period}, {42, 6, mixtures, period_occasions_less_one, full_rows, stratum_period},
    // RDIDCLOSED p, c, alpha, f0
    {55, 1, periods_less_one, periods_less_one, cohort_triangle}, {55, 2, periods_less_one, periods_less_one, cohort_triangle},
    {55, 3, periods_less_two, periods_less_two, cohort_triangle},
    {55, 4, one, period_occasions, full_rows, stratum_period}, {55, 5, one, period_occasions_less_one, full_rows, stratum_period}, {55, 6, one, one, full_rows, stratum_period}, {55, 7, one, one, full_rows, stratum_period},
    // RDIDHUGGINS p, c, alpha
    {56, 1, periods_less_one, periods_less_one, cohort_triangle}, {56, 2, periods_less_one, periods_less_one, cohort_triangle},
    {56, 3, periods_less_two, periods_less_two, cohort_triangle},
    {56, 4, one, period_occasions, full_rows, stratum_period}, {56, 5, one, period_occasions_less_one, full_rows, stratum_period}, {56, 6, one, one, full_rows, stratum_period},
    // RDIDHETCLOSED pi, p, alpha, f0
    {57, 1, periods_less_one, periods_less_one, cohort_triangle}, {57, 2, periods_less_one, periods_less_one, cohort_triangle},
    {57, 3, periods_less_two, periods_less_two, cohort_triangle},
    {57, 4, mixtures_less_one, one, full_rows, stratum_period}, {57, 5, mixtures, one, full_rows, stratum_period}, {57, 6, one, one, full_rows, stratum_period}, {57, 7, one, one, full_rows, stratum_period},
    // RDIDFULLHET pi, p, c, alpha, f0
    {58, 1, periods_less_one, periods_less_one, cohort_triangle}, {58, 2, periods_less_one, periods_less_one, cohort_triangle},
    {58, 3, periods_less_two, periods_less_two, cohort_triangle},
    {58, 4, mixtures_less_one, one, full_rows, stratum_period}, {58, 5, mixtures, period_occasions, full_rows, stratum_period}, {58, 6, mixtures, period_occasions_less_one, full_rows, stratum_period}, {58, 7, one, one, full_rows, stratum_period}, {58, 8, one, one, full_rows, stratum_period},
    // RDIDHUGHET pi, p, alpha
    {59, 1, periods_less_one, periods_less_one, cohort_triangle}, {59, 2, periods_less_one, periods_less_one, cohort_triangle},
    {59, 3, periods_less_two, periods_less_two, cohort_triangle},
    {59, 4, mixtures_less_one, one, full_rows, stratum_period}, {59, 5, mixtures, one, full_rows, stratum_period}, {59, 6, one, one, full_rows, stratum_period},
    // RDIDHUGFULLHET pi, p, c, alpha
    {60, 1, periods_less_one, periods_less_one, cohort_triangle}, {60, 2, periods_less_one, periods_less_one, cohort_triangle},
    {60, 3, periods_less_two, periods_less_two, cohort_triangle},
    {60, 4, mixtures_less_one, one, full_rows, stratum_period}, {60, 5, mixtures, period_occasions, full_rows, stratum_period}, {60, 6, mixtures, period_occasions_less_one, full_rows, stratum_period}, {60, 7, one, one, full_rows, stratum_period},
    // RDHUGGINSRE sigmap, p, c
    {146, 1, periods_less_one, periods_less_one, cohort_triangle}, {146, 2, periods_less_one, periods_less_one, cohort_triangle},
    {146, 3, periods_less_two, periods_less_two, cohort_triangle},
    {146, 4, one, one, full_rows, stratum_period}, {146, 5, one, period_occasions, full_rows, stratum_period}, {146, 6, one, period_occasions_less_one, full_rows, stratum_period},
    // The robust-design Pradel models: Phi and Gamma, Lambda or f of
    // interval m in column m of row 1 (m = 1 .. P - 1); the closed
    // parameters of each period in their PIMs (1, m) as the closed kernel
    // reads them, after the two; alpha of the first period of capture and
    // f0 in the first cell of each period's PIM.
    // 67: Phi, Gamma, p, c, f0
    {67, 1, one, periods_less_one, full_rows}, {67, 2, one, periods_less_one, full_rows}, {67, 3, one, period_occasions, full_rows, stratum_period}, {67, 4, one, period_occasions_less_one, full_rows, stratum_period}, {67, 5, one, one, full_rows, stratum_period},
    // 68: Phi, Gamma, p, c
    {68, 1, one, periods_less_one, full_rows}, {68, 2, one, periods_less_one, full_rows}, {68, 3, one, period_occasions, full_rows, stratum_period}, {68, 4, one, period_occasions_less_one, full_rows, stratum_period},
    // 69: Phi, Gamma, pi, p, f0
    {69, 1, one, periods_less_one, full_rows}, {69, 2, one, periods_less_one, full_rows}, {69, 3, mixtures_less_one, one, full_rows, stratum_period}, {69, 4, mixtures, one, full_rows, stratum_period}, {69, 5, one, one, full_rows, stratum_period},
    // 70: Phi, Gamma, pi, p, c, f0
    {70, 1, one, periods_less_one, full_rows}, {70, 2, one, periods_less_one, full_rows}, {70, 3, mixtures_less_one, one, full_rows, stratum_period}, {70, 4, mixtures, period_occasions, full_rows, stratum_period}, {70, 5, mixtures, period_occasions_less_one, full_rows, stratum_period}, {70, 6, one, one, full_rows, stratum_period},
    // 71: Phi, Gamma, pi, p
    {71, 1, one, periods_less_one, full_rows}, {71, 2, one, periods_less_one, full_rows}, {71, 3, mixtures_less_one, one, full_rows, stratum_period}, {71, 4, mixtures, one, full_rows, stratum_period},
    // 72: Phi, Gamma, pi, p, c
    {72, 1, one, periods_less_one, full_rows}, {72, 2, one, periods_less_one, full_rows}, {72, 3, mixtures_less_one, one, full_rows, stratum_period}, {72, 4, mixtures, period_occasions, full_rows, stratum_period}, {72, 5, mixtures, period_occasions_less_one, full_rows, stratum_period},
    // 73: Phi, Gamma, p, c, alpha, f0
    {73, 1, one, periods_less_one, full_rows}, {73, 2, one, periods_less_one, full_rows}, {73, 3, one, period_occasions, full_rows, stratum_period}, {73, 4, one, period_occasions_less_one, full_rows, stratum_period}, {73, 5, one, one, full_rows, stratum_period}, {73, 6, one, one, full_rows, stratum_period},
    // 74: Phi, Gamma, p, c, alpha
    {74, 1, one, periods_less_one, full_rows}, {74, 2, one, periods_less_one, full_rows}, {74, 3, one, period_occasions, full_rows, stratum_period}, {74, 4, one, period_occasions_less_one, full_rows, stratum_period}, {74, 5, one, one, full_rows, stratum_period},
    // 75: Phi, Gamma, pi, p, alpha, f0
    {75, 1, one, periods_less_one, full_rows}, {75, 2, one, periods_less_one, full_rows}, {75, 3, mixtures_less_one, one, full_rows, stratum_period}, {75, 4, mixtures, one, full_rows, stratum_period}, {75, 5, one, one, full_rows, stratum_period}, {75, 6, one, one, full_rows, stratum_period},
    // 76: Phi, Gamma, pi, p, c, alpha, f0
    {76, 1, one, periods_less_one, full_rows}, {76, 2, one, periods_less_one, full_rows}, {76, 3, mixtures_less_one, one, full_rows, stratum_period}, {76, 4, mixtures, period_occasions, full_rows, stratum_period}, {76, 5, mixtures, period_occasions_less_one, full_rows, stratum_period}, {76, 6, one, one, full_rows, stratum_period}, {76, 7, one, one, full_rows, stratum_period},
    // 77: Phi, Gamma, pi, p, alpha
    {77, 1, one, periods_less_one, full_rows}, {77, 2, one, periods_less_one, full_rows}, {77, 3, mixtures_less_one, one, full_rows, stratum_period}, {77, 4, mixtures, one, full_rows, stratum_period}, {77, 5, one, one, full_rows, stratum_period},
    // 78: Phi, Gamma, pi, p, c, alpha
    {78, 1, one, periods_less_one, full_rows}, {78, 2, one, periods_less_one, full_rows}, {78, 3, mixtures_less_one, one, full_rows, stratum_period}, {78, 4, mixtures, period_occasions, full_rows, stratum_period}, {78, 5, mixtures, period_occasions_less_one, full_rows, stratum_period}, {78, 6, one, one, full_rows, stratum_period},
    // 148: Phi, Gamma, sigmap, p, c
    {148, 1, one, periods_less_one, full_rows}, {148, 2, one, periods_less_one, full_rows}, {148, 3, one, one, full_rows, stratum_period}, {148, 4, one, period_occasions, full_rows, stratum_period}, {148, 5, one, period_occasions_less_one, full_rows, stratum_period},
    // 79: Phi, Lambda, p, c, f0
    {79, 1, one, periods_less_one, full_rows}, {79, 2, one, periods_less_one, full_rows}, {79, 3, one, period_occasions, full_rows, stratum_period}, {79, 4, one, period_occasions_less_one, full_rows, stratum_period}, {79, 5, one, one, full_rows, stratum_period},
    // 80: Phi, Lambda, p, c
    {80, 1, one, periods_less_one, full_rows}, {80, 2, one, periods_less_one, full_rows}, {80, 3, one, period_occasions, full_rows, stratum_period}, {80, 4, one, period_occasions_less_one, full_rows, stratum_period},
    // 81: Phi, Lambda, pi, p, f0
    {81, 1, one, periods_less_one, full_rows}, {81, 2, one, periods_less_one, full_rows}, {81, 3, mixtures_less_one, one, full_rows, stratum_period}, {81, 4, mixtures, one, full_rows, stratum_period}, {81, 5, one, one, full_rows, stratum_period},
    // 82: Phi, Lambda, pi, p, c, f0
    {82, 1, one, periods_less_one, full_rows}, {82, 2, one, periods_less_one, full_rows}, {82, 3, mixtures_less_one, one, full_rows, stratum_period}, {82, 4, mixtures, period_occasions, full_rows, stratum_period}, {82, 5, mixtures, period_occasions_less_one, full_rows, stratum_period}, {82, 6, one, one, full_rows, stratum_period},
    // 83: Phi, Lambda, pi, p
    {83, 1, one, periods_less_one, full_rows}, {83, 2, one, periods_less_one, full_rows}, {83, 3, mixtures_less_one, one, full_rows, stratum_period}, {83, 4, mixtures, one, full_rows, stratum_period},
    // 84: Phi, Lambda, pi, p, c
    {84, 1, one, periods_less_one, full_rows}, {84, 2, one, periods_less_one, full_rows}, {84, 3, mixtures_less_one, one, full_rows, stratum_period}, {84, 4, mixtures, period_occasions, full_rows, stratum_period}, {84, 5, mixtures, period_occasions_less_one, full_rows, stratum_period},
    // 85: Phi, Lambda, p, c, alpha, f0
    {85, 1, one, periods_less_one, full_rows}, {85, 2, one, periods_less_one, full_rows}, {85, 3, one, period_occasions, full_rows, stratum_period}, {85, 4, one, period_occasions_less_one, full_rows, stratum_period}, {85, 5, one, one, full_rows, stratum_period}, {85, 6, one, one, full_rows, stratum_period},
    // 86: Phi, Lambda, p, c, alpha
    {86, 1, one, periods_less_one, full_rows}, {86, 2, one, periods_less_one, full_rows}, {86, 3, one, period_occasions, full_rows, stratum_period}, {86, 4, one, period_occasions_less_one, full_rows, stratum_period}, {86, 5, one, one, full_rows, stratum_period},
    // 87: Phi, Lambda, pi, p, alpha, f0
    {87, 1, one, periods_less_one, full_rows}, {87, 2, one, periods_less_one, full_rows}, {87, 3, mixtures_less_one, one, full_rows, stratum_period}, {87, 4, mixtures, one, full_rows, stratum_period}, {87, 5, one, one, full_rows, stratum_period}, {87, 6, one, one, full_rows, stratum_period},
    // 88: Phi, Lambda, pi, p, c, alpha, f0
    {88, 1, one, periods_less_one, full_rows}, {88, 2, one, periods_less_one, full_rows}, {88, 3, mixtures_less_one, one, full_rows, stratum_period}, {88, 4, mixtures, period_occasions, full_rows, stratum_period}, {88, 5, mixtures, period_occasions_less_one, full_rows, stratum_period}, {88, 6, one, one, full_rows, stratum_period}, {88, 7, one, one, full_rows, stratum_period},
    // 89: Phi, Lambda, pi, p, alpha
    {89, 1, one, periods_less_one, full_rows}, {89, 2, one, periods_less_one, full_rows}, {89, 3, mixtures_less_one, one, full_rows, stratum_period}, {89, 4, mixtures, one, full_rows, stratum_period}, {89, 5, one, one, full_rows, stratum_period},
    // 90: Phi, Lambda, pi, p, c, alpha
    {90, 1, one, periods_less_one, full_rows}, {90, 2, one, periods_less_one, full_rows}, {90, 3, mixtures_less_one, one, full_rows, stratum_period}, {90, 4, mixtures, period_occasions, full_rows, stratum_period}, {90, 5, mixtures, period_occasions_less_one, full_rows, stratum_period}, {90, 6, one, one, full_rows, stratum_period},
    // 149: Phi, Lambda, sigmap, p, c
    {149, 1, one, periods_less_one, full_rows}, {149, 2, one, periods_less_one, full_rows}, {149, 3, one, one, full_rows, stratum_period}, {149, 4, one, period_occasions, full_rows, stratum_period}, {149, 5, one, period_occasions_less_one, full_rows, stratum_period},
    // 91: Phi, f, p, c, f0
    {91, 1, one, periods_less_one, full_rows}, {91, 2, one, periods_less_one, full_rows}, {91, 3, one, period_occasions, full_rows, stratum_period}, {91, 4, one, period_occasions_less_one, full_rows, stratum_period}, {91, 5, one, one, full_rows, stratum_period},
    // 92: Phi, f, p, c
    {92, 1, one, periods_less_one, full_rows}, {92, 2, one, periods_less_one, full_rows}, {92, 3, one, period_occasions, full_rows, stratum_period}, {92, 4, one, period_occasions_less_one, full_rows, stratum_period},
    // 93: Phi, f, pi, p, f0
    {93, 1, one, periods_less_one, full_rows}, {93, 2, one, periods_less_one, full_rows}, {93, 3, mixtures_less_one, one, full_rows, stratum_period}, {93, 4, mixtures, one, full_rows, stratum_period}, {93, 5, one, one, full_rows, stratum_period},
    // 94: Phi, f, pi, p, c, f0
    {94, 1, one, periods_less_one, full_rows}, {94, 2, one, periods_less_one, full_rows}, {94, 3, mixtures_less_one, one, full_rows, stratum_period}, {94, 4, mixtures, period_occasions, full_rows, stratum_period}, {94, 5, mixtures, period_occasions_less_one, full_rows, stratum_period}, {94, 6, one, one, full_rows, stratum_period},
    // 95: Phi, f, pi, p
    {95, 1, one, periods_less_one, full_rows}, {95, 2, one, periods_less_one, full_rows}, {95, 3, mixtures_less_one, one, full_rows, stratum_period}, {95, 4, mixtures, one, full_rows, stratum_period},
    // 96: Phi, f, pi, p, c
    {96, 1, one, periods_less_one, full_rows}, {96, 2, one, periods_less_one, full_rows}, {96, 3, mixtures_less_one, one, full_rows, stratum_period}, {96, 4, mixtures, period_occasions, full_rows, stratum_period}, {96, 5, mixtures, period_occasions_less_one, full_rows, stratum_period},
    // 97: Phi, f, p, c, alpha, f0
    {97, 1, one, periods_less_one, full_rows}, {97, 2, one, periods_less_one, full_rows}, {97, 3, one, period_occasions, full_rows, stratum_period}, {97, 4, one, period_occasions_less_one, full_rows, stratum_period}, {97, 5, one, one, full_rows, stratum_period}, {97, 6, one, one, full_rows, stratum_period},
    // 98: Phi, f, p, c, alpha
    {98, 1, one, periods_less_one, full_rows}, {98, 2, one, periods_less_one, full_rows}, {98, 3, one, period_occasions, full_rows, stratum_period}, {98, 4, one, period_occasions_less_one, full_rows, stratum_period}, {98, 5, one, one, full_rows, stratum_period},
    // 99: Phi, f, pi, p, alpha, f0
    {99, 1, one, periods_less_one, full_rows}, {99, 2, one, periods_less_one, full_rows}, {99, 3, mixtures_less_one, one, full_rows, stratum_period}, {99, 4, mixtures, one, full_rows, stratum_period}, {99, 5, one, one, full_rows, stratum_period}, {99, 6, one, one, full_rows, stratum_period},
    // 100: Phi, f, pi, p, c, alpha, f0
    {100, 1, one, periods_less_one, full_rows}, {100, 2, one, periods_less_one, full_rows}, {100, 3, mixtures_less_one, one, full_rows, stratum_period}, {100, 4, mixtures, period_occasions, full_rows, stratum_period}, {100, 5, mixtures, period_occasions_less_one, full_rows, stratum_period}, {100, 6, one, one, full_rows, stratum_period}, {100, 7, one, one, full_rows, stratum_period},
    // 101: Phi, f, pi, p, alpha
    {101, 1, one, periods_less_one, full_rows}, {101, 2, one, periods_less_one, full_rows}, {101, 3, mixtures_less_one, one, full_rows, stratum_period}, {101, 4, mixtures, one, full_rows, stratum_period}, {101, 5, one, one, full_rows, stratum_period},
    // 102: Phi, f, pi, p, c, alpha
    {102, 1, one, periods_less_one, full_rows}, {102, 2, one, periods_less_one, full_rows}, {102, 3, mixtures_less_one, one, full_rows, stratum_period}, {102, 4, mixtures, period_occasions, full_rows, stratum_period}, {102, 5, mixtures, period_occasions_less_one, full_rows, stratum_period}, {102, 6, one, one, full_rows, stratum_period},
    // 150: Phi, f, sigmap, p, c
    {150, 1, one, periods_less_one, full_rows}, {150, 2, one, periods_less_one, full_rows}, {150, 3, one, one, full_rows, stratum_period}, {150, 4, one, period_occasions, full_rows, stratum_period}, {150, 5, one, period_occasions_less_one, full_rows, stratum_period},
    // The same with the growth rate from the abundance of successive
    // periods: Phi alone before the closed parameters.
    // 163: Phi, p, c, f0
    {163, 1, one, periods_less_one, full_rows}, {163, 2, one, period_occasions, full_rows, stratum_period}, {163, 3, one, period_occasions_less_one, full_rows, stratum_period}, {163, 4, one, one, full_rows, stratum_period},
    // 164: Phi, p, c
    {164, 1, one, periods_less_one, full_rows}, {164, 2, one, period_occasions, full_rows, stratum_period}, {164, 3, one, period_occasions_less_one, full_rows, stratum_period},
    // 165: Phi, pi, p, f0
    {165, 1, one, periods_less_one, full_rows}, {165, 2, mixtures_less_one, one, full_rows, stratum_period}, {165, 3, mixtures, one, full_rows, stratum_period}, {165, 4, one, one, full_rows, stratum_period},
    // 166: Phi, pi, p, c, f0
    {166, 1, one, periods_less_one, full_rows}, {166, 2, mixtures_less_one, one, full_rows, stratum_period}, {166, 3, mixtures, period_occasions, full_rows, stratum_period}, {166, 4, mixtures, period_occasions_less_one, full_rows, stratum_period}, {166, 5, one, one, full_rows, stratum_period},
    // 167: Phi, pi, p
    {167, 1, one, periods_less_one, full_rows}, {167, 2, mixtures_less_one, one, full_rows, stratum_period}, {167, 3, mixtures, one, full_rows, stratum_period},
    // 168: Phi, pi, p, c
    {168, 1, one, periods_less_one, full_rows}, {168, 2, mixtures_less_one, one, full_rows, stratum_period}, {168, 3, mixtures, period_occasions, full_rows, stratum_period}, {168, 4, mixtures, period_occasions_less_one, full_rows, stratum_period},
    // 169: Phi, sigmap, p, c
    {169, 1, one, periods_less_one, full_rows}, {169, 2, one, one, full_rows, stratum_period}, {169, 3, one, period_occasions, full_rows, stratum_period}, {169, 4, one, period_occasions_less_one, full_rows, stratum_period},
    // The robust design with resightings and recoveries between periods
    // (Barker's): S, r, R and R' of interval t in column t of the row of the
    // first period with a live capture, the interval after the last period
    // included (t = f .. P); a'' and F to interval P - 1; a' of interval t
    // in column t - 1, read only after the first interval of a chain
    // (columns f .. P - 2); the closed parameters of each period after them.
    // 18: S, r, R, R', a'', a', F, p, c, f0
    {18, 1, periods, periods, cohort_triangle}, {18, 2, periods, periods, cohort_triangle}, {18, 3, periods, periods, cohort_triangle}, {18, 4, periods, periods, cohort_triangle}, {18, 5, periods_less_one, periods_less_one, cohort_triangle}, {18, 6, periods_less_two, periods_less_two, cohort_triangle}, {18, 7, periods_less_one, periods_less_one, cohort_triangle}, {18, 8, one, period_occasions, full_rows, stratum_period}, {18, 9, one, period_occasions_less_one, full_rows, stratum_period}, {18, 10, one, one, full_rows, stratum_period},
    // 43: S, r, R, R', a'', a', F, p, c
    {43, 1, periods, periods, cohort_triangle}, {43, 2, periods, periods, cohort_triangle}, {43, 3, periods, periods, cohort_triangle}, {43, 4, periods, periods, cohort_triangle}, {43, 5, periods_less_one, periods_less_one, cohort_triangle}, {43, 6, periods_less_two, periods_less_two, cohort_triangle}, {43, 7, periods_less_one, periods_less_one, cohort_triangle}, {43, 8, one, period_occasions, full_rows, stratum_period}, {43, 9, one, period_occasions_less_one, full_rows, stratum_period},
    // 44: S, r, R, R', a'', a', F, pi, p, f0
    {44, 1, periods, periods, cohort_triangle}, {44, 2, periods, periods, cohort_triangle}, {44, 3, periods, periods, cohort_triangle}, {44, 4, periods, periods, cohort_triangle}, {44, 5, periods_less_one, periods_less_one, cohort_triangle}, {44, 6, periods_less_two, periods_less_two, cohort_triangle}, {44, 7, periods_less_one, periods_less_one, cohort_triangle}, {44, 8, mixtures_less_one, one, full_rows, stratum_period}, {44, 9, mixtures, one, full_rows, stratum_period}, {44, 10, one, one, full_rows, stratum_period},
    // 45: S, r, R, R', a'', a', F, pi, p, c, f0
    {45, 1, periods, periods, cohort_triangle}, {45, 2, periods, periods, cohort_triangle}, {45, 3, periods, periods, cohort_triangle}, {45, 4, periods, periods, cohort_triangle}, {45, 5, periods_less_one, periods_less_one, cohort_triangle}, {45, 6, periods_less_two, periods_less_two, cohort_triangle}, {45, 7, periods_less_one, periods_less_one, cohort_triangle}, {45, 8, mixtures_less_one, one, full_rows, stratum_period}, {45, 9, mixtures, period_occasions, full_rows, stratum_period}, {45, 10, mixtures, period_occasions_less_one, full_rows, stratum_period}, {45, 11, one, one, full_rows, stratum_period},
    // 46: S, r, R, R', a'', a', F, pi, p
    {46, 1, periods, periods, cohort_triangle}, {46, 2, periods, periods, cohort_triangle}, {46, 3, periods, periods, cohort_triangle}, {46, 4, periods, periods, cohort_triangle}, {46, 5, periods_less_one, periods_less_one, cohort_triangle}, {46, 6, periods_less_two, periods_less_two, cohort_triangle}, {46, 7, periods_less_one, periods_less_one, cohort_triangle}, {46, 8, mixtures_less_one, one, full_rows, stratum_period}, {46, 9, mixtures, one, full_rows, stratum_period},
    // 47: S, r, R, R', a'', a', F, pi, p, c
    {47, 1, periods, periods, cohort_triangle}, {47, 2, periods, periods, cohort_triangle}, {47, 3, periods, periods, cohort_triangle}, {47, 4, periods, periods, cohort_triangle}, {47, 5, periods_less_one, periods_less_one, cohort_triangle}, {47, 6, periods_less_two, periods_less_two, cohort_triangle}, {47, 7, periods_less_one, periods_less_one, cohort_triangle}, {47, 8, mixtures_less_one, one, full_rows, stratum_period}, {47, 9, mixtures, period_occasions, full_rows, stratum_period}, {47, 10, mixtures, period_occasions_less_one, full_rows, stratum_period},
    // 162: S, r, R, R', a'', a', F, sigmap, p, c
    {162, 1, periods, periods, cohort_triangle}, {162, 2, periods, periods, cohort_triangle}, {162, 3, periods, periods, cohort_triangle}, {162, 4, periods, periods, cohort_triangle}, {162, 5, periods_less_one, periods_less_one, cohort_triangle}, {162, 6, periods_less_two, periods_less_two, cohort_triangle}, {162, 7, periods_less_one, periods_less_one, cohort_triangle}, {162, 8, one, one, full_rows, stratum_period}, {162, 9, one, period_occasions, full_rows, stratum_period}, {162, 10, one, period_occasions_less_one, full_rows, stratum_period},
    // Logit-normal mark-resight: in each primary period, p (and r) of its
    // m-th occasion in column m, sigma, N, Nbar and Nstar in the first cell,
    // alpha of every occasion but the last (which takes the rest) in column m.
    {114, 1, one, period_occasions, full_rows, stratum_period}, {114, 2, one, one, full_rows, stratum_period}, {114, 3, one, one, full_rows, stratum_period},
    {158, 1, one, period_occasions, full_rows, stratum_period}, {158, 2, one, one, full_rows, stratum_period}, {158, 3, one, one, full_rows, stratum_period}, {158, 4, one, period_occasions, full_rows, stratum_period},
    {120, 1, one, period_occasions, full_rows, stratum_period}, {120, 2, one, one, full_rows, stratum_period}, {120, 3, one, one, full_rows, stratum_period}, {120, 4, one, period_occasions_less_one, full_rows, stratum_period}, {120, 5, one, one, full_rows, stratum_period},
    {159, 1, one, period_occasions, full_rows, stratum_period}, {159, 2, one, one, full_rows, stratum_period}, {159, 3, one, one, full_rows, stratum_period}, {159, 4, one, period_occasions_less_one, full_rows, stratum_period}, {159, 5, one, one, full_rows, stratum_period}, {159, 6, one, period_occasions, full_rows, stratum_period},
    // Open populations seen by live recaptures: one row; survival,
    // seniority, growth and recruitment of interval j and capture of occasion
    // j in column j; N of the Jolly-Seber and POPAN terms in the first cell.
    // JOLLY Phi, p, Lambda, N; PRADEL Gamma, p
    {11, 1, one, intervals, full_rows}, {11, 2, one, occasions, full_rows}, {11, 3, one, intervals, full_rows}, {11, 4, one, one, full_rows},
    {14, 1, one, intervals, full_rows}, {14, 2, one, occasions, full_rows},
    // PRADSEN Phi, p, Gamma; PRADLAMBDA Phi, p, Lambda; PRADREC Phi, p, f
    {15, 1, one, intervals, full_rows}, {15, 2, one, occasions, full_rows}, {15, 3, one, intervals, full_rows},
    {16, 1, one, intervals, full_rows}, {16, 2, one, occasions, full_rows}, {16, 3, one, intervals, full_rows},
    {17, 1, one, intervals, full_rows}, {17, 2, one, occasions, full_rows}, {17, 3, one, intervals, full_rows},
    // POPAN Phi, p, pent (occasions but one), N; LINKBARKER Phi, p, f
    {19, 1, one, intervals, full_rows}, {19, 2, one, occasions, full_rows}, {19, 3, one, intervals, full_rows}, {19, 4, one, one, full_rows},
    {31, 1, one, intervals, full_rows}, {31, 2, one, occasions, full_rows}, {31, 3, one, intervals, full_rows},
    // VPA M, F: the row of the release cohort, every interval from it to
    // the one after the last occasion.
    {20, 1, occasions, occasions, cohort_triangle}, {20, 2, occasions, occasions, cohort_triangle},
    // LYSMA Phi of interval j, p of the count at occasion j + 1, in column j.
    {48, 1, one, intervals, full_rows}, {48, 2, one, intervals, full_rows},
    // The designs of one release followed by recoveries read the row of the
    // release cohort f up to the last period, noccas (an animal released on
    // the last occasion can still be recovered after it), except where a
    // row or column says otherwise.
    // Dead recoveries (dead_recoveries): S and r.
    {2, 1, occasions, occasions, cohort_triangle}, {2, 2, occasions, occasions, cohort_triangle},
    // Joint live and dead, Burnham: S and r to noccas; p (occasion j + 1 in
    // column j) and F only up to noccas - 1, and not in the row of the last
    // occasion.
    {3, 1, occasions, occasions, cohort_triangle}, {3, 2, intervals, intervals, cohort_triangle},
    {3, 3, occasions, occasions, cohort_triangle}, {3, 4, intervals, intervals, cohort_triangle},
    // Known fate: S in row 1, one column per occasion's interval.
    {4, 1, one, occasions, full_rows},
    // Recoveries conditional on recovery: S.
    {6, 1, occasions, occasions, cohort_triangle},
    // Joint live and dead, Barker (live_dead_barker): S, r, R and R' to noccas; p
    // and F to noccas - 1; F' of interval j in column j - 1, so to noccas - 2.
    {8, 1, occasions, occasions, cohort_triangle}, {8, 2, intervals, intervals, cohort_triangle},
    {8, 3, occasions, occasions, cohort_triangle}, {8, 4, occasions, occasions, cohort_triangle},
    {8, 5, occasions, occasions, cohort_triangle}, {8, 6, intervals, intervals, cohort_triangle},
    {8, 7, intervals_less_one, intervals_less_one, cohort_triangle},
    // Brownie: f to noccas; S only to noccas - 1 (the last survival before a
    // recovery).
    {10, 1, intervals, intervals, cohort_triangle}, {10, 2, occasions, occasions, cohort_triangle},
    // Nest success: S in row 1, one column per day up to the day before the
    // last check.
    {24, 1, one, intervals, full_rows},
    // Mixture dead recoveries (dead_recoveries_mixtures): pi of classes 1 .. K - 1 in rows
    // 1 .. K - 1 of column 1; S of class t in rows f + (t - 1) noccas; r.
    {139, 1, mixtures_less_one, one, full_rows},
    {139, 2, mixture_occasions, occasions, stacked_triangles},
    {139, 3, occasions, occasions, cohort_triangle},
    // Random-effects dead recoveries (dead_recoveries_random_effects): sigmaS and sigmar in cell
    // (1, 1); S and r.
    {140, 1, one, one, full_rows}, {140, 2, occasions, occasions, cohort_triangle},
    {140, 3, one, one, full_rows}, {140, 4, occasions, occasions, cohort_triangle},
    // Multi-state live recaptures (multistate_live_recaptures): as live recaptures, with S
    // and p of each stratum and the movements between strata.
    {9, 1, intervals, intervals, cohort_triangle, stratum},
    {9, 2, intervals, intervals, cohort_triangle, stratum},
    // The closed robust design with several states: S of each state and the
    // movements of interval t in column t of the row of the first period with
    // a capture (intervals 1 .. P - 1), the remainder of a row of movements in
    // a cell without a PIM; the closed parameters of state s in period m in
    // their PIMs (s, m), laid out as the closed kernel reads them; alpha and
    // f0 in the first cell. With state probabilities, Omega of the states but
    // the last in row 1, column m for period m, before the closed parameters.
    // 33: S, Psi, p, c, f0
    {33, 1, periods_less_one, periods_less_one, cohort_triangle, stratum},
    {33, 2, periods_less_one, periods_less_one, cohort_triangle, stratum_pair, transition},
    {33, 3, one, period_occasions, full_rows, stratum_period}, {33, 4, one, period_occasions_less_one, full_rows, stratum_period}, {33, 5, one, one, full_rows, stratum_period},
    // 34: S, Psi, p, c
    {34, 1, periods_less_one, periods_less_one, cohort_triangle, stratum},
    {34, 2, periods_less_one, periods_less_one, cohort_triangle, stratum_pair, transition},
    {34, 3, one, period_occasions, full_rows, stratum_period}, {34, 4, one, period_occasions_less_one, full_rows, stratum_period},
    // 35: S, Psi, pi, p, f0
    {35, 1, periods_less_one, periods_less_one, cohort_triangle, stratum},
    {35, 2, periods_less_one, periods_less_one, cohort_triangle, stratum_pair, transition},
    {35, 3, mixtures_less_one, one, full_rows, stratum_period}, {35, 4, mixtures, one, full_rows, stratum_period}, {35, 5, one, one, full_rows, stratum_period},
    // 36: S, Psi, pi, p, c, f0
    {36, 1, periods_less_one, periods_less_one, cohort_triangle, stratum},
    {36, 2, periods_less_one, periods_less_one, cohort_triangle, stratum_pair, transition},
    {36, 3, mixtures_less_one, one, full_rows, stratum_period}, {36, 4, mixtures, period_occasions, full_rows, stratum_period}, {36, 5, mixtures, period_occasions_less_one, full_rows, stratum_period}, {36, 6, one, one, full_rows, stratum_period},
    // 37: S, Psi, pi, p
    {37, 1, periods_less_one, periods_less_one, cohort_triangle, stratum},
    {37, 2, periods_less_one, periods_less_one, cohort_triangle, stratum_pair, transition},
    {37, 3, mixtures_less_one, one, full_rows, stratum_period}, {37, 4, mixtures, one, full_rows, stratum_period},
    // 38: S, Psi, pi, p, c
    {38, 1, periods_less_one, periods_less_one, cohort_triangle, stratum},
    {38, 2, periods_less_one, periods_less_one, cohort_triangle, stratum_pair, transition},
    {38, 3, mixtures_less_one, one, full_rows, stratum_period}, {38, 4, mixtures, period_occasions, full_rows, stratum_period}, {38, 5, mixtures, period_occasions_less_one, full_rows, stratum_period},
    // 61: S, Psi, p, c, alpha, f0
    {61, 1, periods_less_one, periods_less_one, cohort_triangle, stratum},
    {61, 2, periods_less_one, periods_less_one, cohort_triangle, stratum_pair, transition},
    {61, 3, one, period_occasions, full_rows, stratum_period}, {61, 4, one, period_occasions_less_one, full_rows, stratum_period}, {61, 5, one, one, full_rows, stratum_period}, {61, 6, one, one, full_rows, stratum_period},
    // 62: S, Psi, p, c, alpha
    {62, 1, periods_less_one, periods_less_one, cohort_triangle, stratum},
    {62, 2, periods_less_one, periods_less_one, cohort_triangle, stratum_pair, transition},
    {62, 3, one, period_occasions, full_rows, stratum_period}, {62, 4, one, period_occasions_less_one, full_rows, stratum_period}, {62, 5, one, one, full_rows, stratum_period},
    // 63: S, Psi, pi, p, alpha, f0
    {63, 1, periods_less_one, periods_less_one, cohort_triangle, stratum},
    {63, 2, periods_less_one, periods_less_one, cohort_triangle, stratum_pair, transition},
    {63, 3, mixtures_less_one, one, full_rows, stratum_period}, {63, 4, mixtures, one, full_rows, stratum_period}, {63, 5, one, one, full_rows, stratum_period}, {63, 6, one, one, full_rows, stratum_period},
    // 64: S, Psi, pi, p, c, alpha, f0
    {64, 1, periods_less_one, periods_less_one, cohort_triangle, stratum},
    {64, 2, periods_less_one, periods_less_one, cohort_triangle, stratum_pair, transition},
    {64, 3, mixtures_less_one, one, full_rows, stratum_period}, {64, 4, mixtures, period_occasions, full_rows, stratum_period}, {64, 5, mixtures, period_occasions_less_one, full_rows, stratum_period}, {64, 6, one, one, full_rows, stratum_period}, {64, 7, one, one, full_rows, stratum_period},
    // 65: S, Psi, pi, p, alpha
    {65, 1, periods_less_one, periods_less_one, cohort_triangle, stratum},
    {65, 2, periods_less_one, periods_less_one, cohort_triangle, stratum_pair, transition},
    {65, 3, mixtures_less_one, one, full_rows, stratum_period}, {65, 4, mixtures, one, full_rows, stratum_period}, {65, 5, one, one, full_rows, stratum_period},
    // 66: S, Psi, pi, p, c, alpha
    {66, 1, periods_less_one, periods_less_one, cohort_triangle, stratum},
    {66, 2, periods_less_one, periods_less_one, cohort_triangle, stratum_pair, transition},
    {66, 3, mixtures_less_one, one, full_rows, stratum_period}, {66, 4, mixtures, period_occasions, full_rows, stratum_period}, {66, 5, mixtures, period_occasions_less_one, full_rows, stratum_period}, {66, 6, one, one, full_rows, stratum_period},
    // 147: S, Psi, sigmap, p, c
    {147, 1, periods_less_one, periods_less_one, cohort_triangle, stratum},
    {147, 2, periods_less_one, periods_less_one, cohort_triangle, stratum_pair, transition},
    {147, 3, one, one, full_rows, stratum_period}, {147, 4, one, period_occasions, full_rows, stratum_period}, {147, 5, one, period_occasions_less_one, full_rows, stratum_period},
    // 104: S, Psi, Omega, p, c
    {104, 1, periods_less_one, periods_less_one, cohort_triangle, stratum},
    {104, 2, periods_less_one, periods_less_one, cohort_triangle, stratum_pair, transition},
    {104, 3, one, periods, full_rows, stratum_but_last}, {104, 4, one, period_occasions, full_rows, stratum_period}, {104, 5, one, period_occasions_less_one, full_rows, stratum_period},
    // 105: S, Psi, Omega, pi, p
    {105, 1, periods_less_one, periods_less_one, cohort_triangle, stratum},
    {105, 2, periods_less_one, periods_less_one, cohort_triangle, stratum_pair, transition},
    {105, 3, one, periods, full_rows, stratum_but_last}, {105, 4, mixtures_less_one, one, full_rows, stratum_period}, {105, 5, mixtures, one, full_rows, stratum_period},
    // 106: S, Psi, Omega, pi, p, c
    {106, 1, periods_less_one, periods_less_one, cohort_triangle, stratum},
    {106, 2, periods_less_one, periods_less_one, cohort_triangle, stratum_pair, transition},
    {106, 3, one, periods, full_rows, stratum_but_last}, {106, 4, mixtures_less_one, one, full_rows, stratum_period}, {106, 5, mixtures, period_occasions, full_rows, stratum_period}, {106, 6, mixtures, period_occasions_less_one, full_rows, stratum_period},
    // The same with state uncertainty (closed_robust_multistate_uncertain): S and the movements as
    // above; pi of the states but the last, for a first detection of unknown
    // state in period f = 2 .. P - 1, in row 1, column f - 1; Omega of the
    // states but the last in row 1, column m; p and Delta of each occasion of
    // each period in row 1 of its PIM (s, m).
    {121, 1, periods_less_one, periods_less_one, cohort_triangle, stratum},
    {121, 2, periods_less_one, periods_less_one, cohort_triangle, stratum_pair, transition},
    {121, 3, one, periods_less_two, full_rows, stratum_but_last},
    {121, 4, one, periods, full_rows, stratum_but_last},
    {121, 5, one, period_occasions, full_rows, stratum_period},
    {121, 6, one, period_occasions, full_rows, stratum_period},
    // With two uncertain codes (data type 122): the same cells.
    {122, 1, periods_less_one, periods_less_one, cohort_triangle, stratum},
    {122, 2, periods_less_one, periods_less_one, cohort_triangle, stratum_pair, transition},
    {122, 3, one, periods_less_two, full_rows, stratum_but_last},
    {122, 4, one, periods, full_rows, stratum_but_last},
    {122, 5, one, period_occasions, full_rows, stratum_period},
    {122, 6, one, period_occasions, full_rows, stratum_period},
    {9, 3, intervals, intervals, cohort_triangle, stratum_pair, transition},
    // Multi-state live recaptures with random effects: the deviations of
    // each stratum (and of each transition) in the first cell; S, p and the
    // movements as in multi-state live recaptures.
    {181, 1, one, one, full_rows, stratum}, {181, 2, intervals, intervals, cohort_triangle, stratum},
    {181, 3, one, one, full_rows, stratum}, {181, 4, intervals, intervals, cohort_triangle, stratum},
    {181, 5, intervals, intervals, cohort_triangle, stratum_pair, transition},
    {182, 1, one, one, full_rows, stratum}, {182, 2, intervals, intervals, cohort_triangle, stratum},
    {182, 3, one, one, full_rows, stratum}, {182, 4, intervals, intervals, cohort_triangle, stratum},
    {182, 5, one, one, full_rows, stratum_pair, transition},
    {182, 6, intervals, intervals, cohort_triangle, stratum_pair, transition},
    // Multi-state live and dead encounters: p and the movements as above; S
    // and r reach the interval after the last occasion, so a release on the
    // last occasion reads row and column noccas.
    {21, 1, occasions, occasions, cohort_triangle, stratum},
    {21, 2, intervals, intervals, cohort_triangle, stratum},
    {21, 3, intervals, intervals, cohort_triangle, stratum_pair, transition},
    {21, 4, occasions, occasions, cohort_triangle, stratum},
    // The open robust-design multi-state model with seniority: S and the
    // movements of interval k in column k of the row of the first period
    // with a capture (intervals 1 .. P - 1); Gamma of every pair of strata
    // in row 1; in each period of N occasions, pent of occasions 1 .. N - 1
    // and p of occasions 1 .. N in row 1, and Phi from occasion m to m + 1
    // of an animal that entered at c in row c, column m (c <= m <= N - 1).
    {103, 1, periods_less_one, periods_less_one, cohort_triangle, stratum},
    {103, 2, periods_less_one, periods_less_one, cohort_triangle, stratum_pair, transition},
    {103, 3, one, periods_less_one, full_rows, stratum_pair},
    {103, 4, one, period_occasions_less_one, full_rows, stratum_period},
    {103, 5, period_occasions_less_one, period_occasions_less_one, cohort_triangle, stratum_period},
    {103, 6, one, period_occasions, full_rows, stratum_period},
    // The open robust-design multi-state models (open_robust_multistate, open_robust_multistate_shares): S,
    // the movements, pent, Phi and p as in 103; Omega of the strata but the
    // last in row 1, column k for period k.
    {32, 1, periods_less_one, periods_less_one, cohort_triangle, stratum},
    {32, 2, periods_less_one, periods_less_one, cohort_triangle, stratum_pair, transition},
    {32, 3, one, period_occasions_less_one, full_rows, stratum_period},
    {32, 4, period_occasions_less_one, period_occasions_less_one, cohort_triangle, stratum_period},
    {32, 5, one, period_occasions, full_rows, stratum_period},
    {119, 1, periods_less_one, periods_less_one, cohort_triangle, stratum},
    {119, 2, periods_less_one, periods_less_one, cohort_triangle, stratum_pair, transition},
    {119, 3, one, periods, full_rows, stratum_but_last},
    {119, 4, one, period_occasions_less_one, full_rows, stratum_period},
    {119, 5, period_occasions_less_one, period_occasions_less_one, cohort_triangle, stratum_period},
    {119, 6, one, period_occasions, full_rows, stratum_period},
    // The open robust-design multi-state model with state uncertainty
    // (robust_multistate_uncertain), P primary periods: S and the movements as in 103, the
    // remainder of a row of movements in a cell without a PIM; pi of the
    // strata but the last, for a first sighting of unknown state in period
    // f = 2 .. P - 1, in row 1, column f - 1; Omega of the strata but the
    // last in row 1, column k for period k; in each period of N occasions,
    // p and Delta of occasions 1 .. N and pent of occasions 1 .. N - 1 in row
    // 1, and Phi as in 103.
    {126, 1, periods_less_one, periods_less_one, cohort_triangle, stratum},
    {126, 2, periods_less_one, periods_less_one, cohort_triangle, stratum_pair, transition},
    {126, 3, one, periods_less_two, full_rows, stratum_but_last},
    {126, 4, one, periods, full_rows, stratum_but_last},
    {126, 5, one, period_occasions, full_rows, stratum_period},
    {126, 6, one, period_occasions, full_rows, stratum_period},
    {126, 7, one, period_occasions_less_one, full_rows, stratum_period},
    {126, 8, period_occasions_less_one, period_occasions_less_one, cohort_triangle, stratum_period},
    // With season effects (robust_multistate_seasons): as 126, but Phi from occasion m to
    // m + 1 in row 1, column m; the season-start shares alpha as pent; c of
    // the r-th occasion in the season, from occasion m to m + 1, in row r,
    // column m (r <= m <= N - 1).
    {142, 1, periods_less_one, periods_less_one, cohort_triangle, stratum},
    {142, 2, periods_less_one, periods_less_one, cohort_triangle, stratum_pair, transition},
    {142, 3, one, periods_less_two, full_rows, stratum_but_last},
    {142, 4, one, periods, full_rows, stratum_but_last},
    {142, 5, one, period_occasions, full_rows, stratum_period},
    {142, 6, one, period_occasions, full_rows, stratum_period},
    {142, 7, one, period_occasions_less_one, full_rows, stratum_period},
    {142, 8, one, period_occasions_less_one, full_rows, stratum_period},
    {142, 9, one, period_occasions_less_one, full_rows, stratum_period},
    {142, 10, period_occasions_less_one, period_occasions_less_one, cohort_triangle, stratum_period},
    // With age and season effects (robust_multistate_age_seasons): as 142, but p of an animal
    // present for r occasions at occasion m, and Delta of one in the r-th
    // occasion of its season there, in row r, column m (r <= m <= N); Phi
    // and c by age the same way up to occasion N - 1.
    {184, 1, periods_less_one, periods_less_one, cohort_triangle, stratum},
    {184, 2, periods_less_one, periods_less_one, cohort_triangle, stratum_pair, transition},
    {184, 3, one, periods_less_two, full_rows, stratum_but_last},
    {184, 4, one, periods, full_rows, stratum_but_last},
    {184, 5, period_occasions, period_occasions, cohort_triangle, stratum_period},
    {184, 6, period_occasions, period_occasions, cohort_triangle, stratum_period},
    {184, 7, one, period_occasions_less_one, full_rows, stratum_period},
    {184, 8, period_occasions_less_one, period_occasions_less_one, cohort_triangle, stratum_period},
    {184, 9, one, period_occasions_less_one, full_rows, stratum_period},
    {184, 10, period_occasions_less_one, period_occasions_less_one, cohort_triangle, stratum_period},
    // The Barker multi-state designs (barker_multistate, barker_multistate_uncertain) step through the
    // intervals j = f .. noccas from the first capture f, the last one being
    // the period after the last occasion: survival, resighting, recovery and
    // what is recorded of them stand in columns f .. noccas of row f;
    // transitions, capture and what is recorded at capture belong to
    // occasion j + 1 and stop at column noccas - 1; the shares of the states
    // at the first capture stand in row 1, column f. The hidden-Markov design
    // (hidden_markov) steps j = f .. noccas - 1 only.
    // 176: S, Psi, p, R, R', r, Delta, rho, rho', b, pi
    {176, 1, occasions, occasions, cohort_triangle, stratum},
    {176, 2, intervals, intervals, cohort_triangle, stratum_pair, partial},
    {176, 3, intervals, intervals, cohort_triangle, stratum},
    {176, 4, occasions, occasions, cohort_triangle, stratum},
    {176, 5, occasions, occasions, cohort_triangle, stratum},
    {176, 6, occasions, occasions, cohort_triangle, stratum},
    {176, 7, intervals, intervals, cohort_triangle, stratum},
    {176, 8, occasions, occasions, cohort_triangle, stratum},
    {176, 9, occasions, occasions, cohort_triangle, stratum},
    {176, 10, occasions, occasions, cohort_triangle, stratum},
    {176, 11, one, occasions, full_rows, state_shares, partial},
    // 178: S, p, Psi, pi, Delta
    {178, 1, intervals, intervals, cohort_triangle, stratum},
    {178, 2, intervals, intervals, cohort_triangle, stratum},
    {178, 3, intervals, intervals, cohort_triangle, stratum_pair, partial},
    {178, 4, one, occasions, full_rows, shares_by_code, partial, Events::all},
    {178, 5, intervals, intervals, cohort_triangle, assignment, partial, Events::all},
    // 179: as 176, with state-assignment matrices and shares by capture event
    {179, 1, occasions, occasions, cohort_triangle, stratum},
    {179, 2, intervals, intervals, cohort_triangle, stratum_pair, partial},
    {179, 3, intervals, intervals, cohort_triangle, stratum},
    {179, 4, occasions, occasions, cohort_triangle, stratum},
    {179, 5, occasions, occasions, cohort_triangle, stratum},
    {179, 6, occasions, occasions, cohort_triangle, stratum},
    {179, 7, intervals, intervals, cohort_triangle, assignment, partial, Events::capture},
    {179, 8, occasions, occasions, cohort_triangle, assignment, partial, Events::resighting},
    {179, 9, occasions, occasions, cohort_triangle, assignment, partial, Events::resighting},
    {179, 10, occasions, occasions, cohort_triangle, assignment, partial, Events::recovery},
    {179, 11, one, occasions, full_rows, shares_by_code, partial, Events::capture},
    // 180: as 179, but the transitions open every interval, the one after
    // the last occasion included (column noccas), and every row of them
    // must leave a cell to the remainder.
    {180, 1, occasions, occasions, cohort_triangle, stratum},
    {180, 2, occasions, occasions, cohort_triangle, stratum_pair, transition},
    {180, 3, intervals, intervals, cohort_triangle, stratum},
    {180, 4, occasions, occasions, cohort_triangle, stratum},
    {180, 5, occasions, occasions, cohort_triangle, stratum},
    {180, 6, occasions, occasions, cohort_triangle, stratum},
    {180, 7, intervals, intervals, cohort_triangle, assignment, partial, Events::capture},
    {180, 8, occasions, occasions, cohort_triangle, assignment, partial, Events::resighting},
    {180, 9, occasions, occasions, cohort_triangle, assignment, partial, Events::resighting},
    {180, 10, occasions, occasions, cohort_triangle, assignment, partial, Events::recovery},
    {180, 11, one, occasions, full_rows, shares_by_code, partial, Events::capture},
    // MSJOLLYSEBER S, p, Psi, pent, pi and HMMMSJOLLYSEBER with Delta: every
    // cell by the occasion of entry (the row); pent of each state and the
    // shares of the states at entry in one row, one cell of each the rest.
    {183, 1, intervals, intervals, cohort_triangle, stratum},
    {183, 2, occasions, occasions, cohort_triangle, stratum},
    {183, 3, intervals, intervals, cohort_triangle, stratum_pair, transition},
    {183, 4, one, intervals, full_rows, stratum},
    {183, 5, one, strata_less_one, full_rows},
    {185, 1, intervals, intervals, cohort_triangle, stratum},
    {185, 2, occasions, occasions, cohort_triangle, stratum},
    {185, 3, intervals, intervals, cohort_triangle, stratum_pair, transition},
    {185, 4, one, intervals, full_rows, stratum},
    {185, 5, one, strata_less_one, full_rows},
    {185, 6, occasions, occasions, cohort_triangle, assignment, partial, Events::all},
    // CJSMIXTURE pi, Phi, p: the weights of classes 1 .. M - 1 in column 1;
    // Phi and p of class h in the triangle of rows (h - 1)(K - 1) + 1 ..
    // h (K - 1), read as in live recaptures.
    {130, 1, mixtures_less_one, one, full_rows},
    {130, 2, intervals_per_mixture, intervals, stacked_triangles},
    {130, 3, intervals_per_mixture, intervals, stacked_triangles},
    // PRADSENMIX, PRADLAMBDAMIX, PRADELRECMIX, LINKBARKMIX Phi, pi, p and
    // Gamma, Lambda or f: Phi and the fourth by interval in row 1, p of
    // class h by occasion in row h.
    {131, 1, one, intervals, full_rows}, {131, 2, mixtures_less_one, one, full_rows},
    {131, 3, mixtures, occasions, full_rows}, {131, 4, one, intervals, full_rows},
    {132, 1, one, intervals, full_rows}, {132, 2, mixtures_less_one, one, full_rows},
    {132, 3, mixtures, occasions, full_rows}, {132, 4, one, intervals, full_rows},
    {133, 1, one, intervals, full_rows}, {133, 2, mixtures_less_one, one, full_rows},
    {133, 3, mixtures, occasions, full_rows}, {133, 4, one, intervals, full_rows},
    {134, 1, one, intervals, full_rows}, {134, 2, mixtures_less_one, one, full_rows},
    {134, 3, mixtures, occasions, full_rows}, {134, 4, one, intervals, full_rows},
    // CJSRANDOM sigmaphi, Phi, sigmap, p: Phi and p as in live recaptures.
    {135, 1, one, one, full_rows}, {135, 2, intervals, intervals, cohort_triangle},
    {135, 3, one, one, full_rows}, {135, 4, intervals, intervals, cohort_triangle},
    // LINKBARKRAN sigmaphi, Phi, sigmap, p, sigmaf, f: by interval or
    // occasion in row 1.
    {136, 1, one, one, full_rows}, {136, 2, one, intervals, full_rows}, {136, 3, one, one, full_rows},
    {136, 4, one, occasions, full_rows}, {136, 5, one, one, full_rows}, {136, 6, one, intervals, full_rows},
    // Occupancy: Psi, Epsilon and Gamma in row 1, a column per season or
    // per interval between seasons (Psi of the first season only where the
    // data type models Epsilon and Gamma both); the detection parameters of
    // each season in the season's PIM (third index), a column per occasion
    // of the season (a row per class of a mixture, the shares of classes
    // 1 .. M - 1 in column 1; sigmap in the first cell). One season: p, pi
    // and sigmap by occasion in PIM (k, 1, 1), Psi in its first cell.
    // OCCUPANCY p, Psi
    {27, 1, one, occasions, full_rows}, {27, 2, one, one, full_rows},
    // RDOCCUPPE Psi, Epsilon, p; RDOCCUPPG Psi, Gamma, p; RDOCCUPEG Psi, Epsilon, Gamma, p
    {28, 1, one, periods, full_rows}, {28, 2, one, periods_less_one, full_rows}, {28, 3, one, period_occasions, full_rows, stratum_period},
    {29, 1, one, periods, full_rows}, {29, 2, one, periods_less_one, full_rows}, {29, 3, one, period_occasions, full_rows, stratum_period},
    {30, 1, one, one, full_rows}, {30, 2, one, periods_less_one, full_rows}, {30, 3, one, periods_less_one, full_rows}, {30, 4, one, period_occasions, full_rows, stratum_period},
    // OCCUPHET pi, p, Psi; RDOCCUPHETPE, RDOCCUPHETPG Psi, Epsilon or Gamma, pi, p; RDOCCUPHETEG Psi, Epsilon, Gamma, pi, p
    {107, 1, mixtures_less_one, one, full_rows}, {107, 2, mixtures, occasions, full_rows}, {107, 3, one, one, full_rows},
    {108, 1, one, periods, full_rows}, {108, 2, one, periods_less_one, full_rows}, {108, 3, mixtures_less_one, one, full_rows, stratum_period}, {108, 4, mixtures, period_occasions, full_rows, stratum_period},
    {109, 1, one, periods, full_rows}, {109, 2, one, periods_less_one, full_rows}, {109, 3, mixtures_less_one, one, full_rows, stratum_period}, {109, 4, mixtures, period_occasions, full_rows, stratum_period},
    {110, 1, one, one, full_rows}, {110, 2, one, periods_less_one, full_rows}, {110, 3, one, periods_less_one, full_rows}, {110, 4, mixtures_less_one, one, full_rows, stratum_period}, {110, 5, mixtures, period_occasions, full_rows, stratum_period},
    // MSOCCUPANCY Psi1, Psi2, p1, p2, Delta
    {116, 1, one, one, full_rows}, {116, 2, one, one, full_rows}, {116, 3, one, occasions, full_rows}, {116, 4, one, occasions, full_rows}, {116, 5, one, occasions, full_rows},
    // OCCUPANCYRE sigmap, p, Psi; RDOCCUPREPE, RDOCCUPREPG Psi, Epsilon or Gamma, sigmap, p; RDOCCUPREEG Psi, Epsilon, Gamma, sigmap, p
    {151, 1, one, one, full_rows}, {151, 2, one, occasions, full_rows}, {151, 3, one, one, full_rows},
    {152, 1, one, periods, full_rows}, {152, 2, one, periods_less_one, full_rows}, {152, 3, one, one, full_rows, stratum_period}, {152, 4, one, period_occasions, full_rows, stratum_period},
    {153, 1, one, periods, full_rows}, {153, 2, one, periods_less_one, full_rows}, {153, 3, one, one, full_rows, stratum_period}, {153, 4, one, period_occasions, full_rows, stratum_period},
    {154, 1, one, one, full_rows}, {154, 2, one, periods_less_one, full_rows}, {154, 3, one, periods_less_one, full_rows}, {154, 4, one, one, full_rows, stratum_period}, {154, 5, one, period_occasions, full_rows, stratum_period},
    // OCCUPANCYFP p10, p11, b, Psi; RDOCCUPFPEG Psi, Epsilon, Gamma, p10, p11, b
    {156, 1, one, occasions, full_rows}, {156, 2, one, occasions, full_rows}, {156, 3, one, occasions, full_rows}, {156, 4, one, one, full_rows},
    {157, 1, one, one, full_rows}, {157, 2, one, periods_less_one, full_rows}, {157, 3, one, periods_less_one, full_rows},
    {157, 4, one, period_occasions, full_rows, stratum_period}, {157, 5, one, period_occasions, full_rows, stratum_period}, {157, 6, one, period_occasions, full_rows, stratum_period},
    // Occupancy tied to abundance: r, Lambda and VarAdd in the first cell.
    {111, 1, one, one, full_rows}, {111, 2, one, one, full_rows},
    {112, 1, one, one, full_rows}, {112, 2, one, one, full_rows}, {112, 3, one, one, full_rows},
    {117, 1, one, one, full_rows}, {117, 2, one, one, full_rows},
    {118, 1, one, one, full_rows}, {118, 2, one, one, full_rows}, {118, 3, one, one, full_rows},
    // Two species: the three occupancies in the first cell, detection of
    // occasion j in column j.
    {113, 1, one, one, full_rows}, {113, 2, one, one, full_rows}, {113, 3, one, one, full_rows},
    {113, 4, one, occasions, full_rows}, {113, 5, one, occasions, full_rows}, {113, 6, one, occasions, full_rows},
    {113, 7, one, occasions, full_rows}, {113, 8, one, occasions, full_rows},
    {137, 1, one, one, full_rows}, {137, 2, one, one, full_rows}, {137, 3, one, one, full_rows},
    {137, 4, one, occasions, full_rows}, {137, 5, one, occasions, full_rows}, {137, 6, one, occasions, full_rows},
    {137, 7, one, occasions, full_rows}, {137, 8, one, occasions, full_rows},
    // Multi-scale: Psi; Theta of unit k in column k; p of survey l of unit k
    // in column l of PIM (3, k).
    {123, 1, one, one, full_rows}, {123, 2, one, units, full_rows}, {123, 3, one, mixtures, full_rows, unit},
    // Correlated detections: Psi; Theta and Theta' of segment j in row j;
    // p of position k of segment s in column k of PIM (4, s).
    {143, 1, one, one, full_rows}, {143, 2, units, one, full_rows}, {143, 3, units, one, full_rows},
    {143, 4, one, mixtures, full_rows, unit},
    // Relaxed closure: Psi; pent of occasions 1 .. K - 1, d of the
    // intervals, p of the occasions; in each primary period of the robust
    // design, with Epsilon and Gamma of the changes between periods.
    {144, 1, one, one, full_rows}, {144, 2, one, intervals, full_rows}, {144, 3, one, intervals, full_rows},
    {144, 4, one, occasions, full_rows},
    {170, 1, one, one, full_rows}, {170, 2, one, periods_less_one, full_rows},
    {170, 3, one, periods_less_one, full_rows}, {170, 4, one, period_occasions_less_one, full_rows, stratum_period},
    {170, 5, one, period_occasions_less_one, full_rows, stratum_period},
    {170, 6, one, period_occasions, full_rows, stratum_period},
    // Robust-design multi-scale: Psi, Epsilon, Gamma; Theta of unit u of
    // period N in column u of PIM (4, 1, N); p in PIM (5, u, N).
    {175, 1, one, one, full_rows}, {175, 2, one, periods_less_one, full_rows},
    {175, 3, one, periods_less_one, full_rows}, {175, 4, one, period_units, full_rows, stratum_period},
    {175, 5, one, mixtures, full_rows, unit_period},
    // Occupancy over seasons with ordered levels: the first season's levels
    // in column l of the first cell; chains of colonisation and extinction of
    // each level from each state, a column per interval between seasons;
    // detection of each level, a column per occasion of the season's PIM.
    // RDMSOCCREPRO Phi0, then the chains
    {124, 1, one, strata, full_rows}, {124, 2, one, periods_less_one, full_rows, level_chain},
    {124, 2, one, period_occasions, full_rows, level_detection_chain},
    // RDMSOCCUPANCY Phi0, Psi from state a to b (a row's remainder usually
    // the state kept), p of true state a seen as b
    {125, 1, one, strata, full_rows}, {125, 2, one, periods_less_one, full_rows, occupancy_state_pair, transition},
    {125, 3, one, period_occasions, full_rows, occupancy_detection},
    // Two species over seasons: the first season's occupancies; colonisation
    // and extinction, a column per interval; detection, a column per
    // occasion of each season's PIM.
    {141, 1, one, one, full_rows}, {141, 2, one, one, full_rows}, {141, 3, one, one, full_rows},
    {141, 4, one, periods_less_one, full_rows}, {141, 5, one, periods_less_one, full_rows},
    {141, 6, one, periods_less_one, full_rows}, {141, 7, one, periods_less_one, full_rows},
    {141, 8, one, periods_less_one, full_rows}, {141, 9, one, periods_less_one, full_rows},
    {141, 10, one, periods_less_one, full_rows}, {141, 11, one, periods_less_one, full_rows},
    {141, 12, one, period_occasions, full_rows, stratum_period}, {141, 13, one, period_occasions, full_rows, stratum_period},
    {141, 14, one, period_occasions, full_rows, stratum_period}, {141, 15, one, period_occasions, full_rows, stratum_period},
    {141, 16, one, period_occasions, full_rows, stratum_period},
    // Multi-species occupancy, MIXTURES= species: f of community state k in
    // row k, column 1; p of species s on occasion i in row s, column i.
    {177, 1, community_states, one, full_rows}, {177, 2, mixtures, occasions, full_rows},
    // Poisson mark-resight: alpha, sigma, U and r of occasion j in column j
    // of row 1; Phi and Gamma'' of interval m in column m of the row of the
    // first occasion accounted for, Gamma' in column m - 1 (read only after
    // that occasion); the zero-inflated forms read w and g in the column of
    // the first occasion used and Gamma' beside Gamma''.
    {115, 1, one, occasions, full_rows}, {115, 2, one, occasions, full_rows}, {115, 3, one, occasions, full_rows},
    {115, 4, intervals, intervals, cohort_triangle}, {115, 5, intervals, intervals, cohort_triangle},
    {115, 6, intervals_less_one, intervals_less_one, cohort_triangle},
    {172, 1, one, occasions, full_rows}, {172, 2, one, occasions, full_rows}, {172, 3, one, occasions, full_rows},
    {172, 4, intervals, intervals, cohort_triangle}, {172, 5, intervals, intervals, cohort_triangle},
    {172, 6, intervals_less_one, intervals_less_one, cohort_triangle},
    {160, 1, one, occasions, full_rows}, {160, 2, one, occasions, full_rows}, {160, 3, one, occasions, full_rows},
    {160, 4, one, occasions, full_rows}, {160, 5, intervals, intervals, cohort_triangle},
    {160, 6, intervals, intervals, cohort_triangle}, {160, 7, intervals_less_one, intervals_less_one, cohort_triangle},
    {173, 1, one, occasions, full_rows}, {173, 2, one, occasions, full_rows}, {173, 3, one, occasions, full_rows},
    {173, 4, one, occasions, full_rows}, {173, 5, intervals, intervals, cohort_triangle},
    {173, 6, intervals, intervals, cohort_triangle}, {173, 7, intervals_less_one, intervals_less_one, cohort_triangle},
    {171, 1, one, occasions, full_rows}, {171, 2, one, occasions, full_rows}, {171, 3, one, occasions, full_rows},
    {171, 4, one, occasions, full_rows}, {171, 5, one, occasions, full_rows}, {171, 6, one, occasions, full_rows},
    {171, 7, intervals, intervals, cohort_triangle}, {171, 8, intervals, intervals, cohort_triangle},
    {171, 9, intervals, intervals, cohort_triangle},
    {174, 1, one, occasions, full_rows}, {174, 2, one, occasions, full_rows}, {174, 3, one, occasions, full_rows},
    {174, 4, one, occasions, full_rows}, {174, 5, one, occasions, full_rows}, {174, 6, one, occasions, full_rows},
    {174, 7, intervals, intervals, cohort_triangle}, {174, 8, intervals, intervals, cohort_triangle},
    {174, 9, intervals, intervals, cohort_triangle},
    // BURNHAMLDRE sigmaS, S, sigmap, p, sigmar, r, sigmaF, F: S, p, r and F
    // as in joint live and dead encounters.
    {138, 1, one, one, full_rows}, {138, 2, occasions, occasions, cohort_triangle},
    {138, 3, one, one, full_rows}, {138, 4, intervals, intervals, cohort_triangle},
    {138, 5, one, one, full_rows}, {138, 6, occasions, occasions, cohort_triangle},
    {138, 7, one, one, full_rows}, {138, 8, intervals, intervals, cohort_triangle},
    // KNOWNRE sigmaS, S: S by interval in row 1, as in known fate.
    {155, 1, one, one, full_rows}, {155, 2, one, occasions, full_rows},
};

std::string counted(int n, const char* noun) {
  return sm::adjustfmt(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string size_text(int rows, int cols) { return counted(rows, "row") + " and " + counted(cols, "column"); }

}  // namespace

std::span<const Shape> table() { return shapes; }

int largest_extent(int dattyp, const Dimensions& d) {
  const int periods = d.period_lengths.empty() ? 1 : static_cast<int>(d.period_lengths.size());
  int largest = std::max(d.noccas, 1);
  for (const Shape& s : shapes) {
    if (s.dattyp != dattyp) continue;
    for (int k = 1; k <= periods; ++k) largest = std::max({largest, count(s.rows, d, k), count(s.cols, d, k)});
  }
  return largest;
}

int count(Extent e, const Dimensions& d, int period) {
  const int periods = d.period_lengths.empty() ? 1 : static_cast<int>(d.period_lengths.size());
  const int length = d.period_lengths.empty() ? d.noccas
                     : period >= 1 && period <= periods ? d.period_lengths[static_cast<std::size_t>(period - 1)]
                                                         : 0;
  switch (e) {
    case Extent::one:
      return 1;
    case Extent::occasions:
      return d.noccas;
    case Extent::intervals:
      return std::max(d.noccas - 1, 0);
    case Extent::intervals_less_one:
      return std::max(d.noccas - 2, 0);
    case Extent::mixture_occasions:
      return std::max(d.nmixtures, 0) * d.noccas;
    case Extent::mixtures:
      return d.nmixtures;
    case Extent::mixtures_less_one:
      return std::max(d.nmixtures - 1, 0);
    case Extent::periods_less_one:
      return periods - 1;
    case Extent::period_occasions:
      return length;
    case Extent::period_occasions_less_one:
      return std::max(length - 1, 0);
    case Extent::periods:
      return periods;
    case Extent::periods_less_two:
      return std::max(periods - 2, 0);
    case Extent::strata_less_one:
      return std::max(d.nstrta - 1, 0);
    case Extent::intervals_per_mixture:
      return std::max(d.noccas - 1, 0) * std::max(d.nmixtures, 0);
    case Extent::units:
      return d.noccas / std::max(d.nmixtures, 1);
    case Extent::period_units:
      return d.noccas / (periods * std::max(d.nmixtures, 1));
    case Extent::strata:
      return d.nstrta;
    case Extent::community_states:
      // No count of states past what an int holds (the data reader refuses
      // such species counts long before).
      return d.nmixtures >= 1 && d.nmixtures <= 30 ? (1 << d.nmixtures) - 1 : 0;
  }
  return 0;
}

std::vector<int> primary_period_lengths(const input::DataSet& data) {
  std::vector<int> lengths;
  // The split made when the data were read, where there is one.
  if (data.period_end.allocated()) {
    int start = 1;
    for (int k = 1; k <= data.period_end.extent(); ++k) {
      lengths.push_back(data.period_end(k) - start + 1);
      start = data.period_end(k) + 1;
    }
    return lengths;
  }
  int length = 0;
  for (int i = 1; i <= data.noccas; ++i) {
    ++length;
    if (i == data.noccas || data.timint(i) > 0.0f) {
      lengths.push_back(length);
      length = 0;
    }
  }
  return lengths;
}

namespace {

// The number of events of a kind and the code number before the first.
void events_of(Events e, const Dimensions& d, int& count, int& base) {
  const int n = d.nstrta;
  count = 0;
  base = n;
  switch (e) {
    case Events::none:
      break;
    case Events::all:
      count = d.nevents;
      break;
    case Events::capture:
      count = d.neventsp;
      base = 2 * n;
      break;
    case Events::resighting:
      count = d.neventsbr;
      base = 2 * n + d.neventsp;
      break;
    case Events::recovery:
      count = d.neventslr;
      base = 2 * n + d.neventsp + d.neventsbr;
      break;
  }
}

}  // namespace

std::vector<Need> needs(int dattyp, const Dimensions& d) {
  std::vector<Need> out;
  const int S = std::max(d.nstrta, 1);
  const int P = d.period_lengths.empty() ? 1 : static_cast<int>(d.period_lengths.size());
  for (const Shape& s : shapes) {
    if (s.dattyp != dattyp) continue;
    int events = 0, base = 0;
    events_of(s.events, d, events, base);
    // Cells of a row with a remainder are optional; the one it names is the
    // remainder.
    auto role = [&](bool remainder_cell) {
      if (s.presence == Presence::required) return Role::required;
      return remainder_cell ? Role::remainder : Role::optional;
    };
    auto add_of = [&](int parameter, int a, int b, int period, Role r) {
      const int rows = count(s.rows, d, period), cols = count(s.cols, d, period);
      if (rows < 1 || cols < 1) return;
      for (int g = 1; g <= d.ngrps; ++g)
        out.push_back({parameter, a, b, g, rows, cols, s.reads, s.index, s.presence, r});
    };
    auto add = [&](int a, int b, int period, Role r) { add_of(s.parameter, a, b, period, r); };
    switch (s.index) {
      case Index::none:
        add(1, 1, 1, Role::required);
        break;
      case Index::stratum:
        for (int a = 1; a <= S; ++a) add(a, 1, 1, Role::required);
        break;
      case Index::stratum_but_last:
        for (int a = 1; a < S; ++a) add(a, 1, 1, Role::required);
        break;
      case Index::stratum_pair:
        for (int a = 1; a <= S; ++a)
          for (int b = 1; b <= S; ++b) add(a, b, 1, role(a == b));
        break;
      case Index::stratum_period:
        for (int a = 1; a <= S; ++a)
          for (int k = 1; k <= P; ++k) add(a, k, k, Role::required);
        break;
      case Index::state_shares:
        for (int k = 1; k <= S; ++k) add(k, 1, 1, role(k == S));
        break;
      case Index::shares_by_code:
        for (int e = 1; e <= events; ++e)
          for (int k = 1; k <= S; ++k) add(k, base + e, 1, role(k == S));
        break;
      case Index::assignment:
        if (events < 1) break;
        for (int k = 1; k <= S; ++k) {
          for (int e = 1; e <= events; ++e) add(base + e, k, 1, role(false));
          add(k, k, 1, role(true));
        }
        break;
      case Index::unit:
        for (int u = 1; u <= count(Extent::units, d); ++u) add(u, 1, 1, Role::required);
        break;
      case Index::unit_period:
        for (int k = 1; k <= P; ++k)
          for (int u = 1; u <= count(Extent::period_units, d); ++u) add(u, k, k, Role::required);
        break;
      case Index::occupancy_state_pair:
        for (int a = 1; a <= S + 1; ++a)
          for (int b = 1; b <= S + 1; ++b) add(a, b, 1, role(a == b));
        break;
      case Index::occupancy_detection:
        for (int a = 1; a <= S; ++a)
          for (int b = 1; b <= a; ++b)
            for (int k = 1; k <= P; ++k) add_of(s.parameter + a * (a - 1) / 2 + (b - 1), a + 1, k, k, Role::required);
        break;
      case Index::level_chain:
        for (int l = 1; l <= S; ++l)
          for (int a = 0; a <= S; ++a) add_of(s.parameter + (l - 1) * (S + 1) + a, 1, 1, 1, Role::required);
        break;
      case Index::level_detection_chain: {
        int first = s.parameter + S * (S + 1);
        for (int l = 1; l <= S; ++l) {
          for (int a = l; a <= S; ++a)
            for (int k = 1; k <= P; ++k) add_of(first + (a - l), 1, k, k, Role::required);
          first += S + 1 - l;
        }
        break;
      }
    }
  }
  return out;
}

namespace {

// The PIM at an element of the model's PIMs, when there is that element.
const Pim* element(const model::Pims& pims, int parameter, int istrta, int jstrta, int group) {
  if (!pims.allocated() || parameter < pims.lbound(1) || parameter > pims.ubound(1) || istrta < pims.lbound(2) ||
      istrta > pims.ubound(2) || jstrta < pims.lbound(3) || jstrta > pims.ubound(3) || group < pims.lbound(4) ||
      group > pims.ubound(4))
    return nullptr;
  return &pims(parameter, istrta, jstrta, group);
}

bool has_rows(const Pim* pim) {
  return pim != nullptr && !pim->shape.empty() && pim->shape != "None" && pim->nrows >= 1 && pim->pimrows.allocated();
}

}  // namespace

std::vector<FullRow> rows_without_remainder(const model::Pims& pims, int dattyp, const Dimensions& d) {
  std::vector<FullRow> out;
  const int S = std::max(d.nstrta, 1);
  for (const Shape& s : shapes) {
    if (s.dattyp != dattyp || s.presence != Presence::transition) continue;
    // States 0 .. n of occupancy: one more than the strata.
    const int states = s.index == Index::occupancy_state_pair ? S + 1 : S;
    for (int g = 1; g <= d.ngrps; ++g)
      for (int a = 1; a <= states; ++a) {
        bool remainder = false;
        for (int b = 1; b <= states && !remainder; ++b) remainder = !has_rows(element(pims, s.parameter, a, b, g));
        if (!remainder) out.push_back({s.parameter, a, g});
      }
  }
  return out;
}

std::string fault(const model::Pims& pims, const Need& need) {
  const std::string needed = "the data set needs " + size_text(need.rows, need.cols) + ".";
  const Pim* found = element(pims, need.parameter, need.istrta, need.jstrta, need.group);
  // A cell of a row with a remainder that the model leaves out (no PIM, or
  // one without rows) goes to the remainder.
  if (need.role != Role::required && !has_rows(found)) return {};
  if (found == nullptr) return "is missing; " + needed;
  const Pim& pim = *found;
  if (pim.shape.empty() || pim.shape == "None") return "is missing; " + needed;
  if (pim.nrows < need.rows || pim.ncols < need.cols || !pim.pimrows.allocated())
    return "has " + size_text(pim.nrows, pim.ncols) + ", but " + needed;
  for (int r = 1; r <= need.rows; ++r) {
    const auto& col = pim.pimrows(r).col;
    int first_read = 1;
    if (need.reads == Reads::cohort_triangle) first_read = std::min(r, need.cols);
    if (need.reads == Reads::stacked_triangles) first_read = (r - 1) % need.cols + 1;
    if (col.lbound() > first_read || col.ubound() < need.cols)
      return "has row " + sm::adjustfmt(r) + " in columns " + sm::adjustfmt(col.lbound()) + " to " +
             sm::adjustfmt(col.ubound()) + ", but the data set reads it in columns " + sm::adjustfmt(first_read) +
             " to " + sm::adjustfmt(need.cols) + ".";
  }
  return {};
}

}  // namespace pim_shapes

namespace {

std::string parameter_name(const input::DataSet& data, int parameter) {
  return parameter >= 1 && parameter <= data.numparmnames ? std::string(sm::trim_right(data.parameterlist(parameter).text))
                                                         : "parameter " + sm::adjustfmt(parameter);
}

// The code of stratum s, as the PIM descriptions name it.
std::string stratum_code(const input::DataSet& data, int s) {
  return s >= 1 && s <= static_cast<int>(data.strata.size()) ? std::string(1, data.strata[static_cast<std::size_t>(s - 1)])
                                                           : sm::adjustfmt(s);
}

// The dimensions of the data set in hand, for a model of it.
pim_shapes::Dimensions data_set_dimensions(const input::DataSet& data, int groups) {
  namespace ps = pim_shapes;
  ps::Dimensions d{.noccas = data.noccas,
                   .ngrps = groups,
                   .nstrta = data.nstrta,
                   .nevents = data.nevents,
                   .neventsp = data.neventsp,
                   .neventsbr = data.neventsbr,
                   .neventslr = data.neventslr,
                   .nmixtures = data.nmixtures};
  if (datatypes::of(data.dattyp).primary_periods) d.period_lengths = ps::primary_period_lengths(data);
  return d;
}

// Where a need stands, as the messages name it: the group and what its
// element of the PIMs stands for.
std::string where_text(const input::DataSet& data, const pim_shapes::Need& need) {
  namespace ps = pim_shapes;
  std::string where = "group " + sm::adjustfmt(need.group);
  switch (need.index) {
    case ps::Index::none:
      break;
    case ps::Index::stratum:
    case ps::Index::stratum_but_last:
      where += ", stratum " + stratum_code(data, need.istrta);
      break;
    case ps::Index::stratum_pair:
      where += ", " + stratum_code(data, need.istrta) + " to " + stratum_code(data, need.jstrta);
      break;
    case ps::Index::stratum_period:
      where += ", stratum " + stratum_code(data, need.istrta) + ", session " + sm::adjustfmt(need.jstrta);
      break;
    case ps::Index::state_shares:
      where += ", stratum " + stratum_code(data, need.istrta);
      break;
    case ps::Index::shares_by_code:
    case ps::Index::assignment:
      // The element's two codes, states or events.
      where += ", codes " + stratum_code(data, need.istrta) + " and " + stratum_code(data, need.jstrta);
      break;
    case ps::Index::unit:
      where += ", unit " + sm::adjustfmt(need.istrta);
      break;
    case ps::Index::unit_period:
      where += ", unit " + sm::adjustfmt(need.istrta) + ", session " + sm::adjustfmt(need.jstrta);
      break;
    case ps::Index::occupancy_state_pair:
      where += ", " + stratum_code(data, need.istrta) + " to " + stratum_code(data, need.jstrta);
      break;
    case ps::Index::occupancy_detection:
    case ps::Index::level_detection_chain:
      where += ", session " + sm::adjustfmt(need.jstrta);
      break;
    case ps::Index::level_chain:
      break;
  }
  return where;
}

}  // namespace

void estmat_check_pim_shapes(const model::Model& model) {
  namespace ps = pim_shapes;
  const input::DataSet& data = model.data();
  const ps::Dimensions d = data_set_dimensions(data, data.ngrps);
  for (const ps::Need& need : ps::needs(data.dattyp, d)) {
    const std::string why = ps::fault(model.pims, need);
    if (why.empty()) continue;
    sm::error("The PIM of " + parameter_name(data, need.parameter) + " for " + where_text(data, need) + " " + why);
  }
  for (const ps::FullRow& row : ps::rows_without_remainder(model.pims, data.dattyp, d))
    sm::error("Every transition of " + parameter_name(data, row.parameter) + " from stratum " + stratum_code(data, row.from) +
              " in group " + sm::adjustfmt(row.group) +
              " has a PIM: one of them must have none, for the remainder (1 less the others).");
}

std::int64_t estmat_pim_cell_capacity(const model::Model& model) {
  const input::DataSet& data = model.data();
  const std::int64_t extent = pim_shapes::largest_extent(data.dattyp, data_set_dimensions(data, 1));
  return static_cast<std::int64_t>(model.pims.size()) * extent * extent;
}

void estmat_check_pim_size(const input::DataSet& data, int parameter, int istrta, int jstrta, int group, int nrows, int ncols) {
  namespace ps = pim_shapes;
  // The needs are the same for every group: those of one group will do.
  const ps::Dimensions d = data_set_dimensions(data, 1);
  const int bound = ps::largest_extent(data.dattyp, d);
  if (nrows <= bound && ncols <= bound) return;
  bool own = false;
  int own_rows = 0, own_cols = 0;              // what the likelihood reads at this element
  int parameter_rows = 0, parameter_cols = 0;  // at any element of the parameter
  ps::Need at{};
  for (const ps::Need& n : ps::needs(data.dattyp, d)) {
    if (n.parameter != parameter) continue;
    parameter_rows = std::max(parameter_rows, n.rows);
    parameter_cols = std::max(parameter_cols, n.cols);
    if (n.istrta != istrta || n.jstrta != jstrta) continue;
    own = true;
    own_rows = std::max(own_rows, n.rows);
    own_cols = std::max(own_cols, n.cols);
    at = n;
  }
  std::string where = "group " + sm::adjustfmt(group);
  if (own) {
    at.group = group;
    where = where_text(data, at);
  } else if (istrta != 1 || jstrta != 1) {
    where += ", stratum number " + sm::adjustfmt(istrta) + " and strata/session " + sm::adjustfmt(jstrta) + ",";
  }
  std::string needed;
  if (own)
    needed = "the data set needs " + ps::size_text(own_rows, own_cols) + ".";
  else if (parameter_rows > 0)
    needed = "the data set reads no PIM of " + parameter_name(data, parameter) + " larger than " +
             ps::size_text(parameter_rows, parameter_cols) + ".";
  else
    needed = "the data set reads no PIM of " + parameter_name(data, parameter) + ".";
  sm::error("The PIM of " + parameter_name(data, parameter) + " for " + where + " has " + ps::size_text(nrows, ncols) +
            ", more than any PIM of this data set can have (" + sm::adjustfmt(bound) + " rows or columns); " +
            needed);
}
