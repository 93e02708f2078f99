#pragma once
// What the model layer does for the statement readers of PROC ESTIMATE: the
// PIM statements, the cells of the design matrix, the links of the real
// parameters and the default starting values.
#include "base/job.h"
#include "base/reader.h"
#include "input/data_set.h"
namespace model {
struct Model;
}
// Reads one PIM statement (first word GROUP) and its rows into the model's PIMs.
void estmat_piread(base::Job& job, const input::DataSet& data, model::Model& model);
// Where the reading of one row of the DESIGN MATRIX statement stands: the
// column whose cell is read, the words the functions of the row took so far
// and the nesting depth of the function being read. It lives for one row.
struct DesignRowReading {
  int column = 0;
  int word_offset = 0;
  int level = 0;  // historically `dmfuncslevel`
};
// Reads the cell of design row i, column j at the row's word offset; in a
// nested call i is the argument position and j the enclosing function.
void estmat_filldm(const base::Reader& reader, const input::DataSet& data, model::Model& model, DesignRowReading& row,
                   int i, int j);
// Sets the link of every real parameter from the model link and the rules
// of the data type (abundances, unbounded rates and random-effect deviations).
void estmat_setlink(const input::DataSet& data, model::Model& model);
// Default starting betas: -0.1, and for an identity design of some data
// types values from the data (abundance, population change, resightings).
// betast is indexed by free-beta position.
void estmat_initpar(const input::DataSet& data, const model::Model& model, double* betast, int ident);
