// What the rest of the layer tells the reports, given to them rather than
// called by name, so that the reports know nothing of streams.
#ifndef GRAYMAP_REPORTS_H
#define GRAYMAP_REPORTS_H

// The name every message begins with: length bytes of name, or all of it
// if length is negative. The text must last until the process ends.
void set_program_name(const char* name, int length);
const char* the_program_name(int* length);

// Sets how the run's held output is handed over when the run ends: after a
// failure's message, hand_over(true), which writes what it can and reports
// nothing more; and at the end of the process however it ends normally
// (main returning, exit), hand_over(false), where a failing write is
// reported and ends the process with status 1.
void at_run_end(void (*hand_over)(bool at_failure));

#endif
