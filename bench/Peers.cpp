/*
 * Runs a check program as a child process joined by one pipe to its standard input and one from
 * its standard output. Check writes a baud line and takes exactly one answer line, keeping any
 * bytes past the newline in FPending for the next call. The destructor closes both pipes, waits
 * for the child, and kills it if it lingers.
 */
#include "Peers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

CheckProgram::CheckProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    int toProgram[2];
    int fromProgram[2];
    if (pipe2(toProgram, O_CLOEXEC) != 0) return;
    if (pipe2(fromProgram, O_CLOEXEC) != 0) {
        close(toProgram[0]);
        close(toProgram[1]);
        return;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    FPid = fork();
    if (FPid == 0) {
        for (const std::string& setting : environment) putenv(strdup(setting.c_str()));
        dup2(toProgram[0], 0);
        dup2(fromProgram[1], 1);
        execvp(args[0], args.data());
        // Reached only when exec fails; _exit skips the stdio buffers and atexit handlers copied
        // from the parent.
        _exit(127);
    }
    close(toProgram[0]);
    close(fromProgram[1]);
    FInput = toProgram[1];
    FOutput = fromProgram[0];
}

CheckProgram::~CheckProgram()
{
    if (FInput >= 0) close(FInput);
    if (FOutput >= 0) close(FOutput);
    if (FPid <= 0) return;
    // 500 tries of 10 ms each give the child about 5 s to end after its input closes.
    for (int i = 0; i < 500 && waitpid(FPid, nullptr, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(FPid, nullptr, WNOHANG) == 0) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
}

bool CheckProgram::Check(int baud, double& ms)
{
    ms = 0;
    if (FPid <= 0) return false;
    std::string request = std::to_string(baud) + "\n";
    if (write(FInput, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return false;
    size_t end;
    while ((end = FPending.find('\n')) == std::string::npos) {
        pollfd watch{FOutput, POLLIN, 0};
        char buffer[256];
        ssize_t got;
        if (poll(&watch, 1, 5000) <= 0 || (got = read(FOutput, buffer, sizeof buffer)) <= 0) return false;
        FPending.append(buffer, static_cast<size_t>(got));
    }
    std::string answer = FPending.substr(0, end);
    FPending.erase(0, end + 1);
    char* rest = nullptr;
    ms = strtod(answer.c_str(), &rest);
    // True only when a number parsed and exactly " ok" follows it; an answer of "12.3 fail" still
    // sets ms.
    return rest != answer.c_str() && strcmp(rest, " ok") == 0;
}
