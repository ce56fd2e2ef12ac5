// One command to the unit and its reply of fixed length. A command is
// ended by a carriage return; a reply by one more byte, its end mark,
// which is read but not examined.
#include <cstring>

#include "KX7_Cal_Main.h"

namespace {

// The caller's buffer has room for two bytes after the text.
void EndCommand(char* command)
{
    size_t length = strlen(command);
    command[length] = '\r';
    command[length + 1] = '\0';
}

}  // namespace

bool TFormMain::CommPort_Query(char* command, char* reply, int32_t length, int32_t limit)
{
    if (CommPort == nullptr) return false;
    EndCommand(command);
    CommPort->FlushBuffers(true, true);
    if (!CommPort->SendZString(command)) return false;
    if (CommPort->ReadData_inTime(reply, length + 1, limit) != length + 1) return false;
    reply[length] = '\0';
    return true;
}

// On failure `expected` holds what the unit answered, as far as it arrived
// up to a NUL byte, or nothing.
bool TFormMain::CommPort_Command(char* command, char* expected, int32_t limit)
{
    char received[20];
    if (CommPort == nullptr) {
        expected[0] = '\0';
        return false;
    }
    EndCommand(command);
    CommPort->FlushBuffers(true, true);
    if (!CommPort->SendZString(command)) {
        expected[0] = '\0';
        return false;
    }
    int n = static_cast<int>(strlen(expected));
    int count = CommPort->ReadData_inTime(received, n + 1, limit);
    if (count == n + 1) {
        received[n] = '\0';
        if (strcmp(received, expected) == 0) return true;
        count = n;
    }
    size_t k = strnlen(received, static_cast<size_t>(count < 0 ? 0 : count));
    memcpy(expected, received, k);
    expected[k] = '\0';
    return false;
}
