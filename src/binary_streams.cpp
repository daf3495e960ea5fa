// Image bytes must pass through the standard streams and every opened file
// without newline or end-of-file translation. On Windows the C runtime
// opens streams in text mode, so before main runs the three standard
// streams are switched to binary and binary becomes the default mode of
// every later fopen. Elsewhere there is no text mode and nothing to do.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool use_binary_streams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _fmode = _O_BINARY;
    return true;
}

// Initialised, and so run, before main.
const bool streams_are_binary = use_binary_streams();

}  // namespace
#endif
