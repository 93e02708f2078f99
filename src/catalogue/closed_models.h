#pragma once
// The closed-capture models of the closed-capture and robust-design data
// types, by their numbers 1 to 13 (the data type's row gives the number):
//     1 full, p and c               2 conditional (Huggins), p and c
//     3 full, mixtures of p         4 full, mixtures of p and c
//     5 conditional form of 3       6 conditional form of 4
//     7 .. 12  models 1 .. 6 with misidentification (alpha)
//    13 conditional, p and c with a logit-normal random effect (sigmap)

// The models with each feature, for callers that read other PIMs by them.
namespace closed_models {
inline bool valid(int model) { return model >= 1 && model <= 13; }
// The model without misidentification that a model builds on (1 .. 6, 13).
inline int base(int model) { return model >= 7 && model <= 12 ? model - 6 : model; }
inline bool misidentification(int model) { return model >= 7 && model <= 12; }
inline bool mixtures(int model) { return base(model) >= 3 && base(model) <= 6; }
inline bool conditional(int model) { const int b = base(model); return b == 2 || b == 5 || b == 6 || b == 13; }
// p per occasion (and c read) rather than one p per class for every occasion.
inline bool per_occasion(int model) { const int b = base(model); return b != 3 && b != 5; }
inline bool random_effect(int model) { return model == 13; }
}  // namespace closed_models
