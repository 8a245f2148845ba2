/*
 * Checks drive_api_request and the operations built on it against a ScriptedService, whose queued
 * answers and failures are used up one call at a time. It covers how transport failures and HTTP
 * refusals map onto DriveError values, the log lines that go with them, the text shown for each
 * error, and the request bodies that are sent. Request bodies are canonical JSON, with keys sorted
 * at every depth.
 */
#include <deque>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "engine_fixture.hpp"
#include "runtime/runtime.hpp"
#include "src/drive/engine/api.hpp"

namespace quorvel::drive {
namespace {

using boost::asio::awaitable;
using ::testing::ElementsAre;

using testing::ScriptedService;

class DriveRequestTest : public ::testing::Test {
 protected:
  template <class T>
  T run(awaitable<T> task) {
    std::optional<T> out;
    rt.spawn([&]() -> awaitable<void> { out.emplace(co_await std::move(task)); });
    rt.settle();
    return std::move(*out);
  }

  // A single worker keeps the order of scripted answers and calls fixed.
  runtime::Runtime rt{runtime::Runtime::Options{.workers = 1}};
  ScriptedService service;
  // Members are built in declaration order, so service exists before its fn() is taken here.
  DriveRequestFn request = service.fn();
};

TEST(JsonCanonicalizeTest, SortsKeysAtEveryDepthAndKeepsListOrder) {
  auto value = base::json_parse_ordered(
      R"({"tableId":"t","cursor":null,"limit":500,"files":[{"size":1,"relativePath":"b"},{"z":[{"b":1,"a":2}],"a":0}],
          "ab":1,"a":{"é":1,"z":2,"B":3}})");
  ASSERT_TRUE(value);
  // Keys are ordered by their bytes, so "B" comes before "z" and the two-byte "é" sorts last. "a"
  // comes before "ab". List order and null values are kept.
  EXPECT_EQ(json_canonicalize(*value).dump(),
            R"({"a":{"B":3,"z":2,"é":1},"ab":1,"cursor":null,"files":[{"relativePath":"b","size":1},)"
            R"({"a":0,"z":[{"a":2,"b":1}]}],"limit":500,"tableId":"t"})");
}

TEST_F(DriveRequestTest, FailuresOfTheCallBecomeDriveErrors) {
  // The queued failures map in order: signed_out and offline become their own errors, and any
  // other code becomes a drive error with the given message.
  service.fail("signed_out");
  service.fail("offline");
  service.fail("keyring", "Quorvel couldn't use your system's secure storage. Try again.");
  service.answer(204, "");
  EXPECT_EQ(run(drive_api_request(request, "trash", {})).error(), DriveError::signed_out());
  EXPECT_EQ(run(drive_api_request(request, "trash", {})).error(), DriveError::offline());
  EXPECT_EQ(run(drive_api_request(request, "trash", {})).error(),
            DriveError::drive("keyring", "Quorvel couldn't use your system's secure storage. Try again."));
  // A 204 with an empty body succeeds with an empty string. Empty arguments are sent as null, as
  // the next line shows.
  EXPECT_EQ(run(drive_api_request(request, "uploads/create", {})).value(), "");
  EXPECT_EQ(service.sent.back(), "/quorveldb/drive/uploads/create null");
}

TEST_F(DriveRequestTest, RefusalsAreReadFromTheBodyOrTheStatus) {
  struct Case {
    uint16_t status;
    std::string body;
    DriveError error;
  };
  // An errorCode string wins over error.code, and a numeric errorCode is ignored. errors[0] wins
  // over error.message. A 403 without JSON becomes REJECTED, a 404 always becomes NOT_FOUND, and a
  // 401 means signed out. 5xx and 429 count as offline whatever the body says. A 400 or 422 that
  // carries no code is an unusable answer.
  const Case cases[] = {
      {409, R"({"statusCode":409,"errorCode":"NAME_CONFLICT","error":{"message":"m"}})",
       DriveError::drive("NAME_CONFLICT", "m")},
      {400, R"({"error":{"code":"QUOTA_EXCEEDED","message":"second"},"errors":["first"]})",
       DriveError::drive("QUOTA_EXCEEDED", "first")},
      {400, R"({"errorCode":5,"error":{"code":"GONE"}})", DriveError::drive("GONE", "")},
      {403, "<html><body>Forbidden</body></html>", DriveError::drive("REJECTED", "")},
      {404, "", DriveError::drive("NOT_FOUND", "")},
      {404, R"({"errors":["no such item"]})", DriveError::drive("NOT_FOUND", "no such item")},
      {401, R"({"message":"expired"})", DriveError::signed_out()},
      {502, "Bad gateway", DriveError::offline()},
      {500, R"({"errors":[1]})", DriveError::offline()},
      {429, "", DriveError::offline()},
      {400, "{}", DriveError::unusable_answer()},
      {422, "not json", DriveError::unusable_answer()},
  };
  for (const Case& c : cases) {
    service.answer(c.status, c.body);
    log::Capture capture;
    EXPECT_EQ(run(drive_api_request(request, "stat", {})).error(), c.error) << c.body;
    const auto warned = capture.messages(log::Level::warn, kApiLogTarget);
    // Only the 403 writes a warning. All other refusals are silent on this log target.
    if (c.status == 403) {
      EXPECT_THAT(warned, ElementsAre("drive: a request was refused before it reached Quorvel (403)"));
    } else {
      EXPECT_TRUE(warned.empty()) << c.body;
    }
  }
}

TEST(DriveErrorTextTest, EveryErrorHasItsSentence) {
  struct Case {
    DriveError error;
    const char* text;
    const char* debug;
  };
  // Known codes have fixed sentences. An unknown code shows its own message, or a general sentence
  // when the message is empty. Codes are case-sensitive, so "forbidden" does not match FORBIDDEN.
  const Case cases[] = {
      {DriveError::offline(), "Quorvel Drive can't reach Quorvel right now.", "Offline"},
      {DriveError::signed_out(), "Sign in to Quorvel to keep Drive in sync.", "SignedOut"},
      {DriveError::drive("REJECTED", "x"), "Quorvel couldn't accept a Drive request. It will try again.",
       R"(Drive { code: "REJECTED", message: "x" })"},
      {DriveError::drive("QUOTA_EXCEEDED", ""), "Your Drive is full. Free up space to keep syncing.",
       nullptr},
      {DriveError::drive("FILE_TOO_LARGE", ""), "A file is too large to upload to Drive.", nullptr},
      {DriveError::drive("FORBIDDEN", ""), "You don't have permission to change that item.", nullptr},
      {DriveError::drive("forbidden", "lower case is another code"), "lower case is another code", nullptr},
      {DriveError::drive("VERSION_CONFLICT", ""), "Something went wrong syncing Quorvel Drive.",
       R"(Drive { code: "VERSION_CONFLICT", message: "" })"},
      {DriveError::drive("local_io", "say \"hi\"\n"), "say \"hi\"\n",
       R"(Drive { code: "local_io", message: "say \"hi\"\n" })"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drive_api_error_text(c.error), c.text);
    if (c.debug) {
      EXPECT_EQ(drive_error_debug(c.error), c.debug);
    }
  }
}

TEST_F(DriveRequestTest, OperationsReadTheRecordsTheyNeed) {
  service.answer(200, R"({"folders":[{"nodeId":1,"nodeType":"FOLDER","path":"/a"}]})");
  service.answer(200, R"({"created":[{"nodeId":2,"nodeType":"FOLDER"}]})");
  service.answer(200, R"({"folders":[]})");
  service.answer(200, R"({"folders":[{"nodeId":3}]})");
  service.answer(200, "not json");
  // The path "a\\b/" is sent as "/a/b": the backslash becomes a slash, a leading slash is added
  // and the trailing one is dropped.
  EXPECT_EQ(run(drive_api_mkdir(request, "t", "a\\b/")).value().node_id, "1");
  // The folder can come back under "folders" or under "created".
  EXPECT_EQ(run(drive_api_mkdir(request, "t", "a")).value().node_id, "2");
  EXPECT_EQ(run(drive_api_mkdir(request, "t", "a")).error(), DriveError::unusable_answer());
  // This checks the code only: a listed folder without nodeType fails as a bad_response.
  EXPECT_EQ(run(drive_api_mkdir(request, "t", "a")).error().code, "bad_response");
  EXPECT_EQ(run(drive_api_mkdir(request, "t", "a")).error(), DriveError::unusable_answer());
  EXPECT_EQ(service.sent[0], R"(/quorveldb/drive/mkdir {"parents":true,"paths":["/a/b"],"tableId":"t"})");

  service.answer(200, R"({"url":"https://files/x"})");
  service.answer(200, R"({"url":null})");
  EXPECT_EQ(run(drive_api_download_url(request, "t", "n")).value(), "https://files/x");
  // A null url is treated as offline, not as a bad answer.
  EXPECT_EQ(run(drive_api_download_url(request, "t", "n")).error(), DriveError::offline());

  service.answer(200, R"({"node":{"nodeId":"n","nodeType":"FILE","version":4}})");
  service.answer(200, R"({"ok":true})");
  EXPECT_EQ(run(drive_api_replace(request, "t", "s", "n", 3)).value()->version, 4);
  // An {"ok":true} reply without a node gives no node. An absent expected version is sent as null,
  // with the keys in sorted order.
  EXPECT_EQ(run(drive_api_replace(request, "t", "s", "n", std::nullopt)).value(), std::nullopt);
  EXPECT_EQ(
      service.sent.back(),
      R"(/quorveldb/drive/fs/replace {"expectedTargetVersion":null,"sourceNodeId":"s","tableId":"t","targetNodeId":"n"})");
}

}  // namespace
}  // namespace quorvel::drive
