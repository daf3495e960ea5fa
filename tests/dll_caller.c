/* A Windows program on libedgeboost's DLL, as one built with any C
   compiler would call it: it enhances the sample from file to file, and its
   first rows in memory, and the two must agree; the version must be the
   header's.

   usage: dll_caller SAMPLE.pgm OUT.pgm */
#include <edgeboost.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char* argv[]) {
    char reason[EDGEBOOST_REASON_SIZE];
    if (argc != 3 || edgeboost_version() != EDGEBOOST_VERSION_NUMBER) return 2;
    if (edgeboost_enhance_file(argv[1], argv[2], 5, reason, sizeof reason) != EDGEBOOST_OK) {
        fprintf(stderr, "dll_caller: %s\n", reason);
        return 1;
    }
    /* The sample's first three rows, enhanced in memory: the middle row must
       be what the file holds there, as no row below it is in the file's. */
    FILE* in = fopen(argv[1], "rb");
    FILE* out = fopen(argv[2], "rb");
    int width, height, maxval, out_width, out_height, out_maxval;
    if (in == NULL || out == NULL || fscanf(in, "P5 %d %d %d", &width, &height, &maxval) != 3 || fgetc(in) == EOF ||
        fscanf(out, "P5 %d %d %d", &out_width, &out_height, &out_maxval) != 3 || fgetc(out) == EOF || maxval > 255 ||
        width > 4096 || height < 3 || out_width != width || out_height != height || out_maxval != maxval)
        return 3;
    static unsigned char rows[3][4096], enhanced[3][4096], written[3][4096];
    for (int r = 0; r < 3; ++r)
        if (fread(rows[r], 1, (size_t)width, in) != (size_t)width ||
            fread(written[r], 1, (size_t)width, out) != (size_t)width)
            return 3;
    if (edgeboost_enhance(rows, 4096, enhanced, 4096, width, 3, 1, (unsigned)maxval, 5, reason, sizeof reason) != 0) {
        fprintf(stderr, "dll_caller: %s\n", reason);
        return 1;
    }
    fclose(in);
    fclose(out);
    return memcmp(enhanced[1], written[1], (size_t)width) == 0 ? 0 : 4;
}
