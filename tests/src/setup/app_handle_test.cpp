/*
 * Tests the process-wide app handle: it starts empty, the first set wins and any later set is
 * refused, and threads reading it during the set see either nothing or that one handle.
 */
#include "src/app_handle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/src/support/setup_fixture.hpp"

namespace quorvel::testing {
namespace {

using AppHandleGlobal = SetupFixture;

TEST_F(AppHandleGlobal, IsSetOnceAndTheFirstHandleStays) {
  manage_states();
  build();
  // After build but before any set, the global holds nothing.
  EXPECT_FALSE(app_handle_global());

  // A second app is built on its own emulated desktop, so its core differs from the fixture's app
  // and a wrongly kept handle would show.
  framework::Builder other_builder;
  emulated::EmulatedDesktop other_desktop;
  emulated::EmulatedMenus other_menus{other_desktop};
  other_builder.platform({&other_desktop, &other_menus});
  auto other = other_builder.build({});
  ASSERT_TRUE(other);

  EXPECT_TRUE(app_handle_global_set(*app));
  EXPECT_FALSE(app_handle_global_set(*other));
  ASSERT_TRUE(app_handle_global());
  EXPECT_EQ(app_handle_global()->core(), app->core());
  // The extra app is shut down here because the fixture only owns and tears down its own app.
  other->shutdown();
}

TEST_F(AppHandleGlobal, ForeignThreadsSeeNothingOrTheOneHandle) {
  manage_states();
  build();
  std::atomic<bool> go{false};
  std::atomic<int> wrong{0};
  std::vector<std::jthread> readers;
  for (int i = 0; i < 4; ++i) {
    // Each reader spins until go, then reads the global 2000 times and counts any handle whose
    // core is not the fixture app's.
    readers.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int n = 0; n < 2000; ++n) {
        if (auto seen = app_handle_global(); seen && seen->core() != app->core()) ++wrong;
      }
    });
  }
  go = true;
  app_handle_global_set(*app);
  // Clearing the jthreads joins them, so wrong is final before it is checked.
  readers.clear();
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(app_handle_global());
}

}  // namespace
}  // namespace quorvel::testing
