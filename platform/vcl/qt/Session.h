// The process and its desktop session: what the process must have to start
// (descriptors, the text converter, the display the window goes to), and
// the signals by which a session asks the program to end.
#pragma once

#include <functional>
#include <memory>

class QApplication;
class QSocketNotifier;

// Exit code of a process that cannot start: too few descriptors, no text
// converter, no display to show its window on. 1 stays a refused second
// copy's.
constexpr int StartFailedExitCode = 2;

// Makes sure, before anything is opened, that the process may open what it
// needs at its peak: a soft limit of open files that leaves too few free is
// raised as far as needed when the hard limit allows. Else the process ends
// with one line that names the limit, and StartFailedExitCode.
void ReserveDescriptors();

// Opens the code page 932 converters, so that no later conversion can fail.
// When the C library has none, the process ends with one line that says
// so, and StartFailedExitCode.
void OpenTextCodec();

// The toolkit on the display that the environment names. When no display
// can be opened, the process ends with one line that says which and what to
// do, and StartFailedExitCode.
QApplication* OpenDisplay(int& argc, char** argv);

// While it lives, SIGTERM, SIGINT and SIGHUP do not end the process but
// call `close` from the message loop, so that the program ends through its
// own quit path. The signals' earlier actions come back with its end.
class SessionEndSignals {
public:
    explicit SessionEndSignals(std::function<void()> close);
    ~SessionEndSignals();
    SessionEndSignals(const SessionEndSignals&) = delete;
    SessionEndSignals& operator=(const SessionEndSignals&) = delete;

private:
    void Deliver();

    std::function<void()> FClose;
    std::unique_ptr<QSocketNotifier> FNotifier;
};
