// How a call of the library hands back a failure: its status, and its
// reason written into the caller's room for it, if any.
#ifndef EDGEBOOST_REASON_H
#define EDGEBOOST_REASON_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "edgeboost.h"

namespace edgeboost_internal {

struct Reason {
    char* room;
    std::size_t size;

    // Writes the printf-style reason, or the text, cut to the room, and
    // returns status.
    int set(int status, const char* format, va_list args) {
        if (room != nullptr && size != 0) std::vsnprintf(room, size, format, args);
        return status;
    }
    int set_text(int status, const char* text) {
        if (room != nullptr && size != 0) std::snprintf(room, size, "%s", text);
        return status;
    }
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    int
    invalid(const char* format, ...) {
        va_list args;
        va_start(args, format);
        const int status = set(EDGEBOOST_INVALID, format, args);
        va_end(args);
        return status;
    }
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    int
    system(const char* format, ...) {
        va_list args;
        va_start(args, format);
        const int status = set(EDGEBOOST_SYSTEM, format, args);
        va_end(args);
        return status;
    }
};

}  // namespace edgeboost_internal

#endif
