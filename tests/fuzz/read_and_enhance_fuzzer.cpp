// libFuzzer target: the PGM reader and the enhancement pass over arbitrary
// bytes, at every level, once with the fastest row form this CPU runs and
// once with the plain one, from a caller's stream in memory. Every input
// must end in a complete output image or a failure of the layer (its
// handler here throws, as a program that goes on after a failure does), the
// same for both forms, with the same bytes written. The
// same bytes then take the layer's own path, as the tool reads them: a file
// and a pipe that pm_openr opens, read from the descriptor (the file ahead,
// the pipe no further than the image), with the output handed over before
// each wait; both must write what the memory stream gave. The layer's stream
// buffer is 300 bytes in this build, so that inputs cross its end at places
// they choose. A file the layer reads ahead must be set back to where a
// caller's stream, read no further than the image, is left. And every form
// of the plain reader's fast path must take the same samples from the bytes
// as text. Anything else, a difference, a sanitizer report, a crash, a leak,
// is a finding.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graymap.h"
#include "pass.h"
#include "plain_samples.h"
#include "stream.h"

using namespace edgeboost_internal;
using namespace graymap_internal;

namespace {

// Streams over memory that record whether the pass closed them, so that
// after a failure the harness closes exactly what is still open.
struct Source {
    const std::uint8_t* data;
    std::size_t size, position;
    bool closed;
};

struct Sink {
    std::string bytes;
    bool closed;
};

ssize_t read_source(void* cookie, char* buffer, std::size_t size) {
    Source* s = static_cast<Source*>(cookie);
    const std::size_t n = size < s->size - s->position ? size : s->size - s->position;
    std::memcpy(buffer, s->data + s->position, n);
    s->position += n;
    return static_cast<ssize_t>(n);
}

ssize_t write_sink(void* cookie, const char* buffer, std::size_t size) {
    static_cast<Sink*>(cookie)->bytes.append(buffer, size);
    return static_cast<ssize_t>(size);
}

int close_source(void* cookie) {
    static_cast<Source*>(cookie)->closed = true;
    return 0;
}

int close_sink(void* cookie) {
    static_cast<Sink*>(cookie)->closed = true;
    return 0;
}

// The input as a file, written anew for every input. Its name goes as soon
// as it is made, and the file is opened through /dev/fd, so that nothing is
// left behind however the run ends, a finding's abort included.
int input_descriptor = -1;

std::string input_path() { return "/dev/fd/" + std::to_string(input_descriptor); }

// A complete output is a raw PGM header and exactly its raster.
void check_complete_output(const std::string& out) {
    int cols = 0, rows = 0, digits_end = 0;
    unsigned maxval = 0;
    // A raster may begin with white space, which a "\n" in the format would skip.
    if (std::sscanf(out.c_str(), "P5\n%d %d\n%u%n", &cols, &rows, &maxval, &digits_end) != 3) std::abort();
    if (out[digits_end] != '\n') std::abort();
    const std::uint64_t raster = static_cast<std::uint64_t>(cols) * rows * (maxval < 256 ? 1 : 2);
    if (out.size() != digits_end + 1 + raster) std::abort();
}

}  // namespace

// Rows of the width a header declares are allocated before the raster is
// read; AddressSanitizer's bookkeeping touches memory in proportion to their
// size, so above 64 MB an allocation fails instead and the input takes the
// layer's out-of-memory path.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=64"; }

namespace {

// A failure of the layer, thrown by its handler through the layer's frames.
struct Failed {};

void throw_failure(const char*, void*) { throw Failed{}; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pm_set_failure_handler(throw_failure, nullptr);
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder != nullptr ? folder : "/tmp") + "/read_and_enhance_fuzzer-XXXXXX";
    input_descriptor = mkstemp(&name[0]);
    if (input_descriptor < 0 || unlink(name.c_str()) != 0) std::abort();
    return 0;
}

namespace {

// The bytes one pass writes, and whether it ended in the layer's failure.
struct Run {
    std::string out;
    bool failed;
};

// Where a pass reads its input: a caller's stream over memory, or one of
// the layer's own streams.
enum class Input { MEMORY, OWN_FILE, OWN_PIPE };

void write_input_file(const std::uint8_t* data, std::size_t size) {
    if (ftruncate(input_descriptor, 0) != 0 || pwrite(input_descriptor, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
}

// A pipe holding the whole input, its writing end closed, opened by name
// through the layer; null where the pipe cannot hold it.
FILE* open_pipe_holding(const std::uint8_t* data, std::size_t size) {
    int ends[2];
    if (pipe(ends) != 0) std::abort();
    FILE* in = nullptr;
    if (fcntl(ends[1], F_SETPIPE_SZ, 1 << 20) >= static_cast<int>(size) &&
        write(ends[1], data, size) == static_cast<ssize_t>(size)) {
        close(ends[1]);
        in = pm_openr(("/dev/fd/" + std::to_string(ends[0])).c_str());
    } else {
        close(ends[1]);
    }
    close(ends[0]);
    return in;
}

// Closes what a failed pass left open; a close failing here is a finding.
void close_after_failure(FILE* stream) {
    try {
        pm_close(stream);
    } catch (const Failed&) {
        std::abort();
    }
}

Run run_pass(Input input, const std::uint8_t* data, std::size_t size, int level, const RowForm& form) {
    Source source{data, size, 0, false};
    Sink sink{std::string(), false};
    FILE* in = input == Input::MEMORY     ? fopencookie(&source, "rb", {read_source, nullptr, nullptr, close_source})
               : input == Input::OWN_FILE ? pm_openr(input_path().c_str())
                                          : open_pipe_holding(data, size);
    if (in == nullptr) return {"", true};
    FILE* out = fopencookie(&sink, "wb", {nullptr, write_sink, nullptr, close_sink});
    bool failed = false;
    try {
        enhance_stream(in, out, level, form);
        check_complete_output(sink.bytes);
    } catch (const Failed&) {
        failed = true;
        // The layer forgets a stream only at pm_close, which closes it.
        if (input == Input::MEMORY ? !source.closed : find_record(in) != nullptr) close_after_failure(in);
        if (!sink.closed) close_after_failure(out);
    }
    pm_freerows();
    return {sink.bytes, failed};
}

// Reads the whole image, and returns where the stream is left: the
// descriptor's offset for the layer's own file, ftell for a caller's; -1
// after a failure.
long read_image_and_tell(FILE* in, bool own) {
    long at = -1;
    try {
        int cols, rows, format;
        gray maxval;
        pgm_readpgminit(in, &cols, &rows, &maxval, &format);
        gray* row = static_cast<gray*>(pm_allocrow(cols, 4));
        for (int r = 0; r < rows; ++r) pgm_readpgmrow(in, row, cols, maxval, format);
        at = own ? static_cast<long>(lseek(fileno(in), 0, SEEK_CUR)) : std::ftell(in);
    } catch (const Failed&) {
    }
    close_after_failure(in);
    pm_freerows();
    return at;
}

void compare_positions() {
    const long own = read_image_and_tell(pm_openr(input_path().c_str()), true);
    const long caller = read_image_and_tell(std::fopen(input_path().c_str(), "rb"), false);
    if (own != caller) std::abort();
}

// The bytes as plain text after white space, copied to exactly their size
// so that a form reading past them is reported, at a maxval and a count of
// samples wanted that the first bytes choose.
void compare_plain_forms(const std::uint8_t* data, std::size_t size) {
    std::vector<TextToSamples> forms;
    // The baseline takes nothing; every other form takes what the loop would.
    for (int i = 1; i < PLAIN_TEXT_FORM_COUNT; ++i)
        if (form_runs(PLAIN_TEXT_FORMS[i])) forms.push_back(PLAIN_TEXT_FORMS[i].functions->samples_from_text);
    if (forms.size() < 2) return;
    std::unique_ptr<char[]> text(new char[size + 1]);
    text[0] = ' ';
    std::memcpy(text.get() + 1, data, size);
    const gray maxval = size > 0 ? 1 + data[0] * 257u % 65535u : 65535;
    const std::size_t wanted = size > 1 ? 1 + data[1] : 1000;
    std::vector<gray> expected(wanted), row(wanted);
    std::size_t expected_consumed, consumed;
    const std::size_t n = forms[0](text.get() + 1, size, expected.data(), wanted, maxval, &expected_consumed);
    for (std::size_t i = 1; i < forms.size(); ++i) {
        if (forms[i](text.get() + 1, size, row.data(), wanted, maxval, &consumed) != n || consumed != expected_consumed)
            std::abort();
        if (!std::equal(row.begin(), row.begin() + n, expected.begin())) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const RowForm &fastest = fastest_row_form(), &plain = baseline_row_form();
    Run at_level_9;
    for (int level = 1; level <= 9; ++level) {
        const Run fast = run_pass(Input::MEMORY, data, size, level, fastest);
        at_level_9 = fast;
        if (&fastest == &plain) continue;
        const Run reference = run_pass(Input::MEMORY, data, size, level, plain);
        if (fast.failed != reference.failed || fast.out != reference.out) std::abort();
    }
    write_input_file(data, size);
    for (Input own : {Input::OWN_FILE, Input::OWN_PIPE}) {
        const Run run = run_pass(own, data, size, 9, fastest);
        if (run.failed != at_level_9.failed || run.out != at_level_9.out) std::abort();
    }
    compare_positions();
    compare_plain_forms(data, size);
    return 0;
}
