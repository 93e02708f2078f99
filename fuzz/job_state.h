#pragma once
// Returns every state unit the job reads to the values a new process starts
// with, so that each input of a fuzz target runs as if it were the first: a
// crash found after many inputs then reproduces from its input alone.
void reset_job_state();
