#include "src/auth/sign_in.hpp"

#include <gtest/gtest.h>

#include <string>

#include "runtime/one_shot.hpp"

namespace quorvel {
namespace {

const std::string kLink = "quorvel://auth/callback?code=c0de&state=st4te";

TEST(AuthDeliverCallback, TheWaitingSignInGetsTheWholeLinkOnce) {
  AuthState auth;
  auto [sender, receiver] = runtime::one_shot<std::string>();
  auth.pending.lock()->emplace(PendingSignIn{.callback = std::move(sender)});

  EXPECT_TRUE(auth_deliver_callback_to(auth, kLink));
  EXPECT_EQ(receiver.try_receive(), kLink);
  EXPECT_FALSE(auth_deliver_callback_to(auth, kLink));
  // The sign-in itself stays pending: only its sender was spent.
  EXPECT_TRUE(auth.pending.lock()->has_value());
}

TEST(AuthDeliverCallback, NobodyWaiting) {
  AuthState auth;
  EXPECT_FALSE(auth_deliver_callback_to(auth, kLink));

  // A sign-in that waits on its loopback listener has no sender.
  auth.pending.lock()->emplace();
  EXPECT_FALSE(auth_deliver_callback_to(auth, kLink));

  // A sign-in that stopped listening: the send fails and the sender is not kept.
  {
    auto [sender, receiver] = runtime::one_shot<std::string>();
    auth.pending.lock()->emplace(PendingSignIn{.callback = std::move(sender)});
  }
  EXPECT_FALSE(auth_deliver_callback_to(auth, kLink));
  EXPECT_FALSE((*auth.pending.lock())->callback.has_value());
}

}  // namespace
}  // namespace quorvel
