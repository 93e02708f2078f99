#pragma once
// PROC ESTIMATE: reads the model statements up to the next PROC statement,
// which it leaves current, and fits the model to the current data set.
void estmat();

// Fills data_module::minlen with the number of occasions in each primary
// period: a time interval greater than 0 closes a period.
void estmat_fillminlen();

// Reads one PIM statement (first word GROUP) and its rows into data_module::pim2.
void estmat_piread();
// Reads the cell of design row i, column j at the row's word offset; in a
// nested call i is the argument position and j the enclosing function.
void estmat_filldm(int i, int j);
// Reads the DESIGN MATRIX statement (current) and its rows into the design.
void estmat_design_matrix();
// Allocates pim2 with the bounds of the data type, every element undefined.
void estmat_allocate_pim2();
// With DEBUG, lists every element of pim2 that has rows.
void estmat_list_pims();
// Sets the link of every real parameter from the model link and the rules
// of the data type (abundances, unbounded rates and random-effect deviations).
void estmat_setlink();
