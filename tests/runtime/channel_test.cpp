/*
 * Tests for the multi-producer channel and the one_shot pair. The channel test checks per-producer
 * order under concurrent senders from tasks and plain threads, and that the channel ends only once
 * every sender is gone and its queue is drained. The other tests check that send is refused after
 * the receiver is destroyed, and that a one_shot delivers a single value or Closed. Receivers are
 * awaited in spawned tasks, and try_receive gives synchronous checks outside them.
 */
#include <atomic>
#include <map>
#include <thread>

#include "fixture.hpp"
#include "runtime/channel.hpp"
#include "runtime/one_shot.hpp"

namespace quorvel::runtime::testing {
namespace {

using ChannelTest = ManualRuntimeTest;

TEST_F(ChannelTest, ManyProducersOnTasksAndThreadsDeliverEverythingInOrderThenEnd) {
  constexpr int kProducers = 6;
  constexpr int kEach = 2000;
  struct Item {
    int producer;
    int index;
  };
  // Each item carries its producer and index, because order is promised per producer only, not
  // across producers.
  auto [tx, rx] = channel<Item>();
  // Only the receiving task touches it, one step at a time, so it needs no lock.
  std::map<int, int> next;  // per producer, the index expected next
  bool in_order = true;
  std::atomic<bool> ended = false;
  std::size_t received = 0;
  rt.spawn([&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
    while (std::optional<Item> item = co_await rx.receive()) {
      // The map default makes each producer's first expected index 0. Each item must match, then
      // the count steps: producer 2's third item must carry index 2.
      in_order = in_order && item->index == next[item->producer]++;
      ++received;
    }
    ended = true;
  });
  for (int p = 0; p < kProducers / 2; ++p) {
    // Each task holds its own copy of tx, so the channel stays open until every copy is destroyed.
    rt.spawn([p, tx]() -> asio::awaitable<void> {
      for (int i = 0; i < kEach; ++i) {
        tx.send({p, i});
        // Yielding every hundred sends interleaves the task producers with each other and with the
        // threads.
        if (i % 100 == 0) co_await yield_now();
      }
    });
  }
  std::vector<std::thread> threads;
  for (int p = kProducers / 2; p < kProducers; ++p)
    threads.emplace_back([p, tx] {
      for (int i = 0; i < kEach; ++i) tx.send({p, i});
    });
  // Joining first queues every thread's items before the test's own tx is dropped.
  for (auto& thread : threads) thread.join();
  { auto last = std::move(tx); }
  // The task producers finish and drop their copies here; once the backlog is drained, receive()
  // yields nullopt and the loop ends.
  rt.settle();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(in_order);
  // 6 producers × 2000 items = 12000.
  EXPECT_EQ(received, std::size_t{kProducers} * kEach);
}

TEST_F(ChannelTest, EndsAfterTheQueuedValuesAndRefusesSendsWithoutAReceiver) {
  auto [tx, rx] = channel<std::string>();
  // Empty but still open, since a sender exists.
  EXPECT_EQ(rx.try_receive(), std::unexpected(TryReceiveError::empty));
  EXPECT_TRUE(tx.send("one"));
  auto copy = tx;
  EXPECT_TRUE(copy.send("two"));
  { auto gone = std::move(tx); }
  // tx is gone but copy remains, so queued values still arrive and the channel is not closed.
  EXPECT_EQ(rx.try_receive(), "one");
  { auto gone = std::move(copy); }
  EXPECT_EQ(rx.try_receive(), "two");
  // Closed only after both senders are gone and the queue is empty.
  EXPECT_EQ(rx.try_receive(), std::unexpected(TryReceiveError::closed));

  auto [tx2, rx2] = channel<int>();
  EXPECT_FALSE(tx2.is_closed());
  { auto gone = std::move(rx2); }
  // Destroying the receiver closes the channel from the sender's side, and send then returns
  // false.
  EXPECT_TRUE(tx2.is_closed());
  EXPECT_FALSE(tx2.send(1));
}

TEST_F(ChannelTest, OneShotHandsOverAValueFromAnotherThread) {
  auto [tx, rx] = one_shot<std::string>();
  std::expected<std::string, Closed> got = std::unexpected(Closed{});
  rt.spawn([&]() -> asio::awaitable<void> { got = co_await rx.receive(); });
  // Leaves the task parked in receive(), so the value arrives while it waits, from a thread that
  // is not a worker.
  rt.settle();
  std::thread([tx = std::move(tx)]() mutable {
    EXPECT_TRUE(tx.send("quorvel://auth/callback?code=x"));
  }).join();
  rt.settle();
  EXPECT_EQ(got, "quorvel://auth/callback?code=x");
}

TEST_F(ChannelTest, OneShotEndsWithClosedWhenTheSenderGoesWithoutSending) {
  auto [tx, rx] = one_shot<int>();
  std::optional<std::expected<int, Closed>> got;
  rt.spawn([&]() -> asio::awaitable<void> { got = co_await rx.receive(); });
  rt.settle();
  // The sender is alive and has sent nothing, so the task is still waiting.
  EXPECT_FALSE(got.has_value());
  { auto gone = std::move(tx); }
  rt.settle();
  // Dropping an unused sender wakes the waiter with Closed.
  EXPECT_EQ(got, std::unexpected(Closed{}));

  auto [tx2, rx2] = one_shot<int>();
  EXPECT_EQ(rx2.try_receive(), std::unexpected(TryReceiveError::empty));
  EXPECT_TRUE(tx2.send(5));
  // A one_shot sender delivers once; the second send is refused and 5 stays the value.
  EXPECT_FALSE(tx2.send(6)) << "a spent sender sent again";
  EXPECT_EQ(rx2.try_receive(), 5);
  // After its one value the receiver reports closed rather than empty.
  EXPECT_EQ(rx2.try_receive(), std::unexpected(TryReceiveError::closed));

  auto [tx3, rx3] = one_shot<int>();
  { auto gone = std::move(rx3); }
  // Dropping the receiver closes a one_shot for the sender too.
  EXPECT_TRUE(tx3.is_closed());
  EXPECT_FALSE(tx3.send(1));
}

}  // namespace
}  // namespace quorvel::runtime::testing
