/*
 * Tests common channels made by make_channel, without a bound or with a capacity. send returns
 * whether the value was accepted, and recv, try_recv and recv_for read values. The channel closes
 * once the last Sender is gone, but values already queued can still be read.
 */
#include "common/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

namespace {

using namespace std::chrono_literals;

TEST(Channel, UnboundedSendNeverWaits) {
  auto [sender, receiver] = common::make_channel<int>();
  // Ten thousand sends, with no reads, all succeed on an unbounded channel.
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(sender.send(i));
  EXPECT_EQ(receiver.try_recv(), 0);
}

TEST(Channel, BoundedSendWaitsForRoomAndFailsOnceTheReceiverIsGone) {
  // Capacity 2: the third send blocks until a recv frees a slot.
  auto [sender, receiver] = common::make_channel<int>(2);
  ASSERT_TRUE(sender.send(1));
  ASSERT_TRUE(sender.send(2));
  auto blocked = std::async(std::launch::async, [&sender = sender] { return sender.send(3); });
  EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(receiver.recv(), 1);
  EXPECT_TRUE(blocked.get());

  auto refused = std::async(std::launch::async, [&sender = sender] { return sender.send(4); });
  EXPECT_EQ(refused.wait_for(50ms), std::future_status::timeout);
  // Dropping the receiver wakes the blocked sender, and its send returns false.
  receiver.reset();
  EXPECT_FALSE(refused.get());
}

TEST(Channel, ClosesWhenTheLastSenderGoesAndKeepsWhatIsQueued) {
  auto [sender, receiver] = common::make_channel<int>();
  // The copy keeps the channel open after `sender` is reset.
  common::Sender<int> copy = sender;
  ASSERT_TRUE(sender.send(7));
  sender.reset();
  int value = 0;
  EXPECT_EQ(receiver.recv_for(1ms, value), common::RecvStatus::value);
  EXPECT_EQ(value, 7);
  // Timeout rather than closed, because the copy is still alive.
  EXPECT_EQ(receiver.recv_for(1ms, value), common::RecvStatus::timeout);
  copy.reset();
  // With no sender left and nothing queued, recv returns nullopt and recv_for reports closed.
  EXPECT_EQ(receiver.recv(), std::nullopt);
  EXPECT_EQ(receiver.recv_for(1ms, value), common::RecvStatus::closed);
}

}  // namespace
