/*
 * Starts the program and checks that its first state answer is 200 with three empty JSON lists.
 */
#include <gtest/gtest.h>

#include "running_binary.h"

namespace tarnwick::testing {

TEST(Server, FreshStartAnswersEmptyState) {
  RunningBinary tw;
  HttpAnswer answer = tw.get("/api/state");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.contentType, "application/json");
  EXPECT_EQ(answer.body, "{\"batches\":[],\"history\":[],\"links\":[]}\n");
}

}  // namespace tarnwick::testing
