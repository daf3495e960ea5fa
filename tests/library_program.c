/* A caller of libedgeboost alone, as C, and built as C++: it makes an 8-bit
   and a 16-bit image, enhances each in memory at every level, and writes
   what it got as PGM files, FOLDER/memory-BITS-LEVEL.pgm, which
   library_test.py holds to the tool's output; then eight threads at once
   enhance the same images in memory and from file to file, each on its own
   memory and files, and must get the same bytes. A failure the library
   hands back is checked too: a missing file, a bad level. Any fault ends
   it with status 2 and a line saying which.

   usage: library_program FOLDER ROUNDS */
#include <edgeboost.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define THREADS 8
#define WIDTH 301
#define HEIGHT 97

static char folder[400];
static int rounds;
static unsigned char eight[HEIGHT][WIDTH];
static uint16_t sixteen[HEIGHT][WIDTH];
/* What one thread got at each level, each image, for the others to equal. */
static unsigned char eight_out[9][HEIGHT][WIDTH];
static uint16_t sixteen_out[9][HEIGHT][WIDTH];

static void stop(const char* what, const char* reason) {
    fprintf(stderr, "library_program: %s%s%s\n", what, reason != NULL ? ": " : "", reason != NULL ? reason : "");
    exit(2);
}

/* Writes the samples as raw PGM. */
static void write_pgm(const char* path, const void* samples, int sample_size) {
    FILE* f = fopen(path, "wb");
    if (f == NULL) stop("cannot write", path);
    fprintf(f, "P5\n%d %d\n%u\n", WIDTH, HEIGHT, sample_size == 1 ? 255u : 65535u);
    for (int i = 0; i < WIDTH * HEIGHT; ++i) {
        if (sample_size == 1) {
            fputc(((const unsigned char*)samples)[i], f);
        } else {
            const unsigned v = ((const uint16_t*)samples)[i];
            fputc((int)(v >> 8), f);
            fputc((int)(v & 255), f);
        }
    }
    if (fclose(f) != 0) stop("cannot write", path);
}

static long file_size(const char* path, unsigned char** bytes) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) stop("cannot read", path);
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    rewind(f);
    *bytes = (unsigned char*)malloc((size_t)size);
    if (*bytes == NULL || fread(*bytes, 1, (size_t)size, f) != (size_t)size) stop("cannot read", path);
    fclose(f);
    return size;
}

/* Whether two files hold the same bytes. */
static int same_files(const char* a, const char* b) {
    unsigned char *x, *y;
    const long n = file_size(a, &x), m = file_size(b, &y);
    const int same = n == m && memcmp(x, y, (size_t)n) == 0;
    free(x);
    free(y);
    return same;
}

static void* run_thread(void* index) {
    const int t = (int)(intptr_t)index;
    unsigned char* out8 = (unsigned char*)malloc(sizeof eight);
    uint16_t* out16 = (uint16_t*)malloc(sizeof sixteen);
    char reason[EDGEBOOST_REASON_SIZE];
    char source[512], destination[512], expected[512];
    if (out8 == NULL || out16 == NULL) stop("out of memory", NULL);
    for (int k = 0; k < rounds; ++k) {
        const int level = 1 + (t + k) % 9;
        if (edgeboost_enhance(eight, WIDTH, out8, WIDTH, WIDTH, HEIGHT, 1, 255, level, reason, sizeof reason) != 0)
            stop("an 8-bit image failed", reason);
        if (memcmp(out8, eight_out[level - 1], sizeof eight) != 0) stop("a thread's 8-bit image differs", NULL);
        if (edgeboost_enhance(sixteen, 2 * WIDTH, out16, 2 * WIDTH, WIDTH, HEIGHT, 2, 65535, level, reason,
                              sizeof reason) != 0)
            stop("a 16-bit image failed", reason);
        if (memcmp(out16, sixteen_out[level - 1], sizeof sixteen) != 0) stop("a thread's 16-bit image differs", NULL);
        /* From file to file, each thread its own output. */
        const int bits = k % 2 ? 16 : 8;
        snprintf(source, sizeof source, "%s/in-%d.pgm", folder, bits);
        snprintf(destination, sizeof destination, "%s/thread%d.pgm", folder, t);
        snprintf(expected, sizeof expected, "%s/memory-%d-%d.pgm", folder, bits, level);
        if (edgeboost_enhance_file(source, destination, level, reason, sizeof reason) != EDGEBOOST_OK)
            stop("a file failed", reason);
        if (!same_files(destination, expected)) stop("a file's output differs from the image's in memory", expected);
    }
    free(out8);
    free(out16);
    return NULL;
}

int main(int argc, char* argv[]) {
    if (argc != 3) stop("usage: library_program FOLDER ROUNDS", NULL);
    snprintf(folder, sizeof folder, "%s", argv[1]);
    rounds = atoi(argv[2]);
    if (edgeboost_version() != EDGEBOOST_VERSION_NUMBER) stop("the library is another version", NULL);
    /* A field of steps and noise, so that every level moves samples. */
    unsigned seed = 12345;
    for (int r = 0; r < HEIGHT; ++r)
        for (int x = 0; x < WIDTH; ++x) {
            seed = seed * 1103515245u + 12345u;
            const unsigned noise = (seed >> 16) % 64;
            eight[r][x] = (unsigned char)(((x / 20 + r / 15) % 2 ? 160 : 40) + noise);
            sixteen[r][x] = (uint16_t)(((x / 20 + r / 15) % 2 ? 50000 : 9000) + noise * 200);
        }
    char path[512];
    snprintf(path, sizeof path, "%s/in-8.pgm", folder);
    write_pgm(path, eight, 1);
    snprintf(path, sizeof path, "%s/in-16.pgm", folder);
    write_pgm(path, sixteen, 2);
    char reason[EDGEBOOST_REASON_SIZE];
    for (int level = 1; level <= 9; ++level) {
        if (edgeboost_enhance(eight, WIDTH, eight_out[level - 1], WIDTH, WIDTH, HEIGHT, 1, 255, level, reason,
                              sizeof reason) != EDGEBOOST_OK ||
            edgeboost_enhance(sixteen, 2 * WIDTH, sixteen_out[level - 1], 2 * WIDTH, WIDTH, HEIGHT, 2, 65535, level,
                              reason, sizeof reason) != EDGEBOOST_OK)
            stop("an image failed", reason);
        snprintf(path, sizeof path, "%s/memory-8-%d.pgm", folder, level);
        write_pgm(path, eight_out[level - 1], 1);
        snprintf(path, sizeof path, "%s/memory-16-%d.pgm", folder, level);
        write_pgm(path, sixteen_out[level - 1], 2);
    }
    /* Failures come back; the process goes on. */
    snprintf(path, sizeof path, "%s/missing.pgm", folder);
    if (edgeboost_enhance_file(path, "-", 5, reason, sizeof reason) != EDGEBOOST_SYSTEM ||
        strstr(reason, "missing.pgm: No such file or directory") == NULL)
        stop("a missing file did not fail as it should", reason);
    if (edgeboost_enhance(eight, WIDTH, eight_out[0], WIDTH, WIDTH, HEIGHT, 1, 255, 0, reason, sizeof reason) !=
            EDGEBOOST_INVALID ||
        strcmp(reason, "level 0 is not 1 to 9") != 0)
        stop("a bad level did not fail as it should", reason);
    pthread_t threads[THREADS];
    for (int t = 0; t < THREADS; ++t)
        if (pthread_create(&threads[t], NULL, run_thread, (void*)(intptr_t)t) != 0) stop("cannot start a thread", NULL);
    for (int t = 0; t < THREADS; ++t) pthread_join(threads[t], NULL);
    return 0;
}
