/*
 * Checks that threads made by spawn and by WorkerThread both have at least kWorkerStackBytes of
 * stack and can read JSON nested kMaxJsonDepth - 1 deep, by running the same probe on each and
 * handing what it saw back to the test thread.
 */
#include "corvane/desktop/runtime.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <string>

#include "corvane/schema/json.hpp"

namespace corvane::desktop {
namespace {

struct Seen {
  std::size_t stack = 0;
  bool deepest_read = false;
};

// What a worker sees: its stack, and whether the deepest document the readers accept reads there.
Seen look_around() {
  Seen seen;
  pthread_attr_t attr;
  // If the query fails, stack stays 0 and the test's size comparison fails instead of passing
  // unmeasured.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &seen.stack);
    pthread_attr_destroy(&attr);
  }
  const std::size_t depth = schema::kMaxJsonDepth - 1;
  seen.deepest_read = schema::parse_json(std::string(depth, '[') + std::string(depth, ']')).ok();
  return seen;
}

TEST(Runtime, WorkersHaveTheStackThatTheDeepestDocumentNeeds) {
  std::promise<Seen> spawned;
  ASSERT_TRUE(spawn([&spawned] { spawned.set_value(look_around()); }));
  Seen s = spawned.get_future().get();
  EXPECT_GE(s.stack, kWorkerStackBytes);
  EXPECT_TRUE(s.deepest_read);

  Seen joined;
  WorkerThread worker([&joined] { joined = look_around(); });
  ASSERT_TRUE(worker.joinable());
  // The worker writes joined without a lock, so it is read only after the join.
  worker.join();
  EXPECT_FALSE(worker.joinable());
  EXPECT_GE(joined.stack, kWorkerStackBytes);
  EXPECT_TRUE(joined.deepest_read);
}

}  // namespace
}  // namespace corvane::desktop
