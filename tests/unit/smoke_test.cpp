/*
 * Compares the reply as text, so key order counts too.
 */
#include <gtest/gtest.h>
#include "api/reply.h"
TEST(Reply, EnvelopeKeepsKeyOrder) {
  EXPECT_EQ(orvane::make_reply("ok", 0), R"({"message":"ok","code":0,"data":{}})");
}
