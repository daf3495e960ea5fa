// What the layer's tests share: images and their encodings, a reader of
// whole images, the kinds of stream a caller may hand the layer and a
// source of each, and small helpers for descriptors.
#ifndef EDGEBOOST_TEST_GRAYMAP_SUPPORT_H
#define EDGEBOOST_TEST_GRAYMAP_SUPPORT_H

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "graymap.h"
#include "temp_folder.h"

struct Image {
    int cols = 0, rows = 0;
    gray maxval = 0;
    std::vector<gray> samples;
};

inline Image image(int cols, int rows, gray maxval, unsigned seed) {
    Image im{cols, rows, maxval, {}};
    for (int i = 0; i < cols * rows; ++i) im.samples.push_back(static_cast<gray>((i * 40503u + seed) % (maxval + 1)));
    return im;
}

inline std::string raw(const Image& im) {
    std::string s =
        "P5\n" + std::to_string(im.cols) + " " + std::to_string(im.rows) + "\n" + std::to_string(im.maxval) + "\n";
    for (gray v : im.samples) {
        if (im.maxval > 255) s += static_cast<char>(v >> 8);
        s += static_cast<char>(v & 255);
    }
    return s;
}

inline std::string plain(const Image& im) {
    std::string s = "P2\n# plain\n" + std::to_string(im.cols) + " " + std::to_string(im.rows) + "\n" +
                    std::to_string(im.maxval) + "\n";
    for (std::size_t i = 0; i < im.samples.size(); ++i)
        s += std::to_string(im.samples[i]) + ((i + 1) % im.cols == 0 ? "\n" : " ");
    return s;
}

// Reads one image's header, then its rows.
struct Reader {
    explicit Reader(FILE* f) : stream(f) {}
    FILE* stream;
    Image im;
    int format = 0, next_row = 0;

    void header() {
        pgm_readpgminit(stream, &im.cols, &im.rows, &im.maxval, &format);
        im.samples.assign(static_cast<std::size_t>(im.cols) * im.rows, 0);
        next_row = 0;
    }
    void row() {
        pgm_readpgmrow(stream, &im.samples[static_cast<std::size_t>(next_row) * im.cols], im.cols, im.maxval, format);
        ++next_row;
    }
    Image all() {
        header();
        while (next_row < im.rows) row();
        return im;
    }
};

inline void expect_same(const Image& got, const Image& expected) {
    EXPECT_EQ(got.cols, expected.cols);
    EXPECT_EQ(got.rows, expected.rows);
    EXPECT_EQ(got.maxval, expected.maxval);
    EXPECT_TRUE(got.samples == expected.samples) << "the samples differ";
}

inline void write_file(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

enum class Kind { OwnFile, OwnPipe, CallerFile, CallerMemory, CallerCookie, CallerPipe, CallerSocket };

inline const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::OwnFile: return "OwnFile";
        case Kind::OwnPipe: return "OwnPipe";
        case Kind::CallerFile: return "CallerFile";
        case Kind::CallerMemory: return "CallerMemory";
        case Kind::CallerCookie: return "CallerCookie";
        case Kind::CallerPipe: return "CallerPipe";
        case Kind::CallerSocket: return "CallerSocket";
    }
    return "";
}

inline bool may_wait(Kind kind) {
    return kind == Kind::OwnPipe || kind == Kind::CallerPipe || kind == Kind::CallerSocket;
}

// A stream of the caller's own making that cannot be set back and has no
// descriptor: it reads from memory, 3 bytes a read, and has no seek.
struct Cookie {
    std::string bytes;
    std::size_t at;
};

inline ssize_t read_cookie(void* cookie, char* into, std::size_t room) {
    auto* c = static_cast<Cookie*>(cookie);
    const std::size_t n = std::min({room, std::size_t{3}, c->bytes.size() - c->at});
    std::memcpy(into, c->bytes.data() + c->at, n);
    c->at += n;
    return static_cast<ssize_t>(n);
}

inline void write_all(int fd, const std::string& bytes) {
    for (std::size_t from = 0; from < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + from, bytes.size() - from);
        if (n <= 0) break;
        from += static_cast<std::size_t>(n);
    }
}

// The two ends of a connection that may wait: a socket pair, or a pipe
// (reading end first). False when the system cannot make one.
inline bool connected_ends(bool socket, int ends[2]) {
    return (socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, ends) : pipe(ends)) == 0;
}

inline std::string read_all(int fd) {
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    return bytes;
}

// Streams of a kind that read back the given bytes, their files in a folder
// of the test's own, which goes with the test (a test's child may leave
// files there that the parent then removes). A pipe's or socket's writer
// runs on a thread of its own, so that bytes larger than the pipe flow too;
// the layer opens its own pipe by the name of a descriptor the test keeps,
// through which the next reader reads what the layer left.
class Sources {
  public:
    explicit Sources(Kind kind) : kind_(kind) {}
    ~Sources() {
        for (std::thread& t : writers_) t.join();
        for (const Opened& opened : opened_)
            if (opened.kept >= 0) ::close(opened.kept);
    }

    FILE* open(const std::string& bytes) {
        Opened opened;
        switch (kind_) {
            case Kind::OwnFile:
                opened.path = folder_.path() + "/" + std::to_string(opened_.size()) + ".pgm";
                write_file(opened.path, bytes);
                opened.stream = pm_openr(opened.path.c_str());
                break;
            case Kind::OwnPipe: {
                int ends[2];
                if (pipe(ends) != 0) return nullptr;
                writers_.emplace_back([fd = ends[1], bytes] {
                    write_all(fd, bytes);
                    ::close(fd);
                });
                opened.kept = ends[0];
                opened.stream = pm_openr(("/dev/fd/" + std::to_string(ends[0])).c_str());
                break;
            }
            case Kind::CallerFile:
                opened.stream = std::tmpfile();
                std::fwrite(bytes.data(), 1, bytes.size(), opened.stream);
                std::rewind(opened.stream);
                break;
            case Kind::CallerMemory:
                memory_.push_back(std::make_unique<std::string>(bytes));
                opened.stream = fmemopen(&(*memory_.back())[0], bytes.size(), "rb");
                break;
            case Kind::CallerCookie:
                cookies_.push_back(std::make_unique<Cookie>(Cookie{bytes, 0}));
                opened.stream = fopencookie(cookies_.back().get(), "rb", {read_cookie, nullptr, nullptr, nullptr});
                break;
            case Kind::CallerPipe:
            case Kind::CallerSocket: {
                int ends[2];
                if (!connected_ends(kind_ == Kind::CallerSocket, ends)) return nullptr;
                writers_.emplace_back([fd = ends[1], bytes] {
                    write_all(fd, bytes);
                    ::close(fd);
                });
                opened.stream = fdopen(ends[0], "rb");
                break;
            }
        }
        opened_.push_back(opened);
        return opened.stream;
    }

    // What the next reader of the stream gets, once the layer is done with
    // it: a caller reading on, or another reader of the file or the pipe.
    std::string rest(FILE* stream) {
        for (const Opened& opened : opened_) {
            if (opened.stream != stream) continue;
            if (opened.kept >= 0) return read_all(opened.kept);
            if (!opened.path.empty()) {
                const int fd = ::open(opened.path.c_str(), O_RDONLY);
                lseek(fd, lseek(fileno(stream), 0, SEEK_CUR), SEEK_SET);
                std::string bytes = read_all(fd);
                ::close(fd);
                return bytes;
            }
            std::string bytes;
            for (int c; (c = std::getc(stream)) != EOF;) bytes += static_cast<char>(c);
            return bytes;
        }
        return "";
    }

    const std::string& folder() const { return folder_.path(); }

  private:
    struct Opened {
        FILE* stream = nullptr;
        std::string path;
        int kept = -1;
    };
    Kind kind_;
    TempFolder folder_;
    std::vector<std::thread> writers_;
    std::vector<Opened> opened_;
    std::vector<std::unique_ptr<std::string>> memory_;
    std::vector<std::unique_ptr<Cookie>> cookies_;
};

inline void write_image(FILE* out, const Image& im) {
    pgm_writepgminit(out, im.cols, im.rows, im.maxval, 0);
    for (int r = 0; r < im.rows; ++r)
        pgm_writepgmrow(out, &im.samples[static_cast<std::size_t>(r) * im.cols], im.cols, im.maxval, 0);
}

// A stream that reads back the given bytes.
inline FILE* stream_of(const std::string& bytes) {
    FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

// What is left of a stream, read by the caller.
inline std::string rest_of(FILE* f) {
    std::string s;
    for (int c; (c = getc(f)) != EOF;) s += static_cast<char>(c);
    return s;
}

inline Image read_image(FILE* f) { return Reader(f).all(); }

// For its scope, a timer whose signal interrupts whatever call is waiting:
// SIGALRM, with a handler that does nothing, installed without SA_RESTART,
// first after `first` microseconds, then every `every` (0: once).
class InterruptingTimer {
  public:
    InterruptingTimer(long first, long every) {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigaction(SIGALRM, &action, &was_);
        const itimerval timer{{every / 1000000, every % 1000000}, {first / 1000000, first % 1000000}};
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
    ~InterruptingTimer() {
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &was_, nullptr);
    }
    InterruptingTimer(const InterruptingTimer&) = delete;
    InterruptingTimer& operator=(const InterruptingTimer&) = delete;

  private:
    struct sigaction was_;
};

// Starts a run as a program does, in a test's child: standard input and
// output move to the descriptors given (where not -1), then pgm_init runs
// with the program's name.
inline void start_run(const char* name, int input = -1, int output = -1) {
    const int moved[][2] = {{input, 0}, {output, 1}};
    for (const auto& [from, to] : moved)
        if (from >= 0 && from != to) {
            dup2(from, to);
            ::close(from);
        }
    std::string copy = name;
    int argc = 1;
    char* argv[] = {&copy[0], nullptr};
    pgm_init(&argc, argv);
}

// A failure of the library, thrown by the handler of FailuresThrow through
// the library's frames, with the message it was handed.
struct LibraryFailure {
    std::string message;
};

inline void throw_library_failure(const char* message, void*) { throw LibraryFailure{message}; }

// For its scope, every failure of the library throws LibraryFailure; the
// handler before it is put back at its end.
class FailuresThrow {
  public:
    FailuresThrow() : before_(pm_get_failure_handler(&before_context_)) {
        pm_set_failure_handler(throw_library_failure, nullptr);
    }
    ~FailuresThrow() { pm_set_failure_handler(before_, before_context_); }
    FailuresThrow(const FailuresThrow&) = delete;
    FailuresThrow& operator=(const FailuresThrow&) = delete;

  private:
    void* before_context_ = nullptr;
    pm_failure_handler* before_;
};

// The message of the failure that call ends in, or "" if it ends without
// one.
template <class Call>
std::string failure_of(Call call) {
    FailuresThrow scope;
    try {
        call();
    } catch (const LibraryFailure& failure) {
        return failure.message;
    }
    return "";
}

#endif
