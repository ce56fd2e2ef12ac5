// The two exchanges fed arbitrary reply bytes by the simulated unit: no
// write outside the buffers, and results as the exchange rules give them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzWorld.h"
#include "Processes.h"

namespace {

constexpr int Limit = 10;
constexpr unsigned char Guard = 0xA5;

// A caller's buffer with guard bytes on both sides.
template <size_t N>
struct Guarded {
    unsigned char Before[16];
    char Buffer[N];
    unsigned char After[16];

    Guarded()
    {
        memset(Before, Guard, sizeof Before);
        memset(Buffer, 0x5A, sizeof Buffer);
        memset(After, Guard, sizeof After);
    }
    void Check() const
    {
        for (unsigned char b : Before) if (b != Guard) abort();
        for (unsigned char b : After) if (b != Guard) abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    StayConnected();
    TFormMain* form = World().Form;
    static const int lengths[] = {2, 3, 4, 6};
    bool command = data[0] & 4;
    int n = command ? 2 : lengths[data[0] & 3];
    // A reply longer than the terminal's input queue would still be on its
    // way when the next exchange begins, and rightly count as its reply.
    std::string reply(reinterpret_cast<const char*>(data) + 1, std::min<size_t>(size - 1, 256));
    World().Unit->ClearLog();
    World().Unit->Answer("Z?", {{0, reply}});
    bool complete = reply.size() >= static_cast<size_t>(n) + 1;

    Guarded<12> buffer;
    strcpy(buffer.Buffer, "Z?");
    auto start = std::chrono::steady_clock::now();
    bool result;
    bool taken;  // the exchange read the reply's bytes
    if (command) {
        Guarded<3> expected;
        strcpy(expected.Buffer, "OK");
        result = form->CommPort_Command(buffer.Buffer, expected.Buffer, Limit);
        bool late = std::chrono::steady_clock::now() - start > std::chrono::milliseconds(Limit);
        std::string received = complete ? std::string(reply.c_str(), strnlen(reply.c_str(), 2)) : "";
        // A slow machine may let the limit pass before the reply is in.
        bool timedOut = late && !result && expected.Buffer[0] == '\0';
        taken = !timedOut;
        if (!timedOut && result != (complete && received == "OK")) abort();
        if (!timedOut && !result && std::string(expected.Buffer) != received) abort();
        expected.Check();
    } else {
        Guarded<8> answer;
        result = form->CommPort_Query(buffer.Buffer, answer.Buffer, n, Limit);
        bool late = std::chrono::steady_clock::now() - start > std::chrono::milliseconds(Limit);
        taken = result;
        if (result && !(complete && memcmp(answer.Buffer, reply.data(), n) == 0 && answer.Buffer[n] == '\0')) abort();
        if (!result && complete && !late) abort();
        answer.Check();
    }
    // A reply still on its way would meet the next exchange: one that the
    // exchange did not take may reach the port only after it gave up. The
    // unit writes it in one piece, which the terminal hands over whole.
    World().Unit->WaitUntilAnswered(1000);
    if (!taken && !reply.empty()) WaitUntilQueued(World().Unit->SlavePath(), 1, 2000);
    if (memcmp(buffer.Buffer, "Z?\r", 4) != 0) abort();
    buffer.Check();
    return 0;
}
