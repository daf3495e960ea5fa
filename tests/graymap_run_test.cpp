// The start and end of a run: pgm_init, what a program says of itself and
// the name messages give it, the usage report, opening files, and rows.
#include <sys/stat.h>
#include <sys/wait.h>

#include <climits>
#include <cstdlib>

#include "graymap_support.h"

namespace {

// A program that says nothing of itself gets no --version or --help of
// edgeboost's: both stay its arguments, and nothing is printed.
void init_other_program_with(const char* request) {
    int argc = 2;
    char name[] = "/usr/bin/other", *argv[] = {name, const_cast<char*>(request), nullptr};
    pgm_init(&argc, argv);
    if (argc != 2 || std::strcmp(argv[1], request) != 0) std::exit(3);
    pm_usage("[file]");
}

TEST(Init, AnotherProgramKeepsVersionAndHelpAsArguments) {
    for (const char* request : {"--version", "--help"})
        EXPECT_EXIT(init_other_program_with(request), testing::ExitedWithCode(1), "^usage: other \\[file\\]\n$");
}

// A program that says what it is, handed to the library before pgm_init,
// as a shared library can take it, gets both answered, on standard output
// with status 0; before pgm_init, messages name it by its own name.
const pm_about OTHER_ABOUT = {"other", "2.5", "[file]", "Does other things.\n"};

void init_program_that_says_what_it_is(const char* request, const char* output) {
    pm_set_about(&OTHER_ABOUT);
    if (std::freopen(output, "wb", stdout) == nullptr) std::exit(3);
    int argc = 2;
    char name[] = "/usr/bin/other-tool", *argv[] = {name, const_cast<char*>(request), nullptr};
    pgm_init(&argc, argv);
    std::exit(4);
}

TEST(Init, AProgramThatSaysWhatItIsHasVersionAndHelpAnswered) {
    TempFolder folder;
    const struct {
        const char* request;
        const char* answer;
    } cases[] = {{"--version", "other 2.5\n"}, {"--help", "usage: other-tool [file]\nDoes other things.\n"}};
    for (const auto& c : cases) {
        const std::string output = folder.file("answer");
        EXPECT_EXIT(init_program_that_says_what_it_is(c.request, output.c_str()), testing::ExitedWithCode(0), "^$")
            << c.request;
        FILE* f = std::fopen(output.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char answer[200] = {};
        const std::size_t length = std::fread(answer, 1, sizeof answer - 1, f);
        std::fclose(f);
        EXPECT_EQ(std::string(answer, length), c.answer) << c.request;
    }
}

void fail_before_init() {
    pm_set_about(&OTHER_ABOUT);
    pm_error("a failure");
}

TEST(Init, BeforeItMessagesNameTheProgramAsItSaysItIs) {
    EXPECT_EXIT(fail_before_init(), testing::ExitedWithCode(1), "^other: a failure\n$");
}

// A backslash is a character of a name on POSIX systems; messages name the
// program by what follows the last '/'.
void init_as(const char* invoked) {
    int argc = 1;
    std::string copy = invoked;
    char* argv[] = {&copy[0], nullptr};
    pgm_init(&argc, argv);
    pm_error("a failure");
}

TEST(Init, TheProgramsNameIsWhatFollowsTheLastSlash) {
    EXPECT_EXIT(init_as("/usr/local/bin/back\\slash"), testing::ExitedWithCode(1), "^back\\\\slash: a failure\n$");
    EXPECT_EXIT(init_as("tools\\pgm/filter"), testing::ExitedWithCode(1), "^filter: a failure\n$");
}

void init_then_change_the_name() {
    int argc = 1;
    char name[] = "/usr/bin/first-name", *argv[] = {name, nullptr};
    pgm_init(&argc, argv);
    // As a program that sets its process title does.
    std::strcpy(name, "/usr/bin/other-name");
    pm_error("a failure");
}

TEST(Init, TheProgramsNameIsCopied) {
    EXPECT_EXIT(init_then_change_the_name(), testing::ExitedWithCode(1), "^first-name: a failure\n$");
}

TEST(Version, IsTheHeadersAndItsParts) {
    EXPECT_EQ(pm_version(), GRAYMAP_VERSION_NUMBER);
    EXPECT_EQ(GRAYMAP_VERSION_NUMBER,
              GRAYMAP_VERSION_MAJOR * 10000 + GRAYMAP_VERSION_MINOR * 100 + GRAYMAP_VERSION_PATCH);
}

TEST(Opening, DashIsStandardInput) { EXPECT_EQ(pm_openr("-"), stdin); }

TEST(Opening, FailuresNameTheFileAndTheReason) {
    EXPECT_EXIT(pm_openr("no/such/file.pgm"), testing::ExitedWithCode(1),
                "no/such/file.pgm: No such file or directory");
    EXPECT_EXIT(pm_openr("."), testing::ExitedWithCode(1), "\\.: Is a directory");
}

// Opening a FIFO waits for its writer; signals that arrive meanwhile, from
// a handler installed without SA_RESTART, do not end the open.
void open_fifo_while_interrupted(const std::string& path) {
    const Image im = image(30, 4, 255, 28);
    const pid_t writer = fork();
    if (writer == 0) {
        // Should the open fail, the death test ends at once, as this
        // process holds none of its pipe, and this one within seconds.
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 2);
        alarm(10);
        usleep(100000);
        const int fd = ::open(path.c_str(), O_WRONLY);
        write_all(fd, raw(im));
        _exit(0);
    }
    bool right;
    {
        InterruptingTimer every_millisecond(1000, 1000);
        right = Reader(pm_openr(path.c_str())).all().samples == im.samples;
    }
    waitpid(writer, nullptr, 0);
    std::exit(right ? 0 : 2);
}

TEST(Opening, AFifoWhoseWriterComesLateOpensThroughSignals) {
    TempFolder folder;
    const std::string path = folder.file("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_EXIT(open_fifo_while_interrupted(path), testing::ExitedWithCode(0), "");
}

TEST(Allocating, ImpossibleRowsEndTheRun) {
    EXPECT_EXIT(pm_allocrow(INT_MAX, INT_MAX), testing::ExitedWithCode(1), "row of 2147483647");
    EXPECT_EXIT(pm_allocrow(0, 4), testing::ExitedWithCode(1), "cannot allocate");
}

TEST(Usage, PrintsTheSynopsisAndFails) {
    EXPECT_EXIT(pm_usage("[-N] [pgmfile]"), testing::ExitedWithCode(1), "^usage: [^ ]+ \\[-N\\] \\[pgmfile\\]\n$");
}

}  // namespace
