/*
 * Checks CommandError, the code and message answered to the web UI. Its JSON has just those two
 * fields, and its message is its own copy. Each conversion from a keyring, I/O or framework
 * failure answers a fixed sentence and writes the source's text to one warn line under the error
 * target.
 */
#include "src/error.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"

namespace quorvel {
namespace {

// The log target the conversions write to; the capture is filtered by it.
constexpr std::string_view kErrorTarget = "quorvel_desktop_lib::error";

TEST(CommandError, SerializesToCodeAndMessageOnly) {
  auto json =
      command_error_serialize(command_error_new(error_code::kNoUpdate, "There's no update ready yet."));
  EXPECT_EQ(json.dump(), R"({"code":"no_update","message":"There's no update ready yet."})");
}

TEST(CommandError, MessageOutlivesItsSource) {
  CommandError error = [] {
    // The sentence is a local that ends with the lambda, so the check below passes only if the
    // error kept its own copy.
    std::string sentence = "That link can't be opened.";
    return command_error_new(error_code::kNotAllowed, sentence);
  }();
  EXPECT_EQ(error.message, "That link can't be opened.");
}

// Each conversion answers a fixed sentence and sends the source's text to one warn line only.
TEST(CommandError, ConversionsKeepTheSourceTextInTheLogOnly) {
  log::Capture capture;
  struct Case {
    CommandError error;
    const char* code;
    const char* message;
    const char* line;
  };
  const Case cases[] = {
      {command_error_from_keyring("Element not found. (0x80070490)"), "keyring",
       "Quorvel couldn't use your system's secure storage. Try again.",
       "keyring error: Element not found. (0x80070490)"},
      {command_error_from_io(std::make_error_code(std::errc::no_space_on_device)), "io",
       "Quorvel couldn't read or write that file.", "io error: No space left on device"},
      {command_error_from_platform("window not found"), "internal",
       "Something went wrong in the Quorvel app. Try again.", "framework error: window not found"},
  };
  for (const auto& c : cases) {
    // Codes are C strings, so they are compared by content.
    EXPECT_STREQ(c.error.code, c.code);
    EXPECT_EQ(c.error.message, c.message);
    EXPECT_TRUE(capture.contains(log::Level::warn, kErrorTarget, c.line)) << c.line;
  }
  // Exactly three lines reach the target, one per conversion, all written while the case table was
  // built.
  EXPECT_EQ(capture.messages(kErrorTarget).size(), 3u);
}

}  // namespace
}  // namespace quorvel
