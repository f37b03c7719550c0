// pxExecute end to end: the test child run through the platform's runner,
// its output handed back as a host text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/text.h"
#include "config/settings.h"
#include "engine/gpg.h"
#include "engine/gpg_operation.h"
#include "engine/runner.h"
#include "platform/files.h"
#include "runner/runner_util.h"
#include "standin/host_standin.h"
#include "standin/test_util.h"

using namespace pellomar;
using platform::RunEnd;
using runnertest::child;

namespace {

bool onWindows() {
    return std::strcmp(platform::pathSeparator(), "\\") == 0;
}

struct Ran {
    RunEnd status;
    std::string output;
    std::uint32_t exitCode;
    bool outputNull; // nothing came back
};

class RunnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host_.bindPlugin();
        PluginSettings = Settings{};
    }
    void TearDown() override {
        EXPECT_EQ(host_.liveBlocks(), 0u);
        EXPECT_EQ(host_.badFrees(), 0u);
        PluginSettings = Settings{};
    }

    void logTo(const std::string& path) {
        PluginSettings.LoggingOn = 1;
        copyText(PluginSettings.LogFile, sizeof PluginSettings.LogFile, path.c_str());
    }

    static Ran run(const std::string& commandLine, const char* input,
                   const char* watchedFile = nullptr) {
        platform::Buffer output;
        std::uint32_t code = 0xDEADBEEF;
        RunEnd end = pxExecute(commandLine.c_str(), input, output, code, watchedFile);
        return Ran{end, std::string(output.data() ? output.data() : "", output.size()), code,
                   output.size() == 0};
    }

    standin::Host& host_ = standin::Host::fresh();
    testutil::TempDir dir_;
};

// 1 MB of numbered lines, LF-ended as a C program writes them.
std::string numberedLines(std::size_t bytes) {
    std::string text;
    for (unsigned i = 0; text.size() < bytes; ++i)
        text += "line " + std::to_string(i) + " of the large input\n";
    return text;
}

TEST_F(RunnerTest, StdoutAndStderrArriveInOnePipeInOrder) {
    Ran r = run(child("both out1 err1 out2 err2 out3"), "");
    EXPECT_EQ(r.status, RunEnd::ok);
    EXPECT_EQ(r.output, "out1err1out2err2out3");
    EXPECT_EQ(r.exitCode, 0u);
}

TEST_F(RunnerTest, ExitCodeIsHandedBackAndTheRunLogged) {
    const std::uint32_t codes[] = {0, 2, 255};
    for (std::uint32_t code : codes) {
        SCOPED_TRACE(code);
        std::string log = dir_.file("runner-" + std::to_string(code) + ".log");
        logTo(log);
        std::string commandLine = child("exit " + std::to_string(code));
        Ran r = run(commandLine, "");
        EXPECT_EQ(r.status, RunEnd::ok);
        EXPECT_EQ(r.exitCode, code);
        EXPECT_TRUE(r.outputNull) << "nothing was written, nothing is allocated";
        std::string written = testutil::readBytes(log);
        EXPECT_EQ(written, "--- Pellomar.pxExecute: commandline:\r\n" + commandLine +
                               "\r\n--- Pellomar.pxExecute: output:\r\n");
    }
}

TEST_F(RunnerTest, LogHasCommandLineBeforeAndOutputAfterButNeverTheInput) {
    std::string log = dir_.file("runner.log");
    logTo(log);
    std::string commandLine = child("readall");
    Ran r = run(commandLine, "top-secret-passphrase\n");
    ASSERT_EQ(r.status, RunEnd::ok);
    EXPECT_EQ(r.output, "read 22\r\n");

    std::string written = testutil::readBytes(log);
    std::size_t command = written.find(commandLine);
    std::size_t output = written.find("--- Pellomar.pxExecute: output:");
    std::size_t result = written.find("read 22");
    ASSERT_NE(command, std::string::npos) << written;
    ASSERT_NE(output, std::string::npos) << written;
    ASSERT_NE(result, std::string::npos) << written;
    EXPECT_LT(command, output);
    EXPECT_LT(output, result);
    EXPECT_EQ(written.find("top-secret"), std::string::npos) << "the input is never logged";
}

TEST_F(RunnerTest, InputIsWrittenWholeThenClosed) {
    // readall only ends when its input does.
    const std::string large(1 << 20, 'y');
    const struct {
        const char* name;
        const char* input;
        const char* expected;
    } cases[] = {
        {"null input", nullptr, "read 0\r\n"},
        {"empty input", "", "read 0\r\n"},
        {"short input", "abc", "read 3\r\n"},
        {"1 MiB input", large.c_str(), "read 1048576\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ran r = run(child("readall"), c.input);
        EXPECT_EQ(r.status, RunEnd::ok);
        EXPECT_EQ(r.output, c.expected);
        EXPECT_EQ(r.exitCode, 0u);
    }
}

TEST_F(RunnerTest, LargeInputAndLargeOutputAtOnceDoNotDeadlock) {
    // echo writes while it reads: the output pipe fills long before the input
    // is all written.
    const std::string input = numberedLines(1 << 20);
    Ran r = run(child("echo"), input.c_str());
    ASSERT_EQ(r.status, RunEnd::ok);
    EXPECT_EQ(r.output.size(), testutil::crlf(input).size());
    EXPECT_TRUE(r.output == testutil::crlf(input)) << "the echo differs";
}

TEST_F(RunnerTest, LargeOutputComesBackWhole) {
    Ran r = run(child("big 3000000"), "");
    ASSERT_EQ(r.status, RunEnd::ok);
    EXPECT_EQ(r.output.size(), 3000000u);
    EXPECT_EQ(r.output.find_first_not_of('x'), std::string::npos);
}

TEST_F(RunnerTest, OutputPastTheLimitFailsTheRunAndIsNotKept) {
    // A compressed text of a gigabyte prints all of it when gpg is asked to
    // decrypt it without an output file; the run fails instead of taking it.
    std::string log = dir_.file("flood.log");
    logTo(log);
    Ran r = run(child("big 1000000000"), "");
    EXPECT_EQ(r.status, RunEnd::outputTooLong);
    EXPECT_EQ(r.exitCode, 0xDEADBEEFu);
    EXPECT_TRUE(r.outputNull) << "nothing of the flood reaches the caller";
    EXPECT_NE(testutil::readBytes(log).find(
                  "--- Pellomar.pxExecute: output longer than 4 MB, process ended\r\n"),
              std::string::npos);
    // The limit itself still comes back whole.
    Ran whole = run(child("big " + std::to_string(gpgDataLimit)), "");
    EXPECT_EQ(whole.status, RunEnd::ok);
    EXPECT_EQ(whole.output.size(), gpgDataLimit);
}

TEST_F(RunnerTest, WatchedFilePastTheLimitEndsTheRun) {
    // A message of a few KB that decompresses to gigabytes has gpg write them
    // into its result file, not its output: the file is looked at as gpg runs.
    const std::string limit = std::to_string(gpgDataLimit);
    const std::string pastLimit = std::to_string(gpgDataLimit + 1);
    const struct {
        const char* name;
        std::string arguments; // after the file's name
        RunEnd status;
        std::uint64_t atMost; // the file's size afterwards
    } cases[] = {
        {"a file below the limit", "1048576", RunEnd::ok, 1048576},
        {"a file of the limit exactly", limit, RunEnd::ok, gpgDataLimit},
        {"a byte past the limit, the child ending at once", pastLimit, RunEnd::fileTooLong,
         gpgDataLimit + 1},
        {"a byte past the limit, the child going on", pastLimit + " hang", RunEnd::fileTooLong,
         gpgDataLimit + 1},
        // Written at a decompressing gpg's pace: unpaced, a loaded machine
        // may let the child write the whole of it before the runner looks.
        {"a gigabyte, ended long before its end", "1073741824 paced", RunEnd::fileTooLong,
         256u << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = dir_.file("watched.log");
        const std::string file = dir_.file("result");
        logTo(log);
        auto start = std::chrono::steady_clock::now();
        Ran r = run(child("fill \"" + file + "\" " + c.arguments), "", file.c_str());
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string written = testutil::readBytes(log);
        const bool logged =
            written.find(
                "--- Pellomar.pxExecute: output file longer than 4 MB, process ended\r\n") !=
            std::string::npos;
        std::error_code ec;
        const std::uint64_t size = std::filesystem::file_size(file, ec);
        EXPECT_EQ(r.status, c.status);
        EXPECT_LE(size, c.atMost);
        EXPECT_LT(seconds, 10.0) << "the child was not ended soon";
        if (c.status == RunEnd::ok) {
            EXPECT_EQ(r.exitCode, 0u);
            EXPECT_EQ(r.output, "filled\r\n");
            EXPECT_EQ(size, c.atMost) << "the file is whole";
            EXPECT_FALSE(logged) << written;
        } else {
            EXPECT_TRUE(r.outputNull) << "a run ended for its file gives nothing back";
            EXPECT_EQ(r.exitCode, 0xDEADBEEFu);
            EXPECT_TRUE(logged) << written;
        }
        std::filesystem::remove(file, ec);
        std::filesystem::remove(log, ec);
    }
    // A run whose watched file never appears is an ordinary run.
    Ran none = run(child("exit 0"), "", dir_.file("never-written").c_str());
    EXPECT_EQ(none.status, RunEnd::ok);
    EXPECT_EQ(none.exitCode, 0u);
}

TEST_F(RunnerTest, AProgramPathWithABlankRunsThatProgram) {
    // gpg in "a b" with another program at "a", as C:\Program.exe can stand
    // beside C:\Program Files: the line made from the path runs the program
    // the path names, never the one its first word names.
    const std::string ext = onWindows() ? ".exe" : "";
    std::filesystem::create_directories(dir_.path() / "a b");
    const std::string program = (dir_.path() / "a b" / ("child" + ext)).string();
    std::filesystem::copy_file(PM_CHILD_PATH, program);
    std::filesystem::copy_file(PM_CHILD_PATH, dir_.path() / ("a" + ext));
    char line[commandLineSize];
    ASSERT_TRUE(buildCommandLine(line, sizeof line, program.c_str(), "whoami"));
    Ran r = run(line, "");
    ASSERT_EQ(r.status, RunEnd::ok);
    EXPECT_EQ(r.output, program + "\r\n");
}

TEST_F(RunnerTest, ChildGetsItsThreeHandlesAndNoOther) {
    // gpg starts gpg-agent, which may outlive the messenger: nothing the host
    // holds inheritable may reach either. The child's own report may be
    // "usable" under Windows when the value happens to name a handle of its
    // own; what counts is that the host's object stays untouched.
    testutil::InheritableHandle held;
    ASSERT_TRUE(held.valid());
    Ran r = run(child("use-handle " + std::to_string(held.value())), "");
    EXPECT_EQ(r.status, RunEnd::ok);
    EXPECT_FALSE(held.used()) << "the child used the host's handle: " << r.output;
    if (!testutil::windowsBuild()) {
        EXPECT_EQ(r.output, "not usable\r\n");
        Ran open = run(child("fds"), "");
        EXPECT_EQ(open.output, "fds: 0 1 2\r\n") << "descriptors beyond the standard three";
    }
}

TEST_F(RunnerTest, ChildThatLeavesItsInputUnreadDoesNotHurtTheRunner) {
    // The child ends without reading: writing the rest of the input fails
    // (natively with SIGPIPE, which must not reach the test process).
    const std::string input(1 << 20, 'z');
    Ran r = run(child("exit 3"), input.c_str());
    EXPECT_EQ(r.status, RunEnd::ok);
    EXPECT_EQ(r.exitCode, 3u);
}

TEST_F(RunnerTest, ProgramThatCannotBeStartedIsReportedAndLogged) {
    const struct {
        const char* name;
        std::string commandLine;
    } cases[] = {
        {"missing program", std::string("\"") + PM_CHILD_PATH + "-missing\" echo"},
        {"empty command line", ""},
        {"blanks only", "   "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log = dir_.file("spawn.log");
        logTo(log);
        Ran r = run(c.commandLine, "input");
        EXPECT_EQ(r.status, RunEnd::spawnFailed);
        EXPECT_TRUE(r.outputNull);
        EXPECT_EQ(r.exitCode, 0xDEADBEEFu) << "the exit code is only written on success";
        EXPECT_NE(testutil::readBytes(log).find("--- Pellomar.pxExecute: create process failed"),
                  std::string::npos);
        std::remove(log.c_str());
    }
}

TEST_F(RunnerTest, NulBytesInTheOutputAreDroppedAndTheRestKept) {
    Ran r = run(child("nul"), "");
    EXPECT_EQ(r.status, RunEnd::ok);
    EXPECT_EQ(r.output, "abc");
}

TEST_F(RunnerTest, CommandLineIsSplitIntoArguments) {
    // The same on both platforms: blanks and tabs separate, quotes group and
    // vanish, "" is an empty argument, a backslash is an ordinary character.
    const struct {
        const char* arguments;
        const char* expected;
    } cases[] = {
        {"a b", "[a]\r\n[b]\r\n"},
        {"  a \t  b  ", "[a]\r\n[b]\r\n"},
        {"\"a b\" c", "[a b]\r\n[c]\r\n"},
        {"\"\" x \"\"", "[]\r\n[x]\r\n[]\r\n"},
        {"a\"b c\"d", "[ab cd]\r\n"},
        {"C:\\dir\\file.txt", "[C:\\dir\\file.txt]\r\n"},
        {"--comment \"\" --homedir \"C:\\my home\"",
         "[--comment]\r\n[]\r\n[--homedir]\r\n[C:\\my home]\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        Ran r = run(child(std::string("args ") + c.arguments), "");
        EXPECT_EQ(r.status, RunEnd::ok);
        EXPECT_EQ(r.output, c.expected);
    }
}

TEST_F(RunnerTest, PipesAreInTextMode) {
    const struct {
        const char* name;
        const char* arguments;
        const char* input;
        const char* expected;
    } cases[] = {
        {"LF out becomes CR LF", "lines", "", "a\r\nb\r\n"},
        {"CR LF in arrives as LF, lone CR and LF stay", "stdin-hex", "a\r\nb\n\rc\r",
         "610a620a0d630d"},
        {"a passphrase line arrives without its CR", "stdin-hex", "pass\r\n", "706173730a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ran r = run(child(c.arguments), c.input);
        EXPECT_EQ(r.status, RunEnd::ok);
        EXPECT_EQ(r.output, c.expected);
    }
}

TEST_F(RunnerTest, CrLfSplitAcrossTwoWritesStaysOneLineEnd) {
    if (onWindows())
        GTEST_SKIP() << "the child's C runtime writes each LF as CR LF itself";
    Ran r = run(child("split-crlf"), "");
    EXPECT_EQ(r.status, RunEnd::ok);
    EXPECT_EQ(r.output, "x\r\ny\r\n");
}

TEST_F(RunnerTest, ChildHasATerminalOfItsOwnButPipesForItsInput) {
    Ran r = run(child("tty"), "");
    EXPECT_EQ(r.status, RunEnd::ok);
    EXPECT_EQ(r.output, "terminal:yes\r\nstdin:pipe\r\n");
}

TEST_F(RunnerTest, ChildGetsTheCLocaleForMessages) {
    static char language[] = "LANGUAGE=de_DE:de";
    static char all[] = "LC_ALL=de_DE.UTF-8";
    static char lang[] = "LANG=de_DE.UTF-8";
    static char messages[] = "LC_MESSAGES=de_DE.UTF-8";
    for (char* setting : {language, all, lang, messages})
        putenv(setting);
    Ran r = run(child("env LC_ALL LANGUAGE LANG LC_MESSAGES PATH"), "");
    static char noLanguage[] = "LANGUAGE=", noAll[] = "LC_ALL=", noLang[] = "LANG=",
                noMessages[] = "LC_MESSAGES=";
    for (char* setting : {noLanguage, noAll, noLang, noMessages})
        putenv(setting);

    ASSERT_EQ(r.status, RunEnd::ok);
    EXPECT_EQ(
        r.output.rfind("LC_ALL=C\r\nLANGUAGE unset\r\nLANG unset\r\nLC_MESSAGES unset\r\n", 0), 0u)
        << r.output;
    EXPECT_NE(r.output.find("PATH="), std::string::npos) << "the rest is passed on";
}

} // namespace
