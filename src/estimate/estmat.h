#pragma once
// PROC ESTIMATE: reads the model statements up to the next PROC statement,
// which it leaves current, and fits the model to the current data set.
void estmat();

// Fills data_module::minlen with the number of occasions in each primary
// period: a time interval greater than 0 closes a period.
void estmat_fillminlen();
