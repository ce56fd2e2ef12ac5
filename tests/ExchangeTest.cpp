// The two exchanges of the window with a unit on an open port.
#include <chrono>
#include <cstring>

#include "Testing.h"

namespace {

using kx7sim::Piece;

// Every test here begins with the port open after a successful check.
class Exchange : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        Connect();
    }
};

// The cases are about what a reply holds, not when it comes: a complete
// reply has a second to arrive, which a busy machine may need.
constexpr int Ample = 1000;

struct CommandCase {
    const char* Name;
    const char* Command;
    std::vector<Piece> Reply;
    bool Succeeds;
    // The text that CommPort_Command leaves in the expected buffer, which it overwrites with what
    // the unit answered.
    const char* ExpectedAfter;
};

TEST_F(Exchange, CommandComparesTheWholeReplyAndKeepsWhatTheUnitAnswered)
{
    // Two bytes plus any third byte make a reply, so "OK!" passes, while "OK" without a third byte
    // fails and leaves "". Text stops at a NUL, so "E\0\r" leaves "E" and "\0K\r" leaves "".
    const CommandCase cases[] = {
        {"ok", "?", {{0, "OK\r"}}, true, "OK"},
        {"any end mark", "?", {{0, "OK!"}}, true, "OK"},
        {"no end mark", "?", {{0, "OK"}}, false, ""},
        {"other case", "?", {{0, "ok\r"}}, false, "ok"},
        {"error code", "CZ", {{0, "E1\r"}}, false, "E1"},
        {"silent", "CZ", {}, false, ""},
        {"short with a NUL", "CZ", {{0, std::string("E\0\r", 3)}}, false, "E"},
        {"NUL first", "CZ", {{0, std::string("\0K\r", 3)}}, false, ""},
        {"in pieces", "SON", {{0, "O"}, {10, "K"}, {10, "\r"}}, true, "OK"},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Unit->Answer(c.Command, c.Reply);
        // command has room for the text plus the carriage return that the call appends. expected
        // holds the two-character reply and its NUL.
        char command[12];
        char expected[3] = "OK";
        strcpy(command, c.Command);
        EXPECT_EQ(Form->CommPort_Command(command, expected, Ample), c.Succeeds);
        EXPECT_STREQ(expected, c.ExpectedAfter);
        EXPECT_EQ(std::string(command), std::string(c.Command) + "\r");
    }
}

TEST_F(Exchange, QueryTakesTheCountAndChecksNoText)
{
    char command[12] = "D?";
    char reply[8];
    EXPECT_TRUE(Form->CommPort_Query(command, reply, 6, Ample));
    EXPECT_STREQ(reply, "050000");
    // The query appends "\r" after the command, followed by a NUL.
    EXPECT_EQ(std::string(command, 4), std::string("D?\r\0", 4));

    Unit->Answer("U?", {{0, "KX\r"}});
    strcpy(command, "U?");
    auto start = std::chrono::steady_clock::now();
    // A count of 3 needs one byte more than "KX\r" provides, so the call fails, but only after
    // waiting its full 50 ms.
    EXPECT_FALSE(Form->CommPort_Query(command, reply, 3, 50));
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

    Unit->Answer("U?", {{0, "ABC\r"}});
    strcpy(command, "U?");
    EXPECT_TRUE(Form->CommPort_Query(command, reply, 3, Ample));
    EXPECT_STREQ(reply, "ABC");
}

TEST_F(Exchange, BytesLeftOverOrUnaskedNeverCountAsAReply)
{
    Unit->Answer("?", {{0, "OK\r\n"}});
    char command[12] = "?";
    char expected[3] = "OK";
    EXPECT_TRUE(Form->CommPort_Command(command, expected, Ample));
    // The line feed after "OK\r" is left unread on the line. WaitUntilQueued confirms that this
    // one byte is still waiting.
    ASSERT_TRUE(WaitUntilQueued(Unit->SlavePath(), 1, 5000));  // the line feed

    Unit->Silent("?");
    Unit->SendUnasked("OK\r");
    // Four bytes now wait: the old line feed plus the unasked "OK\r". Neither may be taken as the
    // reply to the next command.
    ASSERT_TRUE(WaitUntilQueued(Unit->SlavePath(), 4, 5000));
    strcpy(command, "?");
    EXPECT_FALSE(Form->CommPort_Command(command, expected, 50));
    EXPECT_STREQ(expected, "");
}

TEST_F(Exchange, NothingSentOnAClosedPort)
{
    Form->CommPort->Disconnect();
    Unit->ClearLog();
    char command[12] = "?";
    char expected[3] = "OK";
    char reply[8];
    EXPECT_FALSE(Form->CommPort_Command(command, expected, 50));
    EXPECT_STREQ(expected, "");
    strcpy(command, "D?");
    EXPECT_FALSE(Form->CommPort_Query(command, reply, 6, 50));
    // The pause gives the unit time to log anything that might have been written before the log is
    // checked.
    usleep(20000);
    EXPECT_TRUE(Unit->Commands().empty());
}

}  // namespace
