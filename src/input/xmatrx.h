#pragma once
// The reader of PROC CHMATRIX: the data type, the data statements and the
// encounter histories, up to the next PROC statement, which it leaves
// current. Returns nonzero when the data were read; every fault in the data
// ends the job inside.
int xmatrx();
