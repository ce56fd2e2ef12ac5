// The process and its desktop session: the display the window goes to, and
// the signals by which a session asks the program to end.
#pragma once

#include <functional>
#include <memory>

class QApplication;
class QSocketNotifier;

// Exit code of a process that found no display to show its window on; 1
// stays a refused second copy's.
constexpr int NoDisplayExitCode = 2;

// The toolkit on the display that the environment names. When no display
// can be opened, the process ends with one line that says which and what to
// do, and the exit code NoDisplayExitCode.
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
