#include "net/linux/tests/MinbootStackFixture.h"

TEST_F(MinbootStack, Placeholder) { EXPECT_EQ(ops.socket(2, 2, 0), 0); }
