// Inside the layer, names and messages are UTF-8 strings. This is where
// they meet the system: on Windows its C runtime hands main the arguments
// in the ANSI code page and fopen takes names in it, so any character
// beyond that page would be lost; there the layer takes the arguments as
// UTF-16 and converts at each call. Elsewhere the bytes pass as they are.
#ifndef GRAYMAP_SYSTEM_TEXT_H
#define GRAYMAP_SYSTEM_TEXT_H

#include <cstdarg>
#include <cstdio>

namespace graymap_internal {

// On Windows, replaces every entry of argv with its UTF-8 form, taken from
// the command line as UTF-16; the new strings last until the process ends.
// Elsewhere does nothing.
void use_utf8_arguments(int argc, char* argv[]);

// fopen(name, "rb"), with name in UTF-8 on every system. Returns null and
// sets errno as fopen does, but for a directory, which fails with EISDIR on
// every system: Linux opens one for reading, and Windows refuses it with
// EACCES, as it would a file it may not read.
FILE* open_for_reading(const char* name);

// fopen(name, "wb"), with name in UTF-8 on every system, and a directory
// failing with EISDIR on every system, as Linux's fopen does.
FILE* open_for_writing(const char* name);

// vfprintf on standard error. On a Windows console the text, UTF-8, is
// written as UTF-16, so that every name shows as it is; redirected, it
// stays UTF-8.
void write_error_text(const char* format, va_list args);

}  // namespace graymap_internal

#endif
