// Reading the browser's message stream: what is cut where, and what is refused.

#include <gtest/gtest.h>

#include "platform/chromium/devtools_message.hpp"

namespace quorvel::platform::chromium {

namespace {

using namespace std::literals;

// The sv literals keep the embedded NUL separators that a plain C string would cut off. The first
// feed has no separator, so nothing comes out. The second completes two messages and keeps {"x
// buffered.
TEST(DevToolsStream, CutsMessagesAtTheSeparatorAcrossReads) {
  MessageSplitter splitter;
  std::vector<std::string> out;
  splitter.feed("{\"id\":1,\"res"sv, out);
  EXPECT_TRUE(out.empty());
  splitter.feed("ult\":{}}\0{\"method\":\"A.b\"}\0{\"x"sv, out);
  EXPECT_EQ(out, (std::vector<std::string>{R"({"id":1,"result":{}})", R"({"method":"A.b"})"}));
}

TEST(DevToolsStream, SkipsAMessagePastTheLimitToTheNextSeparator) {
  // A limit of 8 accepts "12345678", which is exactly 8 characters, so the limit is inclusive.
  // feed returns how many messages it added.
  MessageSplitter small(8);
  std::vector<std::string> out;
  EXPECT_EQ(small.feed("12345678\0"sv, out), 0u);
  // Too long, across three reads; the message after it arrives whole.
  EXPECT_EQ(small.feed("1234"sv, out), 0u);
  EXPECT_EQ(small.feed("56789abc"sv, out), 0u);
  // The overlong message is 1234 + 56789abc + def, 15 characters in all, and is dropped at its
  // separator. "toolongtoolong" (14 characters) is dropped too, so this feed adds only two
  // messages.
  EXPECT_EQ(small.feed("def\0{\"a\":1}\0toolongtoolong\0{}\0"sv, out), 2u);
  EXPECT_EQ(out, (std::vector<std::string>{"12345678", R"({"a":1})", "{}"}));
}

// An answer's result is returned in params, an error object gives its message, and an event has a
// method but no id.
TEST(DevToolsStream, ReadsAnswersAndEventsAndRefusesTheRest) {
  auto answer = devtools_parse(R"({"id":7,"result":{"a":1},"sessionId":"S"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->id, 7);
  EXPECT_EQ(answer->params["a"], 1);
  EXPECT_EQ(answer->session_id, "S");

  auto failed = devtools_parse(R"({"id":8,"error":{"code":-32000,"message":"No target"}})");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error, "No target");

  auto event = devtools_parse(R"({"method":"Page.loadEventFired","params":{"timestamp":1}})");
  ASSERT_TRUE(event);
  EXPECT_FALSE(event->id);
  EXPECT_EQ(event->method, "Page.loadEventFired");

  // These cases cover non-objects, a string id, an id with neither result nor error, a non-string
  // or empty method, array params, a non-string sessionId, and a result without an id.
  for (const char* bad : {"", "[]", "not json", R"({"id":"1","result":{}})", R"({"id":1})", R"({"method":3})",
                          R"({"method":""})", R"({"method":"A","params":[]})",
                          R"({"sessionId":1,"method":"A"})", R"({"result":{}})"}) {
    EXPECT_FALSE(devtools_parse(bad)) << bad;
  }
}

}  // namespace

}  // namespace quorvel::platform::chromium
