// Names and messages between the layer's UTF-8 and the system's own text:
// UTF-16 on Windows, the bytes as they are elsewhere.
#include "system_text.h"

#include <sys/stat.h>

#include <cerrno>

#ifdef _WIN32

#include <windows.h>

#include <cstdlib>

namespace graymap_internal {
namespace {

// The C runtime's parser of the command line, as main's arguments came from
// it, in its UTF-16 form.
struct startup_info {
    int new_mode;
};
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                                      startup_info* info);

// A UTF-8 copy of a UTF-16 string, or null when memory runs out.
char* utf8_copy(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    char* copy = size > 0 ? static_cast<char*>(std::malloc(size)) : nullptr;
    if (copy != nullptr) WideCharToMultiByte(CP_UTF8, 0, text, -1, copy, size, nullptr, nullptr);
    return copy;
}

// A UTF-16 copy of a UTF-8 string, to be freed, or null when memory runs out.
wchar_t* utf16_copy(const char* text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    wchar_t* copy = length > 0 ? static_cast<wchar_t*>(std::malloc(length * sizeof(wchar_t))) : nullptr;
    if (copy != nullptr) MultiByteToWideChar(CP_UTF8, 0, text, -1, copy, length);
    return copy;
}

}  // namespace

void use_utf8_arguments(int argc, char* argv[]) {
    int wide_count;
    wchar_t** wide;
    wchar_t** environment;
    startup_info info = {0};
    // Both forms come from one parse of one command line. Should they ever
    // differ in number, or memory run out, the ANSI form stays whole rather
    // than a mixture of the two.
    if (__wgetmainargs(&wide_count, &wide, &environment, 0, &info) != 0 || wide_count != argc) return;
    char** copies = static_cast<char**>(std::malloc(argc * sizeof *copies));
    if (copies == nullptr) return;
    int converted = 0;
    while (converted < argc && (copies[converted] = utf8_copy(wide[converted])) != nullptr) ++converted;
    if (converted == argc)
        for (int i = 0; i < argc; ++i) argv[i] = copies[i];
    else
        while (converted > 0) std::free(copies[--converted]);
    std::free(copies);
}

namespace {

// _wfopen, with a directory refused as EISDIR.
FILE* open_named(const char* name, const wchar_t* mode) {
    wchar_t* wide_name = utf16_copy(name);
    if (wide_name == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    FILE* stream = _wfopen(wide_name, mode);
    int reason = errno;
    struct _stat64 info;
    if (stream == nullptr && _wstat64(wide_name, &info) == 0 && (info.st_mode & _S_IFDIR) != 0) reason = EISDIR;
    std::free(wide_name);
    errno = reason;
    return stream;
}

}  // namespace

FILE* open_for_reading(const char* name) { return open_named(name, L"rb"); }

FILE* open_for_writing(const char* name) { return open_named(name, L"wb"); }

void write_error_text(const char* format, va_list args) {
    HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    if (GetConsoleMode(console, &mode)) {
        va_list measure;
        va_copy(measure, args);
        const int length = std::vsnprintf(nullptr, 0, format, measure);
        va_end(measure);
        char* text = length >= 0 ? static_cast<char*>(std::malloc(length + 1)) : nullptr;
        if (text != nullptr) {
            std::vsnprintf(text, length + 1, format, args);
            if (wchar_t* wide_text = utf16_copy(text)) {
                DWORD written;
                WriteConsoleW(console, wide_text, static_cast<DWORD>(wcslen(wide_text)), &written, nullptr);
                std::free(wide_text);
            } else {
                std::fputs(text, stderr);
            }
            std::free(text);
            return;
        }
    }
    std::vfprintf(stderr, format, args);
}

}  // namespace graymap_internal

#else

namespace graymap_internal {

void use_utf8_arguments(int, char*[]) {}

FILE* open_for_reading(const char* name) {
    FILE* stream = std::fopen(name, "rb");
    struct stat info;
    if (stream != nullptr && fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(stream);
        errno = EISDIR;
        return nullptr;
    }
    return stream;
}

FILE* open_for_writing(const char* name) { return std::fopen(name, "wb"); }

void write_error_text(const char* format, va_list args) { std::vfprintf(stderr, format, args); }

}  // namespace graymap_internal

#endif
