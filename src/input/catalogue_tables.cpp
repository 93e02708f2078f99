// The catalogue of data types: display names and parameter-name lists.
// Generated once from the catalogue tables; edit with care, the texts are
// the program's own (misspellings included) and front ends match them.
#include "input/catalogue.h"

namespace catalogue {

// A data type's number is its place counted from 1, so type 4, Known Fate, is element 3. The order
// must agree with parameter_lists below, where type 4 has the single name S; adding or removing a
// text in the middle shifts all later types. The size is fixed at 185: one text too many does not
// compile, but one too few does and leaves the last element empty. A forgotten comma has the same
// effect, since adjacent literals join into one. The trailing numbers are comments, which the
// compiler does not check.
const std::array<std::string_view, 185> display_names = {
    "Live Recaptures (CJS)",  // 1
    "Dead Recoveries (Seber)",  // 2
    "Joint Live and Dead Encounters (Burnham)",  // 3
    "Known Fate",  // 4
    "Full Likelihhood p and c",  // 5
    "BTO Dead Recoveries and Unknown Ringings",  // 6
    "Robust Design with Full Likelihhood p and c",  // 7
    "Joint Live and Dead Encounters (Barker)",  // 8
    "Multi-state with Live Recaptures",  // 9
    "Dead Recoveries (Brownie et al.)",  // 10
    "Jolly-Seber Lambda (Burnham)",  // 11
    "Huggins' p and c",  // 12
    "Robust Design with Huggins' p and c",  // 13
    "Pradel Recruitment Only",  // 14
    "Pradel Survival and Seniority",  // 15
    "Pradel Survival and Lambda",  // 16
    "Pradel Survival and Recruitment",  // 17
    "Barker Live and Dead with Robust Design Full Likelihhood p and c",  // 18
    "POPAN",  // 19
    "Virtual Population Analysis (VPA)",  // 20
    "Multi-state with Live and Dead Encounters",  // 21
    "Full Likelihhood Heterogeneity pi and p",  // 22
    "Full Likelihhood Heterogeneity pi, p, and c",  // 23
    "Nest Success",  // 24
    "Huggins' Heterogeneity pi and p",  // 25
    "Huggins' Heterogeneity pi, p, and c",  // 26
    "Occupancy Estimation with Detection < 1",  // 27
    "Robust Design Occupancy Estimation with psi, epsilon.",  // 28
    "Robust Design Occupancy Estimation with psi, gamma.",  // 29
    "Robust Design Occupancy Estimation with psi(1), gamma, epsilon.",  // 30
    "Link-Barker Jolly-Seber",  // 31
    "Open Robust Design Multi-state",  // 32
    "Closed Robust Design Multi-state Full Likelihhood p and c",  // 33
    "Closed Robust Design Multi-state Huggins' p and c",  // 34
    "Closed Robust Design Multi-state Full Likelihhood Heterogeneity pi and p",  // 35
    "Closed Robust Design Multi-state Full Likelihhood Heterogeneity pi, p, and c",  // 36
    "Closed Robust Design Multi-state Huggins' Heterogeneity pi and p",  // 37
    "Closed Robust Design Multi-state Huggins' Heterogeneity pi, p, and c",  // 38
    "Robust Design with Full Likelihhood Heterogeneity pi and p",  // 39
    "Robust Design with Full Likelihhood Heterogeneity pi, p, and c",  // 40
    "Robust Design with Huggins' Heterogeneity pi and p",  // 41
    "Robust Design with Huggins' Heterogeneity pi, p, and c",  // 42
    "Barker Live and Dead with Robust Design Huggins' p and c",  // 43
    "Barker Live and Dead with Robust Design Full Likelihhood Heterogeneity pi and p",  // 44
    "Barker Live and Dead with Robust Design Full Likelihhood Heterogeneity pi, p, and c",  // 45
    "Barker Live and Dead with Robust Design Huggins' Heterogeneity pi and p",  // 46
    "Barker Live and Dead with Robust Design Huggins' Heterogeneity pi, p, and c",  // 47
    "Lukacs Young Survival from Marked Adults",  // 48
    "Full Likelihhood p and c with mis-identification",  // 49
    "Huggins' p and c with mis-identification",  // 50
    "Full Likelihhood Heterogeneity pi and p with mis-identification",  // 51
    "Full Likelihhood Heterogeneity pi, p, and c with mis-identification",  // 52
    "Huggins' Heterogeneity pi and p with mis-identification",  // 53
    "Huggins' Heterogeneity pi, p, and c with mis-identification",  // 54
    "Robust Design with Full Likelihhood p and c with mis-identification",  // 55
    "Robust Design with Huggins' p and c with mis-identification",  // 56
    "Robust Design with Full Likelihhood Heterogeneity pi and p with mis-identification",  // 57
    "Robust Design with Full Likelihhood Heterogeneity pi, p, and c with mis-identification",  // 58
    "Robust Design with Huggins' Heterogeneity pi and p with mis-identification",  // 59
    "Robust Design with Huggins' Heterogeneity pi, p, and c with mis-identification",  // 60
    "Closed Robust Design Multi-state Full Likelihhood p and c with mis-identification",  // 61
    "Closed Robust Design Multi-state Huggins' p and c with mis-identification",  // 62
    "Closed Robust Design Multi-state Full Likelihhood Heterogeneity pi and p with mis-identification",  // 63
    "Closed Robust Design Multi-state Full Likelihhood Heterogeneity pi, p, and c with mis-identification",  // 64
    "Closed Robust Design Multi-state Huggins' Heterogeneity pi and p with mis-identification",  // 65
    "Closed Robust Design Multi-state Huggins' Heterogeneity pi, p, and c with mis-identification",  // 66
    "Robust Design Pradel Seniority Full Likelihhood p and c",  // 67
    "Robust Design Pradel Seniority Huggins' p and c",  // 68
    "Robust Design Pradel Seniority Full Likelihhood Heterogeneity pi and p",  // 69
    "Robust Design Pradel Seniority Full Likelihhood Heterogeneity pi, p, and c",  // 70
    "Robust Design Pradel Seniority Huggins' Heterogeneity pi and p",  // 71
    "Robust Design Pradel Seniority Huggins' Heterogeneity pi, p, and c",  // 72
    "Robust Design Pradel Seniority Full Likelihhood p and c with mis-identification",  // 73
    "Robust Design Pradel Seniority Huggins' p and c with mis-identification",  // 74
    "Robust Design Pradel Seniority Full Likelihhood Heterogeneity pi and p with mis-identification",  // 75
    "Robust Design Pradel Seniority Full Likelihhood Heterogeneity pi, p, and c with mis-identification",  // 76
    "Robust Design Pradel Seniority Huggins' Heterogeneity pi and p with mis-identification",  // 77
    "Robust Design Pradel Seniority Huggins' Heterogeneity pi, p, and c with mis-identification",  // 78
    "Robust Design Pradel Lambda Full Likelihhood p and c",  // 79
    "Robust Design Pradel Lambda Huggins' p and c",  // 80
    "Robust Design Pradel Lambda Full Likelihhood Heterogeneity pi and p",  // 81
    "Robust Design Pradel Lambda Full Likelihhood Heterogeneity pi, p, and c",  // 82
    "Robust Design Pradel Lambda Huggins' Heterogeneity pi and p",  // 83
    "Robust Design Pradel Lambda Huggins' Heterogeneity pi, p, and c",  // 84
    "Robust Design Pradel Lambda Full Likelihhood p and c with mis-identification",  // 85
    "Robust Design Pradel Lambda Huggins' p and c with mis-identification",  // 86
    "Robust Design Pradel Lambda Full Likelihhood Heterogeneity pi and p with mis-identification",  // 87
    "Robust Design Pradel Lambda Full Likelihhood Heterogeneity pi, p, and c with mis-identification",  // 88
    "Robust Design Pradel Lambda Huggins' Heterogeneity pi and p with mis-identification",  // 89
    "Robust Design Pradel Lambda Huggins' Heterogeneity pi. p, and c with mis-identification",  // 90
    "Robust Design Pradel Recruitment Full Likelihhood p and c",  // 91
    "Robust Design Pradel Recruitment Huggins' p and c",  // 92
    "Robust Design Pradel Recruitment Full Likelihhood Heterogeneity pi and p",  // 93
    "Robust Design Pradel Recruitment Full Likelihhood Heterogeneity pi, p, and c",  // 94
    "Robust Design Pradel Recruitment Huggins' Heterogeneity pi and p",  // 95
    "Robust Design Pradel Recruitment Huggins' Heterogeneity pi, p, and c",  // 96
    "Robust Design Pradel Recruitment Full Likelihhood p and c with mis-identification",  // 97
    "Robust Design Pradel Recruitment Huggins' p and c with mis-identification",  // 98
    "Robust Design Pradel Recruitment Full Likelihhood Heterogeneity pi and p and mis-identification",  // 99
    "Robust Design Pradel Recruitment Full Likelihhood Heterogeneity pi, p, and c and mis-identification",  // 100
    "Robust Design Pradel Recruitment Huggins' Heterogeneity pi and p with mis-identification",  // 101
    "Robust Design Pradel Recruitment Huggins' Heterogeneity pi, p, and c with mis-identification",  // 102
    "Open Robust Design Pradel Multi-state",  // 103
    "Closed Robust Design Multi-state Huggins' p and c with State Probabilities",  // 104
    "Closed Robust Design Multi-state Huggins' Heterogeneity pi and p with State Probabilities",  // 105
    "Closed Robust Design Multi-state Huggins' Heterogeneity pi, p, and c with State Probabilities",  // 106
    "Occupancy Heterogeneity Estimation with Detection < 1",  // 107
    "Robust Design Occupancy Heterogeneity Estimation with psi, epsilon",  // 108
    "Robust Design Occupancy Heterogeneity Estimation with psi, gamma",  // 109
    "Robust Design Occupancy Heterogeneity Estimation with psi(1), gamma, epsilon",  // 110
    "Occupancy Estimation Royle/Nichols Poisson Abundance",  // 111
    "Occupancy Estimation Royle/Nichols Negative Binomial Abundance",  // 112
    "Two species Occupancy Estimation",  // 113
    "Logit-Normal Mark Resight",  // 114
    "Poisson Mark Resight with Robust Design within primaries",  // 115
    "Multiple-State Occupancy Estimation",  // 116
    "Occupancy Estimation Royle Poisson Counts",  // 117
    "Occupancy Estimation Royle Negative Binomial Counts",  // 118
    "Open Robust Design Multi-state with State Probabilities",  // 119
    "Immigration-Emigration Logit-Normal Mark Resight",  // 120
    "Closed Robust Design Multi-state with State Uncertainty",  // 121
    "Closed Robust Design Multi-state with 2 States Uncertain",  // 122
    "Multi-scale occupancy estimation",  // 123
    "Robust Design Multiple-State Occupancy Estimation Conditional Binomial",  // 124
    "Robust Design Multiple-State Occupancy Estimation General",  // 125
    "Robust Design Multi-state Open with State Uncertainty",  // 126
    "Density estimation with Huggins' p and c",  // 127
    "Density estimation with Huggins' Heterogeneity pi and p",  // 128
    "Density estimation with Huggins' full Heterogeneity pi, p and c",  // 129
    "Cormack-Jolly-Seber model with Pledger mixtures",  // 130
    "Pradel Survival and Seniority with Pledger mixtures",  // 131
    "Pradel Survival and Lambda with Pledger mixtures",  // 132
    "Pradel Survival and Recruitment with Pledger mixtures",  // 133
    "Link-Barker Survival and Recruitment with Pledger mixtures",  // 134
    "Cormack-Jolly-Seber model with Random Effects",  // 135
    "Link-Barker Survival and Recruitment with Random Effects",  // 136
    "Two species Conditional Occupancy Estimation",  // 137
    "Burnham Live and Dead Encounters with Random Effects",  // 138
    "Pledger Mixture Dead Recoveries (Seber)",  // 139
    "Random Effects Dead Recoveries (Seber)",  // 140
    "Robust Design Two species Gamma Epsilon Conditional Occupancy Estimation",  // 141
    "Robust Design Multi-state Open with State Uncertainty and Season Effects",  // 142
    "Occupancy with correlated detections",  // 143
    "Occupancy with relaxed closure",  // 144
    "Huggins' p and c with Random Effects",  // 145
    "Robust Design with Huggins' p and c and Random Effects",  // 146
    "Closed Robust Design Multi-state Huggins' p and c with Random Effects",  // 147
    "Robust Design Pradel Seniority Huggins' p and c with Random Effects",  // 148
    "Robust Design Pradel Lambda Huggins' p and c with Random Effects",  // 149
    "Robust Design Pradel Recruitment Huggins' p and c with Random Effects",  // 150
    "Occupancy Estimation with Detection < 1 and Random Effects",  // 151
    "Robust Design Occupancy Estimation with psi, epsilon and Random Effects",  // 152
    "Robust Design Occupancy Estimation with psi, gamma and Random Effects",  // 153
    "Robust Design Occupancy Estimation with psi(1), gamma, epsilon and Random Effects",  // 154
    "Known Fate with Random Effects",  // 155
    "Occupancy Estimation with false positive identifications",  // 156
    "Robust Design Occupancy Estimation with psi(1), gamma, epsilon and False Positives",  // 157
    "Unidentified Marks Logit-Normal Mark Resight",  // 158
    "Unidentified Marks Immigration-Emigration Logit-Normal Mark Resight",  // 159
    "Unidentified Marks Poisson Mark Resight with Robust Design within primaries",  // 160
    "Density estimation with Huggins' p and c and Random Effects",  // 161
    "Barker Live and Dead with Robust Design Huggins' p and c and Random Effects",  // 162
    "Robust Design Pradel Full Likelihhood p and c with lambda from ratio of N's",  // 163
    "Robust Design Pradel and Huggins' p and c with lambda from ratio of N's",  // 164
    "Robust Design Pradel Full Likelihhood pi and p with lambda from ratio of N's",  // 165
    "Robust Design Pradel Full Likelihhood pi, p and c with lambda from ratio of N's",  // 166
    "Robust Design Pradel and Huggins' Heterogeneity pi and p with lambda from ratio of N's",  // 167
    "Robust Design Pradel and Huggins' Heterogeneity pi, p, and c with lambda from ratio of N's",  // 168
    "Robust Design Pradel and Huggins' p and c with Random Effects with lambda from ratio of N's",  // 169
    "Robust Design Occupancy Estimation with psi(1), gamma, epsilon and relaxed closure.",  // 170
    "Zero-inflated Unidentified Marks Poisson Mark Resight with Robust Design within primaries",  // 171
    "Poisson Mark Resight with Robust Design across primaries",  // 172
    "Unidentified Marks Poisson Mark Resight with Robust Design across primaries",  // 173
    "Zero-inflated Unidentified Marks Poisson Mark Resight with Robust Design across primaries",  // 174
    "Robust Design Multi-scale occupancy estimation",  // 175
    "Barker Multi-state Joint Live and Dead Encounters and Resightings",  // 176
    "Multi-species Occupancy Model",  // 177
    "Hidden Markov Model",  // 178
    "Barker Multi-state Joint Live and Dead Encounters and Resightings and multiple state uncertainty",  // 179
    "Barker Multi-state Joint Live and Dead Encounters and Resightings and multiple state uncertainty with transitions first",  // 180
    "Multi-state with Live Recaptures and sigmaS and sigmap random effects",  // 181
    "Multi-state with Live Recaptures and sigmaS, sigmap, and sigmaPsi random effects",  // 182
    "Multi-state Jolly-Seber",  // 183
    "Robust Design Multi-state Open with State Uncertainty and Age and Season Effects",  // 184
    "Hidden Markov Multi-state Jolly-Seber",  // 185
};

// Each list holds the quoted names in order; data type 3 and data types
// 176, 179 and 180 have a blank after some commas, as their lists always had.
const std::array<std::string_view, 185> parameter_lists = {
    "\"Phi\",\"p\"",  // 1
    "\"S\",\"r\"",  // 2
    "\"S\",\"p\", \"r\", \"F\"",  // 3
    "\"S\"",  // 4
    "\"p\",\"c\",\"f0\"",  // 5
    "\"S\"",  // 6
    "\"S\",\"Gamma''\",\"Gamma'\",\"p\",\"c\",\"f0\"",  // 7
    "\"S\",\"p\",\"r\",\"R\",\"R'\",\"F\",\"F'\"",  // 8
    "\"S\",\"p\",\"Psi\"",  // 9
    "\"S\",\"f\"",  // 10
    "\"Phi\",\"p\",\"Lambda\",\"N\"",  // 11
    "\"p\",\"c\"",  // 12
    "\"S\",\"Gamma''\",\"Gamma'\",\"p\",\"c\"",  // 13
    "\"Gamma\",\"p\"",  // 14
    "\"Phi\",\"p\",\"Gamma\"",  // 15
    "\"Phi\",\"p\",\"Lambda\"",  // 16
    "\"Phi\",\"p\",\"f\"",  // 17
    "\"S\",\"r\",\"R\",\"R'\",\"a''\",\"a'\",\"F\",\"p\",\"c\",\"f0\"",  // 18
    "\"Phi\",\"p\",\"pent\",\"N\"",  // 19
    "\"M\",\"F\"",  // 20
    "\"S\",\"p\",\"Psi\",\"r\"",  // 21
    "\"pi\",\"p\",\"f0\"",  // 22
    "\"pi\",\"p\",\"c\",\"f0\"",  // 23
    "\"S\"",  // 24
    "\"pi\",\"p\"",  // 25
    "\"pi\",\"p\",\"c\"",  // 26
    "\"p\",\"Psi\"",  // 27
    "\"Psi\",\"Epsilon\",\"p\"",  // 28
    "\"Psi\",\"Gamma\",\"p\"",  // 29
    "\"Psi\",\"Epsilon\",\"Gamma\",\"p\"",  // 30
    "\"Phi\",\"p\",\"f\"",  // 31
    "\"S\",\"Psi\",\"pent\",\"Phi\",\"p\"",  // 32
    "\"S\",\"Psi\",\"p\",\"c\",\"f0\"",  // 33
    "\"S\",\"Psi\",\"p\",\"c\"",  // 34
    "\"S\",\"Psi\",\"pi\",\"p\",\"f0\"",  // 35
    "\"S\",\"Psi\",\"pi\",\"p\",\"c\",\"f0\"",  // 36
    "\"S\",\"Psi\",\"pi\",\"p\"",  // 37
    "\"S\",\"Psi\",\"pi\",\"p\",\"c\"",  // 38
    "\"S\",\"Gamma''\",\"Gamma'\",\"pi\",\"p\",\"f0\"",  // 39
    "\"S\",\"Gamma''\",\"Gamma'\",\"pi\",\"p\",\"c\",\"f0\"",  // 40
    "\"S\",\"Gamma''\",\"Gamma'\",\"pi\",\"p\"",  // 41
    "\"S\",\"Gamma''\",\"Gamma'\",\"pi\",\"p\",\"c\"",  // 42
    "\"S\",\"r\",\"R\",\"R'\",\"a''\",\"a'\",\"F\",\"p\",\"c\"",  // 43
    "\"S\",\"r\",\"R\",\"R'\",\"a''\",\"a'\",\"F\",\"pi\",\"p\",\"f0\"",  // 44
    "\"S\",\"r\",\"R\",\"R'\",\"a''\",\"a'\",\"F\",\"pi\",\"p\",\"c\",\"f0\"",  // 45
    "\"S\",\"r\",\"R\",\"R'\",\"a''\",\"a'\",\"F\",\"pi\",\"p\"",  // 46
    "\"S\",\"r\",\"R\",\"R'\",\"a''\",\"a'\",\"F\",\"pi\",\"p\",\"c\"",  // 47
    "\"Phi\",\"p\"",  // 48
    "\"p\",\"c\",\"alpha\",\"f0\"",  // 49
    "\"p\",\"c\",\"alpha\"",  // 50
    "\"pi\",\"p\",\"alpha\",\"f0\"",  // 51
    "\"pi\",\"p\",\"c\",\"alpha\",\"f0\"",  // 52
    "\"pi\",\"p\",\"alpha\"",  // 53
    "\"pi\",\"p\",\"c\",\"alpha\"",  // 54
    "\"S\",\"Gamma''\",\"Gamma'\",\"p\",\"c\",\"alpha\",\"f0\"",  // 55
    "\"S\",\"Gamma''\",\"Gamma'\",\"p\",\"c\",\"alpha\"",  // 56
    "\"S\",\"Gamma''\",\"Gamma'\",\"pi\",\"p\",\"alpha\",\"f0\"",  // 57
    "\"S\",\"Gamma''\",\"Gamma'\",\"pi\",\"p\",\"c\",\"alpha\",\"f0\"",  // 58
    "\"S\",\"Gamma''\",\"Gamma'\",\"pi\",\"p\",\"alpha\"",  // 59
    "\"S\",\"Gamma''\",\"Gamma'\",\"pi\",\"p\",\"c\",\"alpha\"",  // 60
    "\"S\",\"Psi\",\"p\",\"c\",\"alpha\",\"f0\"",  // 61
    "\"S\",\"Psi\",\"p\",\"c\",\"alpha\"",  // 62
    "\"S\",\"Psi\",\"pi\",\"p\",\"alpha\",\"f0\"",  // 63
    "\"S\",\"Psi\",\"pi\",\"p\",\"c\",\"alpha\",\"f0\"",  // 64
    "\"S\",\"Psi\",\"pi\",\"p\",\"alpha\"",  // 65
    "\"S\",\"Psi\",\"pi\",\"p\",\"c\",\"alpha\"",  // 66
    "\"Phi\",\"Gamma\",\"p\",\"c\",\"f0\"",  // 67
    "\"Phi\",\"Gamma\",\"p\",\"c\"",  // 68
    "\"Phi\",\"Gamma\",\"pi\",\"p\",\"f0\"",  // 69
    "\"Phi\",\"Gamma\",\"pi\",\"p\",\"c\",\"f0\"",  // 70
    "\"Phi\",\"Gamma\",\"pi\",\"p\"",  // 71
    "\"Phi\",\"Gamma\",\"pi\",\"p\",\"c\"",  // 72
    "\"Phi\",\"Gamma\",\"p\",\"c\",\"alpha\",\"f0\"",  // 73
    "\"Phi\",\"Gamma\",\"p\",\"c\",\"alpha\"",  // 74
    "\"Phi\",\"Gamma\",\"pi\",\"p\",\"alpha\",\"f0\"",  // 75
    "\"Phi\",\"Gamma\",\"pi\",\"p\",\"c\",\"alpha\",\"f0\"",  // 76
    "\"Phi\",\"Gamma\",\"pi\",\"p\",\"alpha\"",  // 77
    "\"Phi\",\"Gamma\",\"pi\",\"p\",\"c\",\"alpha\"",  // 78
    "\"Phi\",\"Lambda\",\"p\",\"c\",\"f0\"",  // 79
    "\"Phi\",\"Lambda\",\"p\",\"c\"",  // 80
    "\"Phi\",\"Lambda\",\"pi\",\"p\",\"f0\"",  // 81
    "\"Phi\",\"Lambda\",\"pi\",\"p\",\"c\",\"f0\"",  // 82
    "\"Phi\",\"Lambda\",\"pi\",\"p\"",  // 83
    "\"Phi\",\"Lambda\",\"pi\",\"p\",\"c\"",  // 84
    "\"Phi\",\"Lambda\",\"p\",\"c\",\"alpha\",\"f0\"",  // 85
    "\"Phi\",\"Lambda\",\"p\",\"c\",\"alpha\"",  // 86
    "\"Phi\",\"Lambda\",\"pi\",\"p\",\"alpha\",\"f0\"",  // 87
    "\"Phi\",\"Lambda\",\"pi\",\"p\",\"c\",\"alpha\",\"f0\"",  // 88
    "\"Phi\",\"Lambda\",\"pi\",\"p\",\"alpha\"",  // 89
    "\"Phi\",\"Lambda\",\"pi\",\"p\",\"c\",\"alpha\"",  // 90
    "\"Phi\",\"f\",\"p\",\"c\",\"f0\"",  // 91
    "\"Phi\",\"f\",\"p\",\"c\"",  // 92
    "\"Phi\",\"f\",\"pi\",\"p\",\"f0\"",  // 93
    "\"Phi\",\"f\",\"pi\",\"p\",\"c\",\"f0\"",  // 94
    "\"Phi\",\"f\",\"pi\",\"p\"",  // 95
    "\"Phi\",\"f\",\"pi\",\"p\",\"c\"",  // 96
    "\"Phi\",\"f\",\"p\",\"c\",\"alpha\",\"f0\"",  // 97
    "\"Phi\",\"f\",\"p\",\"c\",\"alpha\"",  // 98
    "\"Phi\",\"f\",\"pi\",\"p\",\"alpha\",\"f0\"",  // 99
    "\"Phi\",\"f\",\"pi\",\"p\",\"c\",\"alpha\",\"f0\"",  // 100
    "\"Phi\",\"f\",\"pi\",\"p\",\"alpha\"",  // 101
    "\"Phi\",\"f\",\"pi\",\"p\",\"c\",\"alpha\"",  // 102
    "\"S\",\"Psi\",\"Gamma\",\"pent\",\"Phi\",\"p\"",  // 103
    "\"S\",\"Psi\",\"Omega\",\"p\",\"c\"",  // 104
    "\"S\",\"Psi\",\"Omega\",\"pi\",\"p\"",  // 105
    "\"S\",\"Psi\",\"Omega\",\"pi\",\"p\",\"c\"",  // 106
    "\"pi\",\"p\",\"Psi\"",  // 107
    "\"Psi\",\"Epsilon\",\"pi\",\"p\"",  // 108
    "\"Psi\",\"Gamma\",\"pi\",\"p\"",  // 109
    "\"Psi\",\"Epsilon\",\"Gamma\",\"pi\",\"p\"",  // 110
    "\"r\",\"Lambda\"",  // 111
    "\"r\",\"Lambda\",\"VarAdd\"",  // 112
    "\"PsiAB\",\"PsiA\",\"PsiB\",\"pA\",\"pB\",\"rAB\",\"rAb\",\"raB\"",  // 113
    "\"p\",\"sigma\",\"N\"",  // 114
    "\"alpha\",\"sigma\",\"U\",\"Phi\",\"Gamma''\",\"Gamma'\"",  // 115
    "\"Psi1\",\"Psi2\",\"p1\",\"p2\",\"Delta\"",  // 116
    "\"r\",\"Lambda\"",  // 117
    "\"r\",\"Lambda\",\"VarAdd\"",  // 118
    "\"S\",\"Psi\",\"Omega\",\"pent\",\"Phi\",\"p\"",  // 119
    "\"p\",\"sigma\",\"Nbar\",\"alpha\",\"Nstar\"",  // 120
    "\"S\",\"Psi\",\"pi\",\"Omega\",\"p\",\"Delta\"",  // 121
    "\"S\",\"Psi\",\"pi\",\"Omega\",\"p\",\"Delta\"",  // 122
    "\"Psi\",\"Theta\",\"p\"",  // 123
    "\"Phi0\",\"Psi\",\"R\",\"p\",\"Delta\"",  // 124
    "\"Phi0\",\"Psi\",\"p\"",  // 125
    "\"S\",\"Psi\",\"pi\",\"Omega\",\"p\",\"Delta\",\"pent\",\"Phi\"",  // 126
    "\"p\",\"c\",\"ptilde\"",  // 127
    "\"pi\",\"p\",\"ptilde\"",  // 128
    "\"pi\",\"p\",\"c\",\"ptilde\"",  // 129
    "\"pi\",\"Phi\",\"p\"",  // 130
    "\"Phi\",\"pi\",\"p\",\"Gamma\"",  // 131
    "\"Phi\",\"pi\",\"p\",\"Lambda\"",  // 132
    "\"Phi\",\"pi\",\"p\",\"f\"",  // 133
    "\"Phi\",\"pi\",\"p\",\"f\"",  // 134
    "\"sigmaphi\",\"Phi\",\"sigmap\",\"p\"",  // 135
    "\"sigmaphi\",\"Phi\",\"sigmap\",\"p\",\"sigmaf\",\"f\"",  // 136
    "\"PsiA\",\"PsiBA\",\"PsiBa\",\"pA\",\"pB\",\"rA\",\"rBA\",\"rBa\"",  // 137
    "\"sigmaS\",\"S\",\"sigmap\",\"p\",\"sigmar\",\"r\",\"sigmaF\",\"F\"",  // 138
    "\"pi\",\"S\",\"r\"",  // 139
    "\"sigmaS\",\"S\",\"sigmar\",\"r\"",  // 140
    "\"PsiA\",\"PsiBA\",\"PsiBa\",\"GammaA\",\"GammaB\",\"GammaAB\",\"GammaBA\",\"EpsilonA\",\"EpsilonB\",\"EpsilonAB\",\"EpsilonBA\",\"pA\",\"pB\",\"rA\",\"rBA\",\"rBa\"",  // 141
    "\"S\",\"Psi\",\"pi\",\"Omega\",\"p\",\"Delta\",\"pent\",\"Phi\",\"alpha\",\"c\"",  // 142
    "\"Psi\",\"Theta\",\"Theta'\",\"p\"",  // 143
    "\"Psi\",\"pent\",\"d\",\"p\"",  // 144
    "\"sigmap\",\"p\",\"c\"",  // 145
    "\"S\",\"Gamma''\",\"Gamma'\",\"sigmap\",\"p\",\"c\"",  // 146
    "\"S\",\"Psi\",\"sigmap\",\"p\",\"c\"",  // 147
    "\"Phi\",\"Gamma\",\"sigmap\",\"p\",\"c\"",  // 148
    "\"Phi\",\"Lambda\",\"sigmap\",\"p\",\"c\"",  // 149
    "\"Phi\",\"f\",\"sigmap\",\"p\",\"c\"",  // 150
    "\"sigmap\",\"p\",\"Psi\"",  // 151
    "\"Psi\",\"Epsilon\",\"sigmap\",\"p\"",  // 152
    "\"Psi\",\"Gamma\",\"sigmap\",\"p\"",  // 153
    "\"Psi\",\"Epsilon\",\"Gamma\",\"sigmap\",\"p\"",  // 154
    "\"sigmaS\",\"S\"",  // 155
    "\"p10\",\"p11\",\"b\",\"Psi\"",  // 156
    "\"Psi\",\"Epsilon\",\"Gamma\",\"p10\",\"p11\",\"b\"",  // 157
    "\"p\",\"sigma\",\"N\",\"r\"",  // 158
    "\"p\",\"sigma\",\"Nbar\",\"alpha\",\"Nstar\",\"r\"",  // 159
    "\"alpha\",\"sigma\",\"U\",\"r\",\"Phi\",\"Gamma''\",\"Gamma'\"",  // 160
    "\"sigmap\",\"p\",\"c\",\"ptilde\"",  // 161
    "\"S\",\"r\",\"R\",\"R'\",\"a''\",\"a'\",\"F\",\"sigmap\",\"p\",\"c\"",  // 162
    "\"Phi\",\"p\",\"c\",\"f0\"",  // 163
    "\"Phi\",\"p\",\"c\"",  // 164
    "\"Phi\",\"pi\",\"p\",\"f0\"",  // 165
    "\"Phi\",\"pi\",\"p\",\"c\",\"f0\"",  // 166
    "\"Phi\",\"pi\",\"p\"",  // 167
    "\"Phi\",\"pi\",\"p\",\"c\"",  // 168
    "\"Phi\",\"sigmap\",\"p\",\"c\"",  // 169
    "\"Psi\",\"Epsilon\",\"Gamma\",\"pent\",\"d\",\"p\"",  // 170
    "\"alpha\",\"sigma\",\"U\",\"r\",\"w\",\"g\",\"Phi\",\"Gamma''\",\"Gamma'\"",  // 171
    "\"alpha\",\"sigma\",\"U\",\"Phi\",\"Gamma''\",\"Gamma'\"",  // 172
    "\"alpha\",\"sigma\",\"U\",\"r\",\"Phi\",\"Gamma''\",\"Gamma'\"",  // 173
    "\"alpha\",\"sigma\",\"U\",\"r\",\"w\",\"g\",\"Phi\",\"Gamma''\",\"Gamma'\"",  // 174
    "\"Psi\",\"Epsilon\",\"Gamma\",\"Theta\",\"p\"",  // 175
    "\"S\", \"Psi\", \"p\", \"R\", \"R'\", \"r\", \"Delta\", \"rho\", \"rho'\", \"b\", \"pi\"",  // 176
    "\"f\",\"p\"",  // 177
    "\"S\",\"p\",\"Psi\",\"pi\",\"Delta\"",  // 178
    "\"S\", \"Psi\", \"p\", \"R\", \"R'\", \"r\", \"Delta\", \"rho\", \"rho'\", \"b\", \"pi\"",  // 179
    "\"S\", \"Psi\", \"p\", \"R\", \"R'\", \"r\", \"Delta\", \"rho\", \"rho'\", \"b\", \"pi\"",  // 180
    "\"sigmaS\",\"S\",\"sigmap\",\"p\",\"Psi\"",  // 181
    "\"sigmaS\",\"S\",\"sigmap\",\"p\",\"sigmaPsi\",\"Psi\"",  // 182
    "\"S\",\"p\",\"Psi\",\"pent\",\"pi\"",  // 183
    "\"S\",\"Psi\",\"pi\",\"Omega\",\"p\",\"Delta\",\"pent\",\"Phi\",\"alpha\",\"c\"",  // 184
    "\"S\",\"p\",\"Psi\",\"pent\",\"pi\",\"Delta\"",  // 185
};

}  // namespace catalogue
