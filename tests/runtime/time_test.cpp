/*
 * Tests for sleep, sleep_until and timeout under the manual clock. sleeper spawns a task that
 * sleeps through a list of durations and journals the virtual milliseconds after each, so the
 * journal shows the order and the instant at which each timer fired. advance_and_settle moves
 * virtual time and runs everything due, including timers armed by tasks woken during the same
 * advance. clock.armed() counts pending timers, which shows whether cancelled timers were
 * disarmed.
 */
#include <atomic>
#include <string>

#include "fixture.hpp"
#include "runtime/channel.hpp"
#include "runtime/task.hpp"

namespace quorvel::runtime::testing {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

class TimeTest : public ManualRuntimeTest {
 protected:
  // Sleeps each duration in turn, noting the virtual time after each.
  void sleeper(std::string name, std::vector<base::nanoseconds> naps) {
    // Captures this for rt, journal and elapsed(); name and naps are copied in, so they outlive
    // the call.
    rt.spawn([this, name, naps]() -> asio::awaitable<void> {
      for (auto nap : naps) {
        co_await sleep(nap);
        // For example, "a@1000" after a one-second nap from the start.
        journal.add(name + "@" + std::to_string(duration_cast<milliseconds>(elapsed()).count()));
      }
    });
  }

  Journal journal;
};

TEST_F(TimeTest, TimersFireInDeadlineOrderAtTheirDeadlines) {
  sleeper("c", {3s});
  sleeper("a", {1s});
  sleeper("b", {2s});
  // Its second timer is armed only when the first fires, and must still fire in its place within one advance.
  sleeper("d", {500ms, 2000ms});
  rt.settle();
  // One armed timer per task; d's second is armed only after its first fires.
  EXPECT_EQ(clock.armed(), 4u);

  // One millisecond short of d's 500 ms, so nothing fires.
  rt.advance_and_settle(499ms);
  EXPECT_TRUE(journal.lines().empty());

  // Reaches 4 s in total. d fires at 500 and rearms for 2500, which lands between b at 2000 and c
  // at 3000.
  rt.advance_and_settle(3501ms);
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"d@500", "a@1000", "b@2000", "d@2500", "c@3000"}));
  EXPECT_EQ(clock.armed(), 0u);
  // 499 + 3501 = 4000 ms, exactly the advanced total.
  EXPECT_EQ(elapsed(), 4s);
}

TEST_F(TimeTest, LongSleepsPassAtOnceInVirtualTime) {
  sleeper("check", {20s, 14400s, 14400s});
  rt.settle();
  // One advance of 28820 s covers all three naps, ending at 20, 14420 and 28820 seconds; they are
  // journaled in milliseconds.
  rt.advance_and_settle(20s + 2 * 14400s);
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"check@20000", "check@14420000", "check@28820000"}));
}

TEST_F(TimeTest, SleepThatIsAlreadyDueDoesNotWaitForTheClock) {
  std::atomic<int> done = 0;
  rt.spawn([&]() -> asio::awaitable<void> {
    co_await sleep(0s);
    co_await sleep(-5s);
    // Zero, negative and current-instant sleeps are already due.
    co_await sleep_until(clock.now());
    ++done;
  });
  rt.settle();
  // Finished in one settle with no advance, having armed no timer.
  EXPECT_EQ(done, 1);
  EXPECT_EQ(clock.armed(), 0u);
}

TEST_F(TimeTest, TimeoutGivesTheValueOrTimedOutAndCancelsTheLoser) {
  struct Case {
    const char* name;
    base::nanoseconds work;
    base::nanoseconds limit;
    bool timed_out;
  };
  // The work sleeps for work and the limit fires at limit, and the shorter wins. With no work, a
  // zero sleep finishes at once.
  const Case cases[] = {
      {"finishes first", 2s, 5s, false},
      {"limit first", 5s, 2s, true},
      {"no work", 0s, 1s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> work_done = false;
    std::atomic<bool> answered = false;
    std::expected<int, TimedOut> result;
    base::nanoseconds answered_at{};
    auto work = [&](base::nanoseconds how_long) -> asio::awaitable<int> {
      co_await sleep(how_long);
      work_done = true;
      co_return 7;
    };
    // Measured per case, because virtual time keeps advancing from one case to the next.
    const base::Instant began = clock.now();
    rt.spawn([&]() -> asio::awaitable<void> {
      result = co_await timeout(c.limit, work(c.work));
      answered_at = clock.now() - began;
      answered = true;
    });
    // Ten seconds covers the longer duration of every case.
    rt.advance_and_settle(10s);
    ASSERT_TRUE(answered);
    // The answer comes at the winner's time: 2 s in the first two cases and 0 s with no work.
    EXPECT_EQ(answered_at, c.timed_out ? c.limit : c.work);
    if (c.timed_out) {
      EXPECT_EQ(result, std::unexpected(TimedOut{}));
      EXPECT_FALSE(work_done) << "the cancelled operation ran past its wait";
    } else {
      EXPECT_EQ(result, 7);
    }
    EXPECT_EQ(clock.armed(), 0u) << "the losing timer is still armed";
  }
}

TEST_F(TimeTest, TimeoutOnAChannelKeepsValuesThatCameInTime) {
  auto [tx, rx] = channel<int>();
  std::vector<std::expected<std::optional<int>, TimedOut>> results;
  std::atomic<bool> done = false;
  rt.spawn([&results, &done, &rx]() -> asio::awaitable<void> {
    // Each result is the value if one arrived in time, nullopt if the channel closed, or TimedOut
    // after four seconds.
    for (int i = 0; i < 3; ++i) results.push_back(co_await timeout(4s, rx.receive()));
    done = true;
  });
  rt.settle();
  tx.send(1);  // at once
  rt.advance_and_settle(3s);
  tx.send(2);                  // after 3 s of the second wait
  rt.advance_and_settle(10s);  // the third wait gives up after 4 s
  ASSERT_TRUE(done);
  ASSERT_EQ(results.size(), 3u);
  // value_or(nullopt) turns a TimedOut into nullopt, so the comparison with 1 fails instead of
  // throwing.
  EXPECT_EQ(results[0].value_or(std::nullopt), 1);
  EXPECT_EQ(results[1].value_or(std::nullopt), 2);
  EXPECT_EQ(results[2], std::unexpected(TimedOut{}));
  // Nothing was taken from the channel by the wait that gave up.
  tx.send(3);
  // 3 comes out next, so the timed-out receive consumed nothing.
  EXPECT_EQ(rx.try_receive(), 3);
}

TEST_F(TimeTest, TimeoutPassesTheOperationsExceptionOn) {
  std::string caught;
  rt.spawn([&]() -> asio::awaitable<void> {
    auto failing = []() -> asio::awaitable<void> {
      co_await sleep(1s);
      throw std::runtime_error("broken");
    };
    try {
      (void)co_await timeout(5s, failing());
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  });
  rt.advance_and_settle(2s);
  // The exception thrown at 1 s reaches the catch, well before the 5 s limit.
  EXPECT_EQ(caught, "broken");
}

}  // namespace
}  // namespace quorvel::runtime::testing
