// One child process and its three standard handles: how a program is started
// and talked to, which is all that differs between Windows and POSIX in a run.
// What a run does with it (the time limit, how much output it takes, when it
// writes, reads and ends the child) is the engine's runner (engine/runner.h),
// written once over this. One implementation file per platform:
// process_win32.cpp and process_posix.cpp.
//
// The child runs in a console of its own that nobody sees (POSIX: a session
// whose controlling terminal is a fresh pseudo-terminal), with its standard
// input on one pipe and its standard output and standard error merged on
// another, both in text mode as a Windows console program has them: CR LF in
// the input arrives as LF, each lone LF of the output comes back as CR LF. It
// inherits its three standard handles and nothing else of this process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pellomar::platform {

// How many more backslashes a value that ends in backslashes needs where a
// double quote follows it on a command line, so that the quote still closes
// the argument and the value arrives as it is. A Windows program reads 2n
// backslashes before a double quote as n and the quote as the argument's
// end, 2n + 1 as n and a quote inside it: "C:\gnupg\" would not close.
// Backslashes elsewhere are plain characters there, so the value's own
// trailing backslashes are doubled. POSIX: the runner splits command lines
// itself, without an escape character: none.
std::size_t closingQuoteEscapes(const char* value);

// What the child's environment lacks and gains against this process's.
struct EnvironmentChange {
    const char* const* removed; // names; one ending in '*' stands for every
    std::size_t removedCount;   // name that begins with what is before it
    const char* added;          // one "NAME=value" entry more
};

// How a run of a child ended: the one vocabulary from the child up to the
// gpg operation that ran it. start() gives ok (started) or why it could not;
// the engine's runner gives one for the whole run.
enum class RunEnd {
    ok,               // the child ran and ended (see its exit code)
    statusLost,       // the child ended, but its exit code could not be had
    timedOut,         // the child was ended after the time limit
    outputTooLong,    // the child was ended when its output passed the limit
    fileTooLong,      // the child was ended when the watched file passed the limit
    outOfMemory,      // what the run needs could not be had; the child was ended
    stdinPipeFailed,  // the input pipe could not be made
    stdoutPipeFailed, // the output pipe could not be made
    spawnFailed,      // the process could not be created
    cancelled,        // the child was ended because the plugin is being unloaded
    notRun,           // the engine did not start it: an input refused, a setting
                      // unusable, a command line too long or a file not written
                      // (the log says which)
};

// What one wait saw; several at once are possible.
struct ChildEvents {
    bool output = false; // read() has something now, or finds the output's end
    bool input = false;  // what write() took before has gone; it takes more now
    bool exited = false; // the child has ended
    bool failed = false; // the wait itself could not be made
};

// A piece of the child's output, valid until the next read().
struct OutputPiece {
    const char* data = nullptr;
    std::size_t size = 0;  // the bytes handed back
    std::size_t taken = 0; // the bytes of the pipe they came from (fewer than
                           // size where a lone LF became CR LF)
};

class Child {
  public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // A child still running is ended and waited for.
    ~Child();

    // Starts commandLine (the program first, then its arguments; no shell):
    // ok, or why it could not. Once per Child.
    RunEnd start(const char* commandLine, const EnvironmentChange& environment);

    // Sleeps until one of the events, or until timeoutMs have passed (then
    // nothing is reported).
    ChildEvents wait(unsigned timeoutMs);

    // What the output holds now, at most `most` bytes of the pipe; never
    // waits. Nothing (size 0) when nothing is there; at the output's end the
    // output closes.
    OutputPiece read(std::size_t most);
    // Once the child has ended: how many bytes of the pipe the child wrote
    // that read() has not handed back yet. read() then hands them back
    // without waiting, as long as it is asked for no more.
    std::size_t waiting();

    // Takes bytes from data, which holds everything still to be written, and
    // gives how many it took (a CR LF counts two); only after wait() reported
    // input. When the child has closed its input, the input closes.
    std::size_t write(const char* data, std::size_t size);
    // The child sees the end of its input.
    void closeInput();

    // Ends the child at once, and what it started in its own process group
    // (POSIX), and waits until it has gone.
    void kill();
    // Once the child has ended: waits until it is gone and gives its exit
    // code (POSIX, a child ended by a signal: 128 plus the signal's number).
    // False when the code cannot be had.
    bool exitCode(std::uint32_t& code);

  private:
    struct State; // each platform's own, from the C heap
    State* state_ = nullptr;
};

} // namespace pellomar::platform
