/* pgmstats: prints each named file's images, one line each: the file, the
   image's number in it, its width, height and maxval, and its mean sample.
   The files are read on four threads at once, each with its own failure
   handler: a bad file is reported with the library's message, its good
   images before the failure still printed, and the others go on; the status
   is 1 if any was bad. The lines come in the order of the files. A small
   program on the graymap library's threads, in C99 with POSIX threads,
   which also compiles as C++.

   usage: pgmstats pgmfile...
   pgmstats page1.pgm page2.pgm page3.pgm | sort -k 6 -n | head -n 1 */
#include <graymap.h>
#include <pthread.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define THREADS 4

/* What the threads share: the files, which each thread takes in turn, and
   for each file the lines its reading made and the failure it ended in,
   kept until every file is read. */
static char** files;
static int file_count, next_file;
static char** lines;
static char** failures;
static pthread_mutex_t taking = PTHREAD_MUTEX_INITIALIZER;

/* A thread's own: where a failure of its calls goes back to. */
struct Reader {
    jmp_buf file_failed;
    char message[1024];
};

static void keep_and_go_back(const char* message, void* context) {
    struct Reader* reader = (struct Reader*)context;
    snprintf(reader->message, sizeof reader->message, "%s", message);
    longjmp(reader->file_failed, 1);
}

static int take_a_file(void) {
    pthread_mutex_lock(&taking);
    const int file = next_file < file_count ? next_file++ : -1;
    pthread_mutex_unlock(&taking);
    return file;
}

/* Adds the text to what *kept holds, or stops the program where memory
   fails. */
static void add_text(char** kept, const char* text) {
    const size_t had = *kept != NULL ? strlen(*kept) : 0;
    char* grown = (char*)realloc(*kept, had + strlen(text) + 1);
    if (grown == NULL) abort();
    strcpy(grown + had, text);
    *kept = grown;
}

/* Reads every image of the file, a line for each, or the lines of those
   before a failure and the failure's message. */
static void describe(struct Reader* reader, int file) {
    /* volatile: their values must survive the longjmp. */
    FILE* volatile in = NULL;
    gray* volatile row = NULL;
    if (setjmp(reader->file_failed) != 0) {
        FILE* failed = in;
        in = NULL;
        if (failed != NULL) pm_close(failed);
        pm_freerow(row);
        add_text(&failures[file], reader->message);
        return;
    }
    in = pm_openr(files[file]);
    for (int image = 1; pgm_imagefollows(in); ++image) {
        int cols, rows, format;
        gray maxval;
        pgm_readpgminit(in, &cols, &rows, &maxval, &format);
        row = (gray*)pm_allocrow(cols, sizeof(gray));
        double sum = 0;
        for (int r = 0; r < rows; ++r) {
            pgm_readpgmrow(in, row, cols, maxval, format);
            for (int x = 0; x < cols; ++x) sum += row[x];
        }
        gray* done = row;
        row = NULL;
        pm_freerow(done);
        char line[1200];
        snprintf(line, sizeof line, "%s %d %d %d %u %.2f\n", files[file], image, cols, rows, maxval,
                 sum / ((double)cols * rows));
        add_text(&lines[file], line);
    }
    FILE* finished = in;
    in = NULL;
    pm_close(finished);
}

static void* read_files(void* unused) {
    (void)unused;
    struct Reader reader;
    pm_set_failure_handler(keep_and_go_back, &reader);
    for (int file; (file = take_a_file()) >= 0;) describe(&reader, file);
    return NULL;
}

int main(int argc, char* argv[]) {
    pgm_init(&argc, argv);
    if (argc < 2) pm_usage("pgmfile...");
    files = argv + 1;
    file_count = argc - 1;
    lines = (char**)calloc((size_t)file_count, sizeof *lines);
    failures = (char**)calloc((size_t)file_count, sizeof *failures);
    if (lines == NULL || failures == NULL) pm_error("out of memory for %d files", file_count);
    pthread_t threads[THREADS];
    for (int t = 0; t < THREADS; ++t)
        if (pthread_create(&threads[t], NULL, read_files, NULL) != 0) pm_error("cannot start a thread");
    for (int t = 0; t < THREADS; ++t) pthread_join(threads[t], NULL);
    int any_bad = 0;
    for (int file = 0; file < file_count; ++file) {
        if (lines[file] != NULL) fputs(lines[file], stdout);
        if (failures[file] != NULL) fprintf(stderr, "%s\n", failures[file]);
        any_bad |= failures[file] != NULL;
    }
    return any_bad;
}
