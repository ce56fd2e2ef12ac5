// The window is centred on the primary screen by its outer size. Run once
// for each screen of tests/screens, with the corner that screen must give
// in KX7_EXPECT_CORNER as "left,top".
#include <cstdio>
#include <cstdlib>

#include "Testing.h"

namespace {

class Centring : public WindowTest {};

TEST_F(Centring, TopLeftCornerIsHalfTheDifference)
{
    const char* expected = getenv("KX7_EXPECT_CORNER");
    ASSERT_NE(expected, nullptr);
    int left = 0;
    int top = 0;
    ASSERT_EQ(sscanf(expected, "%d,%d", &left, &top), 2);
    EXPECT_EQ(Form->Left(), left);
    EXPECT_EQ(Form->Top(), top);
}

}  // namespace
