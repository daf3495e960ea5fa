// What a program says of itself when it says nothing: pgm_init then
// answers neither --version nor --help, and messages name the program by
// argv[0] or as "graymap". A program that defines pm_program_about itself
// never links this file's object, the only definition it holds.
#include "graymap.h"

const pm_about pm_program_about = {nullptr, nullptr, nullptr, nullptr};
