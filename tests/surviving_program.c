/* A program that survives thousands of the library's failures in one run,
   as a viewer or a server must: bad inputs of every kind, each failing with
   its own message, between the good images of a stream kept open
   throughout, each image read half, then a failure, then the rest. Every
   good image is written to standard output the same way, so that its held
   output must survive too. Each failure's row is released alone
   (pm_freerow), while the good image's row stays. As C its handler leaves by longjmp; built as
   C++, by a throw. It checks each message and each sample itself, and that
   its memory stays flat; it writes what standard output must then hold to
   FOLDER/expected.pgm, which surviving_test.py holds it to.

   usage: surviving_program FOLDER ROUNDS   (FOLDER for its files) */
#include <errno.h>
#include <graymap.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#ifndef __cplusplus
#include <setjmp.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

static char folder[512];
static char message[1024];
static char expected[1024];

#ifdef __cplusplus
struct Failed {};
#else
static jmp_buf back;
#endif

/* Whether a failure is awaited: one that is not ends the run. */
static int awaited;

static void note_and_leave(const char* text, void* context) {
    (void)context;
    if (!awaited) {
        fprintf(stderr, "surviving_program: a call that should work failed: %s\n", text);
        exit(2);
    }
    awaited = 0;
    snprintf(message, sizeof message, "%s", text);
#ifdef __cplusplus
    throw Failed();
#else
    longjmp(back, 1);
#endif
}

/* Runs the call, which must fail; 1 if it did. */
static int fails(void (*call)(void)) {
    message[0] = '\0';
    awaited = 1;
#ifdef __cplusplus
    try {
        call();
    } catch (const Failed&) {
        return 1;
    }
#else
    if (setjmp(back) != 0) return 1;
    call();
#endif
    awaited = 0;
    return 0;
}

static void stop(const char* what) {
    fprintf(stderr, "surviving_program: %s\n", what);
    exit(2);
}

/* The good images: image k is small, of a size, maxval and encoding of its
   own, each sample found from k and its place. */
static int cols_of(int k) { return 1 + k % 7; }
static int rows_of(int k) { return 2 + k % 3; }
static gray maxval_of(int k) { return k % 3 == 0 ? 255 : k % 3 == 1 ? 65535 : 1000; }
static gray sample_of(int k, int i) { return (gray)((k * 7919u + i * 104729u) % (maxval_of(k) + 1)); }

/* Writes the good images, raw and plain in turn, with comments between
   some, and all of them raw as standard output must get them. */
static void write_good_images(const char* path, const char* raw_path, int count) {
    FILE* f = fopen(path, "wb");
    FILE* raw = fopen(raw_path, "wb");
    if (f == NULL || raw == NULL) stop("cannot write the good images");
    for (int k = 0; k < count; ++k) {
        const int plain = k % 2;
        fprintf(raw, "P5\n%d %d\n%u\n", cols_of(k), rows_of(k), maxval_of(k));
        fprintf(f, "%s\n%d %d\n%u\n", plain ? "P2" : "P5", cols_of(k), rows_of(k), maxval_of(k));
        for (int i = 0; i < cols_of(k) * rows_of(k); ++i) {
            const gray v = sample_of(k, i);
            if (maxval_of(k) > 255) fputc((int)(v >> 8), raw);
            fputc((int)(v & 255), raw);
            if (plain)
                fprintf(f, "%u%c", v, i + 1 == cols_of(k) * rows_of(k) ? '\n' : ' ');
            else if (maxval_of(k) > 255)
                fprintf(f, "%c%c", (int)(v >> 8), (int)(v & 255));
            else
                fputc((int)v, f);
        }
        if (k % 5 == 0) fputs("# between two images\n", f);
    }
    if (fclose(f) != 0 || fclose(raw) != 0) stop("cannot write the good images");
}

static void write_file(const char* name, const char* bytes, size_t length) {
    char path[600];
    snprintf(path, sizeof path, "%s/%s", folder, name);
    FILE* f = fopen(path, "wb");
    if (f == NULL || fwrite(bytes, 1, length, f) != length || fclose(f) != 0) stop("cannot write a bad input");
}

/* The bad inputs, each with the message it must fail with. Each reads its
   input through to the end of the image, and leaves what it opened in
   `opened`, to be closed once it has failed, and the row it had in
   `failed_row`, to be released alone while the good image's row stays. */
static FILE* opened;
static gray* failed_row;
static const char* input_name;

static void read_named_input(void) {
    char path[600];
    snprintf(path, sizeof path, "%s/%s", folder, input_name);
    opened = pm_openr(path);
    int cols, rows, format;
    gray maxval;
    pgm_readpgminit(opened, &cols, &rows, &maxval, &format);
    failed_row = (gray*)pm_allocrow(cols, sizeof(gray));
    for (int r = 0; r < rows; ++r) pgm_readpgmrow(opened, failed_row, cols, maxval, format);
}

static void write_to_a_pipe_nobody_reads(void) {
    int ends[2];
    if (pipe(ends) != 0) stop("cannot make a pipe");
    close(ends[0]);
    opened = fdopen(ends[1], "wb");
    const gray row[] = {1, 2, 3};
    pgm_writepgminit(opened, 3, 1, 255, 0);
    pgm_writepgmrow(opened, row, 3, 255, 0);
}

struct BadInput {
    const char* name;  /* in the folder, or null for none */
    const char* bytes; /* what it holds, or null for no file */
    size_t length;
    void (*call)(void);
    const char* message; /* after "program: FOLDER/" where a name is given */
};

static const struct BadInput BAD_INPUTS[] = {
    {"cut-header.pgm", "P5\n4 ", 5, read_named_input, "input ends inside the PGM header"},
    {"cut-raster.pgm", "P5\n4 2\n255\nabcde", 16, read_named_input, "input ends in row 2 of 2"},
    {"magic.pgm", "P9\n1 1\n1\n\0", 10, read_named_input, "not a PGM image (the magic number is not P2 or P5)"},
    {"picture.png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16, read_named_input,
     "a PNG image: surviving_program reads grayscale PGM, P2 or P5 (gm convert in.png pgm:- makes one)"},
    {"above.pgm", "P2\n2 1\n10\n5 11\n", 15, read_named_input, "row 1, column 2: sample 11 is above maxval 10"},
    {"missing.pgm", NULL, 0, read_named_input, "No such file or directory"},
    {".", NULL, 0, read_named_input, "Is a directory"},
    {NULL, NULL, 0, write_to_a_pipe_nobody_reads, "error writing stream: Broken pipe"},
};
#define BAD_INPUT_COUNT (sizeof BAD_INPUTS / sizeof BAD_INPUTS[0])

static void close_opened(void) { pm_close(opened); }

/* Makes one bad input fail, checks its message and closes what it opened. */
static void fail_on(const struct BadInput* bad) {
    opened = NULL;
    failed_row = NULL;
    input_name = bad->name;
    if (!fails(bad->call)) stop("a bad input did not fail");
    if (bad->name == NULL)
        snprintf(expected, sizeof expected, "surviving_program: %s", bad->message);
    else if (strcmp(bad->name, ".") == 0)
        snprintf(expected, sizeof expected, "surviving_program: %s/.: %s", folder, bad->message);
    else
        snprintf(expected, sizeof expected, "surviving_program: %s/%s: %s", folder, bad->name, bad->message);
    if (strcmp(message, expected) != 0) {
        fprintf(stderr, "surviving_program: got \"%s\"\n  where \"%s\" was due\n", message, expected);
        exit(2);
    }
    /* The stream that failed takes pm_close alone, which must not fail. */
    if (opened != NULL) close_opened();
    pm_freerow(failed_row);
}

/* Resident memory, in pages. */
static long resident_pages(void) {
    long size = 0, resident = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (f == NULL || fscanf(f, "%ld %ld", &size, &resident) != 2) stop("cannot read /proc/self/statm");
    fclose(f);
    return resident;
}

int main(int argc, char* argv[]) {
    if (argc != 3) stop("usage: surviving_program FOLDER ROUNDS");
    snprintf(folder, sizeof folder, "%s", argv[1]);
    const int rounds = atoi(argv[2]);
    signal(SIGPIPE, SIG_IGN);
    for (size_t i = 0; i < BAD_INPUT_COUNT; ++i)
        if (BAD_INPUTS[i].bytes != NULL) write_file(BAD_INPUTS[i].name, BAD_INPUTS[i].bytes, BAD_INPUTS[i].length);
    char good_path[600], expected_path[600];
    snprintf(good_path, sizeof good_path, "%s/good.pgm", folder);
    snprintf(expected_path, sizeof expected_path, "%s/expected.pgm", folder);
    write_good_images(good_path, expected_path, rounds);

    /* Messages name the program so, whichever language built it. */
    char name[] = "surviving_program";
    char* init_argv[] = {name, NULL};
    int init_argc = 1;
    pgm_init(&init_argc, init_argv);
    pm_set_failure_handler(note_and_leave, NULL);
    FILE* good = pm_openr(good_path);
    long resident_at_start = 0;
    for (int k = 0; k < rounds; ++k) {
        if (k == rounds / 10) resident_at_start = resident_pages();
        if (!pgm_imagefollows(good)) stop("the good images ended early");
        int cols, rows, format;
        gray maxval;
        pgm_readpgminit(good, &cols, &rows, &maxval, &format);
        if (cols != cols_of(k) || rows != rows_of(k) || maxval != maxval_of(k)) stop("a good header is wrong");
        gray* row = (gray*)pm_allocrow(cols, sizeof(gray));
        pgm_writepgminit(stdout, cols, rows, maxval, 0);
        /* Each bad input in turn fails between two rows of the good image. */
        for (int r = 0; r < rows; ++r) {
            fail_on(&BAD_INPUTS[(size_t)(k * rows + r) % BAD_INPUT_COUNT]);
            pgm_readpgmrow(good, row, cols, maxval, format);
            for (int x = 0; x < cols; ++x)
                if (row[x] != sample_of(k, r * cols + x)) stop("a good sample is wrong");
            pgm_writepgmrow(stdout, row, cols, maxval, 0);
        }
        pm_freerow(row);
    }
    if (pgm_imagefollows(good)) stop("the good images go on past their end");
    pm_close(good);
    pm_close(stdout);
    /* Memory for the failures is had once and kept: the run holds no more
       at its end than a tenth of the way in. Under AddressSanitizer, whose
       quarantine holds what is freed, its leak check stands for this. */
#ifdef UNDER_ADDRESS_SANITIZER
    (void)resident_at_start;
#else
    const long grown = resident_pages() - resident_at_start;
    if (grown * sysconf(_SC_PAGESIZE) > 64 * 1024) {
        fprintf(stderr, "surviving_program: resident memory grew by %ld pages\n", grown);
        return 2;
    }
#endif
    return 0;
}
