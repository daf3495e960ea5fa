/* pgmcheck: checks that each file named holds PGM images alone, every one
   of them whole, in one process: a bad file is reported with the library's
   message and the check goes on to the next; the status is 1 if any was
   bad. A small program on the graymap library that survives its failures,
   in C99, which also compiles as C++.

   usage: pgmcheck pgmfile...
   pgmcheck page1.pgm page2.pgm || echo "some pages are bad" */
#include <graymap.h>
#include <setjmp.h>
#include <stdio.h>

/* Where a failure goes back to: the check of the file it came in. */
static jmp_buf file_failed;

static void report_and_go_back(const char* message, void* context) {
    (void)context;
    fprintf(stderr, "%s\n", message);
    longjmp(file_failed, 1);
}

/* Reads every image of the file: 0 when all of it is whole PGM images, 1
   when a failure came back instead. */
static int check(const char* name) {
    /* volatile: its value must survive the longjmp. */
    FILE* volatile in = NULL;
    if (setjmp(file_failed) != 0) {
        /* The stream that failed takes pm_close alone; forgotten first, so
           that a failing close cannot bring it here again. */
        FILE* failed = in;
        in = NULL;
        if (failed != NULL) pm_close(failed);
        pm_freerows();
        return 1;
    }
    in = pm_openr(name);
    while (pgm_imagefollows(in)) {
        int cols, rows, format;
        gray maxval;
        pgm_readpgminit(in, &cols, &rows, &maxval, &format);
        gray* row = (gray*)pm_allocrow(cols, sizeof(gray));
        for (int r = 0; r < rows; ++r) pgm_readpgmrow(in, row, cols, maxval, format);
        pm_freerows();
    }
    FILE* checked = in;
    in = NULL;
    pm_close(checked);
    return 0;
}

int main(int argc, char* argv[]) {
    pgm_init(&argc, argv);
    if (argc < 2) pm_usage("pgmfile...");
    pm_set_failure_handler(report_and_go_back, NULL);
    int bad = 0;
    for (int i = 1; i < argc; ++i) bad |= check(argv[i]);
    return bad;
}
