/* Eight threads call the library at once, each on streams of its own, every
   kind a thread can own: files it opens with pm_openr and pm_openw, files of
   its own (fopen), pipes, and, where the C library has them, memory streams.
   Each thread writes an image to one of them a round, reads it back checking
   every sample, and writes it again to an output it keeps open throughout;
   on some rounds a bad input fails between two of its calls, and its own
   handler (never another thread's) leaves by longjmp, or, built as C++, by a
   throw, the failure's stream, kind and errno checked. Half the threads keep
   a row throughout and free each round's rows one by one, while the others
   free all theirs with pm_freerows. At the end each thread reads back its
   kept output and checks every image in it. Any fault ends the program with
   status 2 and a line saying which; it prints nothing when all is well.

   usage: threaded_program FOLDER ROUNDS   (FOLDER for its files)
          threaded_program --probe         (starts the threads, which end
                                            at once: whether threads run) */
#include <errno.h>
#include <graymap.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif
#ifndef __cplusplus
#include <setjmp.h>
#endif

#define THREADS 8

static char folder[400];
static int rounds;

#ifdef __cplusplus
struct Failed {};
#endif

/* What one thread has: its handler's context, whether a failure is awaited,
   the message it got, and its own identity, which its handler checks. */
struct Thread {
    int index;
#ifdef _WIN32
    DWORD id;
#else
    pthread_t id;
#endif
#ifndef __cplusplus
    jmp_buf back;
#endif
    int awaited;
    char message[1024];
};

static void stop(const struct Thread* thread, const char* what) {
    fprintf(stderr, "threaded_program: thread %d: %s\n", thread->index, what);
    exit(2);
}

static int is_this_thread(const struct Thread* thread) {
#ifdef _WIN32
    return thread->id == GetCurrentThreadId();
#else
    return pthread_equal(thread->id, pthread_self());
#endif
}

static void note_and_leave(const char* text, void* context) {
    struct Thread* thread = (struct Thread*)context;
    if (!is_this_thread(thread)) {
        fprintf(stderr, "threaded_program: thread %d's handler called on another thread\n", thread->index);
        exit(2);
    }
    if (!thread->awaited) {
        fprintf(stderr, "threaded_program: thread %d: a call that should work failed: %s\n", thread->index, text);
        exit(2);
    }
    thread->awaited = 0;
    snprintf(thread->message, sizeof thread->message, "%s", text);
#ifdef __cplusplus
    throw Failed();
#else
    longjmp(thread->back, 1);
#endif
}

/* The image of round k of thread t: small, of a size, maxval and encoding
   of its own, each sample found from its place. */
struct Image {
    int cols, rows, plain;
    gray maxval;
    unsigned seed;
};

static struct Image image_of(int t, int k) {
    struct Image image;
    image.cols = 1 + (k * 7 + t * 3) % 23;
    image.rows = 1 + (k + t) % 5;
    image.maxval = (k + t) % 3 == 0 ? 255 : (k + t) % 3 == 1 ? 65535 : 1000;
    image.plain = (k / 3 + t) % 2;
    image.seed = (unsigned)(t * 100003 + k * 7919);
    return image;
}

static gray sample_of(const struct Image* image, int r, int x) {
    return (gray)((image->seed + (unsigned)r * 104729u + (unsigned)x * 15485863u) % (image->maxval + 1));
}

/* The library writes raw images only: a plain one is written as text here,
   so that the readers meet both. */
static void write_image(FILE* out, const struct Image* image, gray* row) {
    if (image->plain) {
        fprintf(out, "P2\n%d %d\n%u\n", image->cols, image->rows, image->maxval);
        for (int r = 0; r < image->rows; ++r)
            for (int x = 0; x < image->cols; ++x)
                fprintf(out, "%u%c", sample_of(image, r, x), x + 1 == image->cols ? '\n' : ' ');
        return;
    }
    pgm_writepgminit(out, image->cols, image->rows, image->maxval, 0);
    for (int r = 0; r < image->rows; ++r) {
        for (int x = 0; x < image->cols; ++x) row[x] = sample_of(image, r, x);
        pgm_writepgmrow(out, row, image->cols, image->maxval, 0);
    }
}

/* Reads the next image and checks its header and every sample; each row
   read also goes to `again`, where that is not null. */
static void read_and_check(const struct Thread* thread, FILE* in, const struct Image* image, gray* row, FILE* again) {
    int cols, rows, format;
    gray maxval;
    pgm_readpgminit(in, &cols, &rows, &maxval, &format);
    if (cols != image->cols || rows != image->rows || maxval != image->maxval)
        stop(thread, "a header read back is wrong");
    if (again != NULL) pgm_writepgminit(again, cols, rows, maxval, 0);
    for (int r = 0; r < rows; ++r) {
        pgm_readpgmrow(in, row, cols, maxval, format);
        for (int x = 0; x < cols; ++x)
            if (row[x] != sample_of(image, r, x)) stop(thread, "a sample read back is wrong");
        if (again != NULL) pgm_writepgmrow(again, row, cols, maxval, 0);
    }
}

static void path_of(char* path, size_t size, int t, const char* what) {
    snprintf(path, size, "%s/thread%d-%s", folder, t, what);
}

/* One round's trip through one kind of stream: written, closed, read back.
   Windows' C library has no memory streams. */
enum {
    OWN_FILES,
    CALLERS_FILES,
    PIPES,
#ifndef _WIN32
    MEMORY,
#endif
    KINDS
};

static void round_trip(const struct Thread* thread, int kind, const struct Image* image, gray* row, FILE* kept) {
    char path[512];
    path_of(path, sizeof path, thread->index, "round.pgm");
    FILE* out = NULL;
    FILE* in = NULL;
    if (kind == OWN_FILES) {
        out = pm_openw(path);
    } else if (kind == CALLERS_FILES) {
        out = fopen(path, "wb");
    } else if (kind == PIPES) {
        int ends[2];
#ifdef _WIN32
        if (_pipe(ends, 65536, _O_BINARY) != 0) stop(thread, "cannot make a pipe");
        out = _fdopen(ends[1], "wb");
        in = _fdopen(ends[0], "rb");
#else
        if (pipe(ends) != 0) stop(thread, "cannot make a pipe");
        out = fdopen(ends[1], "wb");
        in = fdopen(ends[0], "rb");
#endif
    } else {
#ifndef _WIN32
        static __thread char* memory;
        static __thread size_t memory_size;
        out = open_memstream(&memory, &memory_size);
        if (out == NULL) stop(thread, "cannot open a memory stream");
        write_image(out, image, row);
        pm_close(out);
        in = fmemopen(memory, memory_size, "rb");
        if (in == NULL) stop(thread, "cannot open a memory stream to read");
        read_and_check(thread, in, image, row, kept);
        pm_close(in);
        free(memory);
        return;
#endif
    }
    if (out == NULL) stop(thread, "cannot open a stream to write");
    /* An image read from a pipe fits in it whole. */
    write_image(out, image, row);
    pm_close(out);
    if (in == NULL) in = kind == OWN_FILES ? pm_openr(path) : fopen(path, "rb");
    if (in == NULL) stop(thread, "cannot open a stream to read");
    read_and_check(thread, in, image, row, kept);
    pm_close(in);
}

/* The bad inputs: each makes one call fail, as its message, kind, errno
   and stream say. */
static __thread FILE* failing_stream;
static __thread const struct Thread* failing_thread;

static void read_cut_raster(void) {
    char path[512];
    path_of(path, sizeof path, failing_thread->index, "cut.pgm");
    FILE* f = fopen(path, "wb");
    if (f == NULL || fputs("P5\n4 2\n255\nabcde", f) < 0 || fclose(f) != 0)
        stop(failing_thread, "cannot write a bad input");
    failing_stream = pm_openr(path);
    int cols, rows, format;
    gray maxval;
    pgm_readpgminit(failing_stream, &cols, &rows, &maxval, &format);
    gray* row = (gray*)pm_allocrow(cols, sizeof(gray));
    for (int r = 0; r < rows; ++r) pgm_readpgmrow(failing_stream, row, cols, maxval, format);
}

static void open_a_missing_file(void) {
    char path[512];
    path_of(path, sizeof path, failing_thread->index, "missing.pgm");
    failing_stream = pm_openr(path);
}

static void write_into_a_folder(void) { failing_stream = pm_openw(folder); }

static void write_a_row_too_wide(void) {
    char path[512];
    path_of(path, sizeof path, failing_thread->index, "wide.pgm");
    failing_stream = fopen(path, "wb");
    if (failing_stream == NULL) stop(failing_thread, "cannot open a file to write");
    const gray row[] = {1, 2, 3};
    pgm_writepgminit(failing_stream, 2, 1, 255, 0);
    pgm_writepgmrow(failing_stream, row, 3, 255, 0);
}

struct BadInput {
    void (*call)(void);
    const char* message_ends; /* the message's last words */
    pm_failure_kind kind;
    int error;
    int stops_stream; /* whether the failure names failing_stream */
};

static const struct BadInput BAD_INPUTS[] = {
    {read_cut_raster, "cut.pgm: input ends in row 2 of 2", PM_FAILURE_INVALID, 0, 1},
    {open_a_missing_file, "missing.pgm: No such file or directory", PM_FAILURE_SYSTEM, ENOENT, 0},
    {write_into_a_folder, ": Is a directory", PM_FAILURE_SYSTEM, EISDIR, 0},
    {write_a_row_too_wide, "stream: row 1 written 3 samples wide, not the header's 2", PM_FAILURE_INVALID, 0, 1},
};
#define BAD_INPUT_COUNT (sizeof BAD_INPUTS / sizeof BAD_INPUTS[0])

static int fails(struct Thread* thread, void (*call)(void)) {
    thread->message[0] = '\0';
    thread->awaited = 1;
#ifdef __cplusplus
    try {
        call();
    } catch (const Failed&) {
        return 1;
    }
#else
    if (setjmp(thread->back) != 0) return 1;
    call();
#endif
    thread->awaited = 0;
    return 0;
}

static void fail_on(struct Thread* thread, const struct BadInput* bad) {
    failing_stream = NULL;
    failing_thread = thread;
    if (!fails(thread, bad->call)) stop(thread, "a bad input did not fail");
    const size_t length = strlen(thread->message), ends = strlen(bad->message_ends);
    if (length < ends || strcmp(thread->message + length - ends, bad->message_ends) != 0) {
        fprintf(stderr, "threaded_program: thread %d: \"%s\" does not end in \"%s\"\n", thread->index, thread->message,
                bad->message_ends);
        exit(2);
    }
    const pm_failure_report* failure = pm_last_failure();
    if (strcmp(failure->message, thread->message) != 0) stop(thread, "pm_last_failure gives another message");
    if (failure->kind != bad->kind || failure->error != bad->error) stop(thread, "a failure's kind or errno is wrong");
    if (failure->stream != (bad->stops_stream ? failing_stream : NULL)) stop(thread, "a failure names another stream");
    /* The stream that failed takes pm_close alone. */
    if (failing_stream != NULL) pm_close(failing_stream);
}

static void run_thread(struct Thread* thread) {
    const int t = thread->index;
    pm_set_failure_handler(note_and_leave, thread);
    char kept_path[512];
    path_of(kept_path, sizeof kept_path, t, "kept.pgm");
    FILE* kept = pm_openw(kept_path);
    /* Odd threads keep a row throughout, across every other thread's
       pm_freerows, and free each round's rows one at a time. */
    const int keeps_a_row = t % 2 == 1;
    gray* lasting = keeps_a_row ? (gray*)pm_allocrow(64, sizeof(gray)) : NULL;
    for (int x = 0; lasting != NULL && x < 64; ++x) lasting[x] = (gray)(t * 1000 + x);
    for (int k = 0; k < rounds; ++k) {
        const struct Image image = image_of(t, k);
        gray* row = (gray*)pm_allocrow(image.cols, sizeof(gray));
        round_trip(thread, (k + t) % KINDS, &image, row, kept);
        if ((k + t) % 3 == 0) fail_on(thread, &BAD_INPUTS[(size_t)(k / 3 + t) % BAD_INPUT_COUNT]);
        if (keeps_a_row) {
            pm_freerow(row);
        } else {
            pm_freerows();
        }
    }
    pm_close(kept);
    for (int x = 0; lasting != NULL && x < 64; ++x)
        if (lasting[x] != (gray)(t * 1000 + x)) stop(thread, "a kept row changed");
    pm_freerows();
    /* What the thread kept writing holds every image of its rounds. */
    FILE* in = pm_openr(kept_path);
    for (int k = 0; k < rounds; ++k) {
        const struct Image image = image_of(t, k);
        gray* row = (gray*)pm_allocrow(image.cols, sizeof(gray));
        read_and_check(thread, in, &image, row, NULL);
        pm_freerow(row);
    }
    if (pgm_imagefollows(in)) stop(thread, "the kept output goes on past its last image");
    pm_close(in);
    if (pm_get_failure_handler(NULL) != note_and_leave) stop(thread, "the handler read back is another");
}

static struct Thread threads[THREADS];
static int probing;

#ifdef _WIN32
static unsigned __stdcall thread_start(void* thread) {
    ((struct Thread*)thread)->id = GetCurrentThreadId();
    if (!probing) run_thread((struct Thread*)thread);
    return 0;
}
#else
static void* thread_start(void* thread) {
    ((struct Thread*)thread)->id = pthread_self();
    if (!probing) run_thread((struct Thread*)thread);
    return NULL;
}
#endif

int main(int argc, char* argv[]) {
    probing = argc == 2 && strcmp(argv[1], "--probe") == 0;
    if (argc != 3 && !probing) {
        fprintf(stderr, "usage: threaded_program FOLDER ROUNDS\n");
        return 2;
    }
    snprintf(folder, sizeof folder, "%s", argv[1]);
    rounds = probing ? 0 : atoi(argv[2]);
    /* Messages name the program so, whichever language built it. */
    char name[] = "threaded_program";
    char* init_argv[] = {name, NULL};
    int init_argc = 1;
    pgm_init(&init_argc, init_argv);
    for (int t = 0; t < THREADS; ++t) threads[t].index = t;
#ifdef _WIN32
    HANDLE handles[THREADS];
    for (int t = 0; t < THREADS; ++t) {
        handles[t] = (HANDLE)_beginthreadex(NULL, 0, thread_start, &threads[t], 0, NULL);
        if (handles[t] == 0) stop(&threads[t], "cannot start");
    }
    WaitForMultipleObjects(THREADS, handles, TRUE, INFINITE);
#else
    pthread_t started[THREADS];
    for (int t = 0; t < THREADS; ++t)
        if (pthread_create(&started[t], NULL, thread_start, &threads[t]) != 0) stop(&threads[t], "cannot start");
    for (int t = 0; t < THREADS; ++t) pthread_join(started[t], NULL);
#endif
    return 0;
}
