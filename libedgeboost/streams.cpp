// The library's calls on streams and files: every image of a stream
// through the pass, with the calling thread's graymap failure handler set
// for the call so that a failure comes back as a status and a reason,
// never ends the process; and the library's version.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "edgeboost.h"
#include "graymap.h"
#include "pass.h"
#include "reason.h"

namespace edgeboost_internal {
namespace {

// Where a failure inside one step goes back to.
struct Step {
    std::jmp_buf failed;
};

void leave_step(const char*, void* context) { std::longjmp(static_cast<Step*>(context)->failed, 1); }

// Runs work(data) with the calling thread's handler set to come back here,
// and the one before put back after it. A failure gives its status, and
// its reason where the call has none yet; else the status is unchanged.
int run_step(void (*work)(void*), void* data, int status_before, Reason& why) {
    void* context_before;
    pm_failure_handler* const before = pm_get_failure_handler(&context_before);
    // Kept in memory across the longjmp.
    volatile int status = status_before;
    Step step;
    pm_set_failure_handler(leave_step, &step);
    if (setjmp(step.failed) == 0) {
        work(data);
    } else if (status == EDGEBOOST_OK) {
        const pm_failure_report* failure = pm_last_failure();
        status =
            why.set_text(failure->kind == PM_FAILURE_SYSTEM ? EDGEBOOST_SYSTEM : EDGEBOOST_INVALID, failure->message);
    }
    pm_set_failure_handler(before, context_before);
    return status;
}

// A call's streams, and the rows of the image being enhanced, released
// whether it ends or fails.
struct StreamsCall {
    const char* source_name;
    const char* destination_name;
    FILE* in;
    FILE* out;
    int level;
    ImagePass pass;
};

void release_rows(ImagePass& pass) {
    for (gray*& row : pass.window) {
        pm_freerow(row);
        row = nullptr;
    }
    pm_freerow(pass.out);
    pass.out = nullptr;
}

// Every image of the stream, the first whatever follows: an input with no
// image fails as the tool's does.
void enhance_every_image(void* data) {
    StreamsCall& call = *static_cast<StreamsCall*>(data);
    const RowForm& form = fastest_row_form();
    do {
        const gray* last = enhance_all_but_last_row(call.in, call.out, call.level, form, call.pass);
        if (last != nullptr) pgm_writepgmrow(call.out, last, call.pass.width, call.pass.maxval, 0);
        release_rows(call.pass);
    } while (pgm_imagefollows(call.in));
}

void open_source(void* data) {
    StreamsCall& call = *static_cast<StreamsCall*>(data);
    call.in = pm_openr(call.source_name);
}

void open_destination(void* data) {
    StreamsCall& call = *static_cast<StreamsCall*>(data);
    call.out = pm_openw(call.destination_name);
}

void close_input(void* data) { pm_close(static_cast<StreamsCall*>(data)->in); }
void close_output(void* data) { pm_close(static_cast<StreamsCall*>(data)->out); }

// The pass over the call's open streams, then both closed, each close run
// whatever failed before it; the first failure is the call's.
int enhance_and_close(StreamsCall& call, Reason& why) {
    int status = EDGEBOOST_OK;
    if (static_cast<unsigned>(call.level) - 1u > 8u)
        status = why.invalid("level %d is not 1 to 9", call.level);
    else
        status = run_step(enhance_every_image, &call, status, why);
    release_rows(call.pass);
    if (call.in != nullptr) status = run_step(close_input, &call, status, why);
    if (call.out != nullptr) status = run_step(close_output, &call, status, why);
    return status;
}

}  // namespace
}  // namespace edgeboost_internal

using namespace edgeboost_internal;

int edgeboost_version(void) { return EDGEBOOST_VERSION_NUMBER; }

int edgeboost_enhance_stream(FILE* in, FILE* out, int level, char* reason, size_t reason_size) {
    Reason why{reason, reason_size};
    StreamsCall call{nullptr, nullptr, in, out, level, ImagePass{}};
    return enhance_and_close(call, why);
}

int edgeboost_enhance_file(const char* source, const char* destination, int level, char* reason, size_t reason_size) {
    Reason why{reason, reason_size};
    // A bad level makes no file.
    if (static_cast<unsigned>(level) - 1u > 8u) return why.invalid("level %d is not 1 to 9", level);
    StreamsCall call{source, destination, nullptr, nullptr, level, ImagePass{}};
    int status = run_step(open_source, &call, EDGEBOOST_OK, why);
    if (status == EDGEBOOST_OK) status = run_step(open_destination, &call, status, why);
    if (status == EDGEBOOST_OK) return enhance_and_close(call, why);
    if (call.in != nullptr) run_step(close_input, &call, status, why);
    return status;
}
