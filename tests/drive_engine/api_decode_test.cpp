/*
 * Feeds raw JSON bodies to the drive reply decoders: roots, single nodes, change pages, find pages
 * and shared pages. It checks the decoded values and which inputs are refused. Each refusal must
 * come back as a "bad_response" error whose message starts with kBadPrefix and holds the JSON
 * parser's own detail. The find and shared decoders also receive the cursor that was sent, so they
 * can spot a page that points back at itself.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/drive/engine/api.hpp"

namespace quorvel::drive {
namespace {

using ::testing::HasSubstr;

// Every message of a refused reply starts with this text.
constexpr std::string_view kBadPrefix = "Quorvel sent a reply this app doesn't understand (";

// The message of a "bad_response" failure, or "ok".
template <class T>
std::string outcome(const DriveResult<T>& result) {
  if (result) return "ok";
  // Every failing decode passed through this helper also checks that the error code is
  // bad_response.
  EXPECT_EQ(result.error().code, "bad_response");
  return result.error().message;
}

TEST(DriveDecodeTest, Roots) {
  auto empty = drive_api_decode_roots("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->roots.empty());
  // An empty object decodes to no roots and a policy whose two flags both default to true.
  EXPECT_EQ(empty->policy, (DrivePolicy{true, true}));

  auto one = drive_api_decode_roots(
      R"({"roots":[{"rootKey":"r","displayName":"My Drive","tableId":"t","kind":"SHARED_WITH_ME","extra":[1]}],
          "policy":{"desktopSyncEnabled":false}})");
  ASSERT_TRUE(one);
  // The unknown "extra" field is ignored. Fields the reply leaves out come back empty or false,
  // and SHARED_WITH_ME maps to RootKind::SharedWithMe.
  EXPECT_EQ(one->roots[0], (Root{"r", "My Drive", "t", "", false, RootKind::SharedWithMe}));
  // Only desktopSyncEnabled was given, so only the second flag turns false.
  EXPECT_EQ(one->policy, (DrivePolicy{true, false}));

  struct Bad {
    const char* body;
    const char* says;
  };
  // Refused: an unknown kind, a repeated key, a missing rootKey, wrong types, a null policy (null
  // is not taken as absent) and text that is not JSON. Each message must contain the parser's
  // detail.
  for (const Bad& c : {
           Bad{R"({"roots":[{"rootKey":"r","displayName":"d","tableId":"t","kind":"TEAM"}]})",
               "unknown variant `TEAM`"},
           Bad{R"({"roots":[{"rootKey":"r","displayName":"d","tableId":"t","kind":"DRIVE","rootKey":"s"}]})",
               "duplicate field `rootKey`"},
           Bad{R"({"roots":[{"displayName":"d","tableId":"t","kind":"DRIVE"}]})", "missing field `rootKey`"},
           Bad{R"({"roots":["x"]})", "expected struct Root"},
           Bad{R"({"policy":null})", "expected struct DrivePolicy"},
           Bad{R"({"policy":{"mountEnabled":null}})", "expected a boolean"},
           Bad{"[]", "expected struct RootsResponse"},
           Bad{"<html>", "at line 1 column"},
           Bad{"", "at line"},
       }) {
    std::string said = outcome(drive_api_decode_roots(c.body));
    EXPECT_THAT(said, ::testing::StartsWith(kBadPrefix)) << c.body;
    EXPECT_THAT(said, HasSubstr(c.says)) << c.body;
  }
}

TEST(DriveDecodeTest, NodesAndTheirIds) {
  struct Case {
    const char* node_id;  // as written in the JSON
    const char* result;   // the decoded id, or a text the failure holds
    bool ok;
  };
  // Ids may be strings or whole numbers within the signed 64-bit range. A number becomes its
  // decimal text, so 42 gives "42". 2^63 is one past the range, and fractions, even 2.0, booleans
  // and null are all refused.
  for (const Case& c :
       {Case{R"("abc")", "abc", true}, Case{"42", "42", true}, Case{"-7", "-7", true},
        Case{"9223372036854775807", "9223372036854775807", true},
        Case{"9223372036854775808", "untagged enum IdValue", false},
        Case{"1.5", "untagged enum IdValue", false}, Case{"2.0", "untagged enum IdValue", false},
        Case{"true", "untagged enum IdValue", false}, Case{"null", "untagged enum IdValue", false}}) {
    // Doubled braces in the format string stand for literal braces, so the case's id text is
    // placed as the raw JSON value of nodeId.
    auto node = drive_api_parse_reply(fmt::format(R"({{"nodeId":{},"nodeType":"FILE"}})", c.node_id));
    if (c.ok) {
      ASSERT_TRUE(node) << c.node_id;
      EXPECT_EQ(node->node_id, c.result);
    } else {
      EXPECT_THAT(outcome(node), HasSubstr(c.result)) << c.node_id;
    }
  }

  auto full = drive_api_parse_reply(
      R"({"nodeId":"n","path":"/a/b.txt","name":"b.txt","parentId":3,"nodeType":"FOLDER","sizeBytes":10,
          "sha256":"ab","version":2,"contentUpdatedAt":"2026-01-01T00:00:00Z","parentId2":{}})");
  ASSERT_TRUE(full);
  // The numeric parentId 3 becomes "3", and the unknown parentId2 is ignored.
  EXPECT_EQ(*full, (RemoteNode{"n", "/a/b.txt", "b.txt", "3", NodeType::Folder, 10, "ab", 2,
                               "2026-01-01T00:00:00Z"}));
  // A null parentId or version is read as absent and does not fail the decode.
  auto nulls = drive_api_parse_reply(R"({"nodeId":"n","nodeType":"FILE","parentId":null,"version":null})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->parent_id, std::nullopt);

  // Refused: an unknown or missing nodeType, a fractional size, a version given as a string, a
  // null path (unlike parentId) and a repeated nodeId.
  for (const char* bad : {R"({"nodeId":"n","nodeType":"LINK"})", R"({"nodeId":"n"})",
                          R"({"nodeId":"n","nodeType":"FILE","sizeBytes":1.5})",
                          R"({"nodeId":"n","nodeType":"FILE","version":"2"})",
                          R"({"nodeId":"n","nodeType":"FILE","path":null})",
                          R"({"nodeId":"n","nodeType":"FILE","nodeId":"m"})"})
    EXPECT_NE(outcome(drive_api_parse_reply(bad)), "ok") << bad;
}

TEST(DriveDecodeTest, ChangesPages) {
  auto page = drive_api_decode_changes(
      R"({"changes":[{"op":"SHARE","nodeId":5,"nodeType":"FILE"},
                     {"seq":9,"op":"MOVE","nodeId":"n","oldPath":"a","path":"b","nodeType":"FOLDER"}],
          "cursor":"c2","hasMore":true})");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->changes.size(), 2u);
  // An op the decoder does not know becomes ChangeOp::Unknown rather than failing the page, and a
  // missing seq is allowed.
  EXPECT_EQ(page->changes[0].op, ChangeOp::Unknown);
  EXPECT_EQ(page->changes[0].node_id, "5");
  EXPECT_EQ(page->changes[1].op, ChangeOp::Move);
  EXPECT_EQ(page->changes[1].old_path, "a");
  EXPECT_EQ(page->cursor, "c2");
  EXPECT_TRUE(page->has_more);
  EXPECT_FALSE(page->resync_required);

  // cursor is the only required field, and changes defaults to empty.
  auto empty = drive_api_decode_changes(R"({"cursor":"c"})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->changes.empty());

  // Refused: a missing or null cursor, a hasMore given as a string, a change without nodeType and
  // a repeated cursor.
  for (const char* bad :
       {R"({"changes":[]})", R"({"cursor":null})", R"({"cursor":"c","hasMore":"true"})",
        R"({"cursor":"c","changes":[{"op":"CREATE","nodeId":"n"}]})", R"({"cursor":"c","cursor":"d"})"})
    EXPECT_NE(outcome(drive_api_decode_changes(bad)), "ok") << bad;
  EXPECT_THAT(outcome(drive_api_decode_changes(R"({"cursor":null})")), HasSubstr("expected a string"));
}

TEST(DriveDecodeTest, FindPagesAndTheirPaging) {
  const std::optional<std::string> first;
  struct Case {
    const char* body;
    std::optional<std::string> sent;
    std::size_t items;
    bool has_more;
    std::optional<std::string> next;
  };
  // The second case shows that find pages are lenient where change pages are strict: a string
  // hasMore reads as false, with no next cursor. A page that ends drops any nextCursor it names.
  const Case cases[] = {
      {R"({"items":[{"nodeId":1,"nodeType":"FILE"}],"hasMore":true,"nextCursor":"c2"})", first, 1, true,
       "c2"},
      {R"({"hasMore":"true","nextCursor":"c2"})", first, 0, false, std::nullopt},
      {R"({"items":[],"hasMore":false,"nextCursor":"c2"})", first, 0, false, std::nullopt},
      {R"({"hasMore":true,"nextCursor":"c3"})", "c2", 0, true, "c3"},
  };
  for (const Case& c : cases) {
    auto page = drive_api_decode_find(c.body, c.sent);
    ASSERT_TRUE(page) << c.body;
    EXPECT_EQ(page->items.size(), c.items) << c.body;
    EXPECT_EQ(page->has_more, c.has_more) << c.body;
    EXPECT_EQ(page->next_cursor, c.next) << c.body;
  }
  for (const char* bad :
       {R"({"items":{}})", R"({"items":null})", R"({"items":[{"nodeId":1}]})", "[]", "\"x\"", "not json"})
    EXPECT_NE(outcome(drive_api_decode_find(bad, first)), "ok") << bad;
  // A page that claims more without a way to get it, or points back at itself, cuts the listing short: a
  // failed listing, never its end.
  struct Cut {
    const char* body;
    std::optional<std::string> sent;
  };
  // hasMore without a cursor, a cursor that is not a string, or a cursor equal to the one sent
  // would make a paging loop stop early or repeat forever. Both page decoders refuse all three.
  for (const Cut& c : {Cut{R"({"hasMore":true})", first}, Cut{R"({"hasMore":true,"nextCursor":7})", first},
                       Cut{R"({"items":[],"hasMore":true,"nextCursor":"c2"})", "c2"}}) {
    EXPECT_NE(outcome(drive_api_decode_find(c.body, c.sent)), "ok") << c.body;
    EXPECT_NE(outcome(drive_api_decode_shared(c.body, c.sent)), "ok") << c.body;
  }
}

TEST(DriveDecodeTest, SharedPages) {
  // Items without a node object (the entry holding only a role, the bare 7, the null node) are
  // skipped. A role that is not a string reads as absent.
  auto page = drive_api_decode_shared(
      R"({"items":[{"node":{"nodeId":"a","nodeType":"FOLDER"},"role":"EDITOR"},{"role":"OWNER"},7,
                   {"node":{"nodeId":"b","nodeType":"FILE"},"role":3},{"node":null}],
          "hasMore":true,"nextCursor":"n"})",
      std::nullopt);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->items.size(), 2u);
  EXPECT_EQ(page->items[0].role, "EDITOR");
  EXPECT_EQ(page->items[1].node.node_id, "b");
  EXPECT_EQ(page->items[1].role, std::nullopt);
  EXPECT_EQ(page->next_cursor, "n");
  // An items field that is not a list reads as an empty list.
  EXPECT_TRUE(drive_api_decode_shared(R"({"items":"none"})", std::nullopt)->items.empty());
  // A node that is present but incomplete fails the whole page, unlike an item that has no node.
  EXPECT_NE(outcome(drive_api_decode_shared(R"({"items":[{"node":{"nodeId":"a"}}]})", std::nullopt)), "ok");
  EXPECT_NE(outcome(drive_api_decode_shared("<html>", std::nullopt)), "ok");
}

}  // namespace
}  // namespace quorvel::drive
