#pragma once
// PROC ESTIMATE: reads the model statements up to the next PROC statement,
// which it leaves current, and fits the model to the current data set.
void estmat();
