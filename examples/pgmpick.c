/* pgmpick: writes the Nth image of a stream of PGM images to standard
   output, reading through the ones before it: a small program on the
   graymap library, in C99, which also compiles as C++.

   usage: pgmpick N [pgmfile]
   gm convert pages.tif pgm:- | pgmpick 3 > page3.pgm */
#include <graymap.h>
#include <stdio.h>
#include <stdlib.h>

static const char SYNOPSIS[] = "N [pgmfile]";

int main(int argc, char* argv[]) {
    pgm_init(&argc, argv);
    if (argc < 2 || argc > 3) pm_usage(SYNOPSIS);
    char* end;
    const long wanted = strtol(argv[1], &end, 10);
    if (*end != '\0' || wanted < 1) pm_usage(SYNOPSIS);
    FILE* in = argc == 3 ? pm_openr(argv[2]) : stdin;

    /* Each image in turn; every call either works or ends the run with a
       message, so nothing needs checking. */
    gray* row = NULL;
    int room = 0;
    for (long image = 1; image <= wanted; ++image) {
        int cols, rows, format;
        gray maxval;
        pgm_readpgminit(in, &cols, &rows, &maxval, &format);
        /* Rows last until the process ends: a wider one only when needed. */
        if (cols > room) {
            row = (gray*)pm_allocrow(cols, sizeof(gray));
            room = cols;
        }
        if (image == wanted) pgm_writepgminit(stdout, cols, rows, maxval, 0);
        for (int r = 0; r < rows; ++r) {
            pgm_readpgmrow(in, row, cols, maxval, format);
            if (image == wanted) pgm_writepgmrow(stdout, row, cols, maxval, 0);
        }
    }
    pm_close(in);
    pm_close(stdout);
    return 0;
}
