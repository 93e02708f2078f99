#pragma once
// The closed-capture models of the closed-capture and robust-design data
// types. The data type's row gives the model; its number is the one the
// listing and older inputs know (1 to 13).

// The models with each feature, for callers that read other PIMs by them.
namespace closed_models {

enum class ClosedModel : int {
  none = 0,                                // the data type has no closed-capture part
  full = 1,                                // full likelihood, p and c
  huggins = 2,                             // conditional (Huggins), p and c
  full_mixtures_p = 3,                     // full, mixtures of p
  full_mixtures = 4,                       // full, mixtures of p and c
  huggins_mixtures_p = 5,                  // conditional form of 3
  huggins_mixtures = 6,                    // conditional form of 4
  full_misidentified = 7,                  // 7 .. 12: models 1 .. 6 with misidentification (alpha)
  huggins_misidentified = 8,
  full_mixtures_p_misidentified = 9,
  full_mixtures_misidentified = 10,
  huggins_mixtures_p_misidentified = 11,
  huggins_mixtures_misidentified = 12,
  huggins_random_effect = 13,              // conditional, p and c with a logit-normal random effect (sigmap)
};

// The model's number (as the listing and older inputs know it).
inline constexpr int number(ClosedModel model) { return static_cast<int>(model); }

inline bool valid(ClosedModel model) { return number(model) >= 1 && number(model) <= 13; }
inline bool misidentification(ClosedModel model) { return number(model) >= 7 && number(model) <= 12; }
// The model without misidentification that a model builds on (1 .. 6, 13).
inline ClosedModel base(ClosedModel model) {
  return misidentification(model) ? static_cast<ClosedModel>(number(model) - 6) : model;
}
inline bool mixtures(ClosedModel model) {
  const ClosedModel b = base(model);
  return b == ClosedModel::full_mixtures_p || b == ClosedModel::full_mixtures ||
         b == ClosedModel::huggins_mixtures_p || b == ClosedModel::huggins_mixtures;
}
inline bool conditional(ClosedModel model) {
  const ClosedModel b = base(model);
  return b == ClosedModel::huggins || b == ClosedModel::huggins_mixtures_p || b == ClosedModel::huggins_mixtures ||
         b == ClosedModel::huggins_random_effect;
}
// p per occasion (and c read) rather than one p per class for every occasion.
inline bool per_occasion(ClosedModel model) {
  const ClosedModel b = base(model);
  return b != ClosedModel::full_mixtures_p && b != ClosedModel::huggins_mixtures_p;
}
inline bool random_effect(ClosedModel model) { return model == ClosedModel::huggins_random_effect; }

}  // namespace closed_models
