// Creation, reset, the step and run loop.
#include <gtest/gtest.h>

#include "board.h"

TEST(Core, ResetState) {
    Board b;
    Z8S180Cpu *c = b.cpu;
    EXPECT_EQ(c->af, 0x0040u);
    EXPECT_EQ(c->ix, 0xFFFFu);
    EXPECT_EQ(c->iy, 0xFFFFu);
    EXPECT_EQ(c->pc, 0u);
    EXPECT_EQ(c->sp, 0u);
    EXPECT_EQ(c->im, 0);
    EXPECT_EQ(c->iff1, 0);
    EXPECT_EQ(z180_cycles(b.h), 0u);
    EXPECT_EQ(z180_steps(b.h), 0u);
    // NOP at physical 0 with three wait states.
    b.trace = true;
    EXPECT_EQ(b.step(), 6);
    ASSERT_EQ(b.mem_log.size(), 1u);
    EXPECT_EQ(b.mem_log[0].phys, 0u);
}
