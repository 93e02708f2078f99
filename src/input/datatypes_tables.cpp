// The data-type keywords of PROC CHMATRIX and what each data type sets.
// Generated once from the keyword and attribute tables.
#include "input/datatypes.h"

namespace datatypes {

// Maps the words of the ETYPE option to data-type numbers, and each number to the settings that
// type starts with. A typed word goes through lookup, which scans this table from the top and
// returns the number of the first exact match, or 0; that number is then the index into the
// attributes table below. Several words may share one type: CJS and LIVE both give 1, and types 2,
// 3 and 4 have two words each, so 189 words cover types 1 to 185. A new type therefore needs a
// word here, a row there and both array sizes raised, here and in the header.
const std::array<Keyword, 189> keywords = {{
    {"CJS", 1},
    {"LIVE", 1},
    {"DEAD", 2},
    {"RECOVERY", 2},
    {"BOTH", 3},
    {"JOINT", 3},
    {"KNOWN", 4},
    {"RADIOS", 4},
    {"CLOSED", 5},
    {"BTO", 6},
    {"ROBUST", 7},
    {"BARKER", 8},
    {"MULTISTRATA", 9},
    {"BROWNIE", 10},
    {"JOLLY", 11},
    {"HUGGINS", 12},
    {"RDHUGGINS", 13},
    {"PRADEL", 14},
    {"PRADSEN", 15},
    {"PRADLAMBDA", 16},
    {"PRADREC", 17},
    {"RDBARKER", 18},
    {"POPAN", 19},
    {"VPA", 20},
    {"MSLIVEDEAD", 21},
    {"HETCLOSED", 22},
    {"FULLHET", 23},
    {"NEST", 24},
    {"HUGHET", 25},
    {"HUGFULLHET", 26},
    {"OCCUPANCY", 27},
    {"RDOCCUPPE", 28},
    {"RDOCCUPPG", 29},
    {"RDOCCUPEG", 30},
    {"LINKBARKER", 31},
    {"ORDMS", 32},
    {"CRDMS", 33},
    {"HCRDMS", 34},
    {"HETRDMS", 35},
    {"FHETRDMS", 36},
    {"HHETRDMS", 37},
    {"HFHETRDMS", 38},
    {"RDHET", 39},
    {"RDFULLHET", 40},
    {"RDHHET", 41},
    {"RDHFHET", 42},
    {"RDBARKHUG", 43},
    {"RDBARKHET", 44},
    {"RDBARKFHET", 45},
    {"RDBARKHHET", 46},
    {"RDBARKHFHET", 47},
    {"LYSMA", 48},
    {"IDCLOSED", 49},
    {"IDHUGGINS", 50},
    {"IDHETCLOSED", 51},
    {"IDFULLHET", 52},
    {"IDHUGHET", 53},
    {"IDHUGFULLHET", 54},
    {"RDIDCLOSED", 55},
    {"RDIDHUGGINS", 56},
    {"RDIDHETCLOSED", 57},
    {"RDIDFULLHET", 58},
    {"RDIDHUGHET", 59},
    {"RDIDHUGFULLHET", 60},
    {"CMSIDCLOSED", 61},
    {"CMSIDHUGGINS", 62},
    {"CMSIDHETCLOSED", 63},
    {"CMSIDFULLHET", 64},
    {"CMSIDHUGHET", 65},
    {"CMSIDHUGFULLHET", 66},
    {"RDPDGCLOSED", 67},
    {"RDPDGHUGGINS", 68},
    {"RDPDGHET", 69},
    {"RDPDGFULLHET", 70},
    {"RDPDGHUGHET", 71},
    {"RDPDGHUGFULLHET", 72},
    {"RDPDGIDCLOSED", 73},
    {"RDPDGIDHUGGINS", 74},
    {"RDPDGIDHET", 75},
    {"RDPDGIDFULLHET", 76},
    {"RDPDGIDHUGHET", 77},
    {"RDPDGIDHUGFULLHET", 78},
    {"RDPDLCLOSED", 79},
    {"RDPDLHUGGINS", 80},
    {"RDPDLHET", 81},
    {"RDPDLFULLHET", 82},
    {"RDPDLHUGHET", 83},
    {"RDPDLHUGFULLHET", 84},
    {"RDPDLIDCLOSED", 85},
    {"RDPDLIDHUGGINS", 86},
    {"RDPDLIDHET", 87},
    {"RDPDLIDFULLHET", 88},
    {"RDPDLIDHUGHET", 89},
    {"RDPDLIDHUGFULLHET", 90},
    {"RDPDFCLOSED", 91},
    {"RDPDFHUGGINS", 92},
    {"RDPDFHET", 93},
    {"RDPDFFULLHET", 94},
    {"RDPDFHUGHET", 95},
    {"RDPDFHUGFULLHET", 96},
    {"RDPDFIDCLOSED", 97},
    {"RDPDFIDHUGGINS", 98},
    {"RDPDFIDHET", 99},
    {"RDPDFIDFULLHET", 100},
    {"RDPDFIDHUGHET", 101},
    {"RDPDFIDHUGFULLHET", 102},
    {"ORDPDMS", 103},
    {"CRDMSOHUG", 104},
    {"CRDMSOHET", 105},
    {"CRDMSOFHET", 106},
    {"OCCUPHET", 107},
    {"RDOCCUPHETPE", 108},
    {"RDOCCUPHETPG", 109},
    {"RDOCCUPHETEG", 110},
    {"OCCUPRNPOISSON", 111},
    {"OCCUPRNNEGBIN", 112},
    {"2SPECOCCUP", 113},
    {"LOGITNORMALMR", 114},
    {"POISSONMR", 115},
    {"MSOCCUPANCY", 116},
    {"OCCUPRPOISSON", 117},
    {"OCCUPRNEGBIN", 118},
    {"ORDMSSTATE", 119},
    {"IELOGITNORMALMR", 120},
    {"RDMSMISCLASS", 121},
    {"RDMS2MISCLASS", 122},
    {"MULTSCALOCC", 123},
    {"RDMSOCCREPRO", 124},
    {"RDMSOCCUPANCY", 125},
    {"RDMSOPENMISCLASS", 126},
    {"DENSITYPC", 127},
    {"DENSITYHET", 128},
    {"DENSITYFHET", 129},
    {"CJSMIXTURE", 130},
    {"PRADSENMIX", 131},
    {"PRADLAMBDAMIX", 132},
    {"PRADELRECMIX", 133},
    {"LINKBARKMIX", 134},
    {"CJSRANDOM", 135},
    {"LINKBARKRAN", 136},
    {"2SPECCONOCCUP", 137},
    {"BURNHAMLDRE", 138},
    {"PMDEAD", 139},
    {"REDEAD", 140},
    {"RD2SPGECONOCC", 141},
    {"RDMSOPENMCSEAS", 142},
    {"OCCCLUS", 143},
    {"OCCRELCLOS", 144},
    {"HUGGINSRE", 145},
    {"RDHUGGINSRE", 146},
    {"HRECRDMS", 147},
    {"RDPDGHUGRE", 148},
    {"RDPDLHUGRE", 149},
    {"RDPDFHUGRE", 150},
    {"OCCUPANCYRE", 151},
    {"RDOCCUPREPE", 152},
    {"RDOCCUPREPG", 153},
    {"RDOCCUPREEG", 154},
    {"KNOWNRE", 155},
    {"OCCUPANCYFP", 156},
    {"RDOCCUPFPEG", 157},
    {"UNIDLOGITNORMALMR", 158},
    {"UNIDIELOGITNORMALMR", 159},
    {"UNIDPOISSONMR", 160},
    {"DENSITYRANPC", 161},
    {"RDBARKHRE", 162},
    {"RDPDNCLOSED", 163},
    {"RDPDNHUGGINS", 164},
    {"RDPDNHET", 165},
    {"RDPDNFULLHET", 166},
    {"RDPDNHUGHET", 167},
    {"RDPDNHUGFULLHET", 168},
    {"RDPDNHUGRE", 169},
    {"RDOCCURELCLOS", 170},
    {"ZIUNIDPOISSONMRWITHIN", 171},
    {"POISSONMRACROSS", 172},
    {"UNIDPOISSONMRACROSS", 173},
    {"ZIUNIDPOISSONMRACROSS", 174},
    {"RDMULTSCALOCC", 175},
    {"MSBARKER", 176},
    {"NSPECIESOCC", 177},
    {"HIDMARKOV", 178},
    {"MSUNCBARKER", 179},
    {"MSUNC2BARKER", 180},
    {"MULTISTATE2RE", 181},
    {"MULTISTATE3RE", 182},
    {"MSJOLLYSEBER", 183},
    {"RDMSOPENMCSEAS2", 184},
    {"HMMMSJOLLYSEBER", 185},
}};

// The row's position is its data type; the number in the trailing comment is not read, so a row
// inserted or dropped in the middle would give every later type its neighbour's settings. Columns
// follow Attributes: characters per occasion, closed submodel, default codes, random effects. For
// example HUGGINS is type 12, whose row {1, 2, "10.", false} means one character per occasion,
// submodel 2, the codes 1, 0 and dot, and no quadrature. RDBARKHRE, type 162, has two characters,
// submodel 13 and quadrature. Rows with submodel 13 all set the last column, but the reverse does
// not hold: type 114 sets it with submodel 0.
const std::array<Attributes, 186> attributes = {{
    {0, 0, "", false},  // 0: no data type
    {1, 0, "10.", false},  // 1
    {0, 0, "", false},  // 2
    {0, 0, "120", false},  // 3
    {0, 0, "10.", false},  // 4
    {1, 1, "10", false},  // 5
    {0, 0, "", false},  // 6
    {1, 1, "10", false},  // 7
    {0, 0, "120", false},  // 8
    {1, 0, "", false},  // 9
    {0, 0, "", false},  // 10
    {1, 0, "", false},  // 11
    {1, 2, "10.", false},  // 12
    {1, 2, "10.", false},  // 13
    {1, 0, "", false},  // 14
    {1, 0, "", false},  // 15
    {1, 0, "", false},  // 16
    {1, 0, "", false},  // 17
    {0, 1, "120.", false},  // 18
    {1, 0, "10.", false},  // 19
    {0, 0, "", false},  // 20
    {0, 0, "", false},  // 21
    {1, 3, "10", false},  // 22
    {1, 4, "10", false},  // 23
    {0, 0, "", false},  // 24
    {1, 5, "10.", false},  // 25
    {1, 6, "10.", false},  // 26
    {1, 0, "12.0", false},  // 27
    {1, 0, "12.0", false},  // 28
    {1, 0, "12.0", false},  // 29
    {1, 0, "12.0", false},  // 30
    {1, 0, "", false},  // 31
    {1, 0, "", false},  // 32
    {1, 1, "", false},  // 33
    {1, 2, "", false},  // 34
    {1, 3, "", false},  // 35
    {1, 4, "", false},  // 36
    {1, 5, "", false},  // 37
    {1, 6, "", false},  // 38
    {1, 3, "10", false},  // 39
    {1, 4, "10", false},  // 40
    {1, 5, "10.", false},  // 41
    {1, 6, "10.", false},  // 42
    {0, 2, "120.", false},  // 43
    {0, 3, "120", false},  // 44
    {0, 4, "120", false},  // 45
    {0, 5, "120.", false},  // 46
    {0, 6, "120.", false},  // 47
    {0, 0, "0123456789.", false},  // 48
    {1, 7, "10", false},  // 49
    {1, 8, "10.", false},  // 50
    {1, 9, "10", false},  // 51
    {1, 10, "10", false},  // 52
    {1, 11, "10.", false},  // 53
    {1, 12, "10.", false},  // 54
    {1, 7, "10", false},  // 55
    {1, 8, "10.", false},  // 56
    {1, 9, "10", false},  // 57
    {1, 10, "10", false},  // 58
    {1, 11, "10.", false},  // 59
    {1, 12, "10.", false},  // 60
    {1, 7, "", false},  // 61
    {1, 8, "", false},  // 62
    {1, 9, "", false},  // 63
    {1, 10, "", false},  // 64
    {1, 11, "", false},  // 65
    {1, 12, "", false},  // 66
    {1, 1, "10", false},  // 67
    {1, 2, "10.", false},  // 68
    {1, 3, "10", false},  // 69
    {1, 4, "10", false},  // 70
    {1, 5, "10.", false},  // 71
    {1, 6, "10.", false},  // 72
    {1, 7, "10", false},  // 73
    {1, 8, "10.", false},  // 74
    {1, 9, "10", false},  // 75
    {1, 10, "10", false},  // 76
    {1, 11, "10.", false},  // 77
    {1, 12, "10.", false},  // 78
    {1, 1, "10", false},  // 79
    {1, 2, "10.", false},  // 80
    {1, 3, "10", false},  // 81
    {1, 4, "10", false},  // 82
    {1, 5, "10.", false},  // 83
    {1, 6, "10.", false},  // 84
    {1, 7, "10", false},  // 85
    {1, 8, "10.", false},  // 86
    {1, 9, "10", false},  // 87
    {1, 10, "10", false},  // 88
    {1, 11, "10.", false},  // 89
    {1, 12, "10.", false},  // 90
    {1, 1, "10", false},  // 91
    {1, 2, "10.", false},  // 92
    {1, 3, "10", false},  // 93
    {1, 4, "10", false},  // 94
    {1, 5, "10.", false},  // 95
    {1, 6, "10.", false},  // 96
    {1, 7, "10", false},  // 97
    {1, 8, "10.", false},  // 98
    {1, 9, "10", false},  // 99
    {1, 10, "10", false},  // 100
    {1, 11, "10.", false},  // 101
    {1, 12, "10.", false},  // 102
    {1, 0, "", false},  // 103
    {1, 2, "", false},  // 104
    {1, 5, "", false},  // 105
    {1, 6, "", false},  // 106
    {1, 0, "12.0", false},  // 107
    {1, 0, "12.0", false},  // 108
    {1, 0, "12.0", false},  // 109
    {1, 0, "12.0", false},  // 110
    {1, 0, "12.0", false},  // 111
    {1, 0, "12.0", false},  // 112
    {0, 0, "1.0", false},  // 113
    {1, 0, "1.0", true},  // 114
    {0, 0, "0123456789+-.", true},  // 115
    {1, 0, "0123456789.", false},  // 116
    {0, 0, "0123456789.", false},  // 117
    {0, 0, "0123456789.", false},  // 118
    {1, 0, "", false},  // 119
    {1, 0, "1.0", true},  // 120
    {1, 0, "", false},  // 121
    {1, 0, "", false},  // 122
    {1, 0, "1.0", false},  // 123
    {1, 0, "", false},  // 124
    {1, 0, "", false},  // 125
    {1, 0, "", false},  // 126
    {1, 2, "10.", false},  // 127
    {1, 5, "10.", false},  // 128
    {1, 6, "10.", false},  // 129
    {1, 0, "10.", false},  // 130
    {1, 0, "", false},  // 131
    {1, 0, "", false},  // 132
    {1, 0, "", false},  // 133
    {1, 0, "", false},  // 134
    {1, 0, "10.", true},  // 135
    {1, 0, "", true},  // 136
    {0, 0, "1.0", false},  // 137
    {0, 0, "", true},  // 138
    {0, 0, "", false},  // 139
    {0, 0, "", true},  // 140
    {0, 0, "1.0", false},  // 141
    {1, 0, "", false},  // 142
    {1, 0, "1.0", false},  // 143
    {1, 0, "12.0", false},  // 144
    {1, 13, "10.", true},  // 145
    {1, 13, "10.", true},  // 146
    {1, 13, "", true},  // 147
    {1, 13, "10.", true},  // 148
    {1, 13, "10.", true},  // 149
    {1, 13, "10.", true},  // 150
    {1, 0, "12.0", true},  // 151
    {1, 0, "12.0", true},  // 152
    {1, 0, "12.0", true},  // 153
    {1, 0, "12.0", true},  // 154
    {0, 0, "10.", true},  // 155
    {1, 0, "12.0", false},  // 156
    {1, 0, "12.0", false},  // 157
    {1, 0, "1.0", true},  // 158
    {1, 0, "1.0", true},  // 159
    {0, 0, "0123456789+-.", true},  // 160
    {1, 13, "10.", true},  // 161
    {0, 13, "120.", true},  // 162
    {1, 1, "10", false},  // 163
    {1, 2, "10.", false},  // 164
    {1, 3, "10", false},  // 165
    {1, 4, "10", false},  // 166
    {1, 5, "10.", false},  // 167
    {1, 6, "10.", false},  // 168
    {1, 13, "10.", true},  // 169
    {1, 0, "12.0", false},  // 170
    {0, 0, "0123456789+-.*", true},  // 171
    {0, 0, "0123456789+-.", true},  // 172
    {0, 0, "0123456789+-.", true},  // 173
    {0, 0, "0123456789+-.*", true},  // 174
    {1, 0, "1.0", false},  // 175
    {0, 0, "", false},  // 176
    {0, 0, "0123456789.", false},  // 177
    {1, 0, "", false},  // 178
    {0, 0, "", false},  // 179
    {0, 0, "", false},  // 180
    {1, 0, "", true},  // 181
    {1, 0, "", true},  // 182
    {1, 0, "", false},  // 183
    {1, 0, "", false},  // 184
    {1, 0, "", false},  // 185
}};

}  // namespace datatypes
