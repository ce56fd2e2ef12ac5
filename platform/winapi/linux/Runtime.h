// Where a running copy keeps what singles it out among the user's
// processes: the lock of a named mutex and the socket of its application
// window, in a folder that no other user can enter or change.
#pragma once

#include <string>

// The path of the entry `name` (a '/' in it becomes '_'). It lies in
// $XDG_RUNTIME_DIR when that is a directory of the user's with mode 0700,
// not reached through a link, and the entry there is absent or the user's
// and not a link; else likewise in the fallback ${TMPDIR:-/tmp}/kx7-cal-UID,
// made when missing. Empty when neither will do. The choice depends only
// on what the folders hold, so that every copy makes the same one.
std::string RuntimePath(const std::string& name);

// The local socket on which the application window with this title takes
// one request a line.
std::string ApplicationWindowPath(const std::string& title);
constexpr const char* ShowNormalRequest = "show";
constexpr const char* ForegroundRequest = "raise";  // then a tab, the activation token, a tab, the startup id

// Whether the process at the other end of a connected local socket runs as
// this user.
bool PeerIsThisUser(int fd);
