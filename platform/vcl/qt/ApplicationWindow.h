// The application window that a second copy finds by the application
// title: a local socket in the user's runtime folder that takes one
// request a line, from processes of the same user only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

class TApplicationWindow {
public:
    using THandler = std::function<void(const std::vector<std::string>& request)>;

    // Listens at path (none when empty), removing what a killed copy may
    // have left there.
    TApplicationWindow(const std::string& path, THandler handler);
    ~TApplicationWindow();
    TApplicationWindow(const TApplicationWindow&) = delete;
    TApplicationWindow& operator=(const TApplicationWindow&) = delete;

private:
    struct Peer;
    void Accept();
    void HangUp();
    void Read(int fd);

    std::string FPath;
    THandler FHandler;
    int FListener = -1;
    int FSpare = -1;  // held for a connection that finds no descriptor left
    std::unique_ptr<QSocketNotifier> FAccepting;
    std::map<int, std::unique_ptr<Peer>> FPeers;
};
