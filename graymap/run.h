// What the start of a run gives the rest of the layer: the name messages
// begin with, for messages that name the program inside them.
#ifndef GRAYMAP_RUN_H
#define GRAYMAP_RUN_H

// The name pgm_init found, else the one the program gives itself, else
// "graymap".
const char* program_name();

#endif
