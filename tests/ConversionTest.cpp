// Text-to-integer and integer-to-text conversions of the run time.
#include "Testing.h"

namespace {

// When Converts is false, StrToInt must throw EConvertError and Value is not used.
struct Case {
    const char* Text;
    bool Converts;
    int Value;
};

// Only leading spaces are allowed, and a sign only in decimal. Hex takes a "$", "x" or "0x" prefix
// and wraps at 32 bits: "$80000000" gives -2147483648 and "$FFFFFFFF" gives -1. Leading zeros are
// allowed, but a value that needs more than 32 bits fails. "-2147483647 - 1" is written so that
// the literal fits in an int.
const Case Cases[] = {
    {"0", true, 0},
    {"123", true, 123},
    {"+123", true, 123},
    {"-123", true, -123},
    {"   42", true, 42},
    {" -7", true, -7},
    {"050000", true, 50000},
    {"2147483647", true, 2147483647},
    {"-2147483648", true, -2147483647 - 1},
    {"2147483648", false, 0},
    {"-2147483649", false, 0},
    {"99999999999999999999", false, 0},
    {"$FF", true, 255},
    {"$ff", true, 255},
    {"xA", true, 10},
    {"XaB", true, 171},
    {"0x10", true, 16},
    {"0X10", true, 16},
    {"  $10", true, 16},
    {"$7FFFFFFF", true, 2147483647},
    {"$80000000", true, -2147483647 - 1},
    {"$FFFFFFFF", true, -1},
    {"$00000000FF", true, 255},
    {"$100000000", false, 0},
    {"$", false, 0},
    {"0x", false, 0},
    {"-$10", false, 0},
    {"+0x10", false, 0},
    {"$G", false, 0},
    {"", false, 0},
    {" ", false, 0},
    {"+", false, 0},
    {"-", false, 0},
    {"12 ", false, 0},
    {"12 345", false, 0},
    {"\t12", false, 0},
    {"12a", false, 0},
    {"ABCDEF", false, 0},
    {"１２３", false, 0},
    {"1.5", false, 0},
    {"--1", false, 0},
};

}  // namespace

TEST(Conversion, TextToIntegerFollowsTheRules)
{
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Text);
        if (c.Converts) {
            EXPECT_EQ(StrToInt(c.Text), c.Value);
        } else {
            EXPECT_THROW(StrToInt(c.Text), EConvertError);
        }
    }
}

TEST(Conversion, FailureIsAnExceptionOfTheLibraryWithTheText)
{
    try {
        StrToInt(" 12x");
        FAIL() << "no exception";
    } catch (const Exception& error) {
        // The message quotes the text exactly as given, leading blank included.
        EXPECT_EQ(error.Message, AnsiString("' 12x' は整数ではありません"));
    }
}

TEST(Conversion, IntegerToText)
{
    EXPECT_EQ(IntToStr(0), AnsiString("0"));
    EXPECT_EQ(IntToStr(500), AnsiString("500"));
    EXPECT_EQ(IntToStr(-42), AnsiString("-42"));
    EXPECT_EQ(IntToStr(-2147483647 - 1), AnsiString("-2147483648"));
}
