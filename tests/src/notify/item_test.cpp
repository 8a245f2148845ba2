/*
 * Checks how notification records are read: item_from_value on ordered and sorted JSON, its
 * agreement with item_deserialize, defaults and rejections, the action-kind fallback and
 * string-only text extraction. It also checks NotifyState's memory of seen ids, bounded at 2000,
 * and its exact match on muted categories.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "src/notify/item.hpp"
#include "src/notify/notify_state.hpp"

namespace quorvel::notify {
namespace {

// Unwraps the ordered parse, so each case reaches the reader as a parsed value with its keys in
// source order.
base::OrderedJson parse(const char* text) {
  return base::json_parse_ordered(text).value();
}

// Keys the reader does not know, such as "priority" or an action's "extra", are skipped. An action
// without "label" or "kind" gets nullopt there, and without "destructive" gets false.
TEST(NotifyItem, ReadsAWholeRecordAndIgnoresUnknownKeys) {
  auto item = item_from_value(parse(R"({"id":"n-1","category":"MENTION","sensitivity":"sensitive",
      "title":"Hi","body":null,"deepLink":"/inbox/n-1?x=1","threadId":"t-1","priority":9,
      "actions":[{"id":"reply","label":"Reply"},{"id":"x","kind":"Snooze","destructive":true,"extra":1}],
      "createdAt":"2026-01-01T00:00:00Z","readAt":null,"customApp":{"name":"Forms"}})"));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->id, "n-1");
  EXPECT_EQ(item->category, "MENTION");
  EXPECT_EQ(item->sensitivity, "sensitive");
  EXPECT_EQ(item->title, "Hi");
  EXPECT_EQ(item->body, std::nullopt);
  EXPECT_EQ(item->deep_link, "/inbox/n-1?x=1");
  EXPECT_EQ(item->thread_id, "t-1");
  ASSERT_EQ(item->actions.size(), 2u);
  EXPECT_EQ(item->actions[0], (ItemAction{"reply", "Reply", std::nullopt, false}));
  EXPECT_EQ(item->actions[1], (ItemAction{"x", std::nullopt, "Snooze", true}));
  EXPECT_EQ(item->created_at, "2026-01-01T00:00:00Z");
  EXPECT_EQ(item->read_at, std::nullopt);
  EXPECT_EQ(item->custom_app, (CustomAppRef{"Forms"}));
}

// A record holding only "id" equals a default-constructed Item with that id.
TEST(NotifyItem, AbsentFieldsTakeTheirEmptyValues) {
  auto item = item_from_value(parse(R"({"id":"n-1"})"));
  ASSERT_TRUE(item);
  Item expected;
  expected.id = "n-1";
  EXPECT_EQ(*item, expected);
  // The same reader serves the service's replies, which arrive as sorted JSON.
  EXPECT_EQ(item_from_value(base::Json::parse(R"({"id":"n-2","customApp":null})"))->id, "n-2");
}

// Any one bad field rejects the whole record, including one bad element inside "actions" or a
// non-object "customApp". A null counts as wrong, not as absent, for category, sensitivity and
// actions.
TEST(NotifyItem, RejectsWholeRecordsOfTheWrongShape) {
  const char* cases[] = {
      R"({"category":"MENTION"})",                    // no id
      R"({"id":null})",                               // null where a text must be
      R"({"id":7})",                                  //
      R"({"id":"n","category":null})",                // null is not absence for the defaulted fields
      R"({"id":"n","sensitivity":null})",             //
      R"({"id":"n","actions":null})",                 //
      R"({"id":"n","title":5})",                      // a wrong type in an optional field
      R"({"id":"n","actions":[{"label":"Reply"}]})",  // an action without id
      R"({"id":"n","actions":[{"id":"a","destructive":null}]})",
      R"({"id":"n","actions":[{"id":"a"},7]})",  //
      R"({"id":"n","customApp":{"name":1}})",    //
      R"({"id":"n","customApp":"Forms"})",       //
      R"(["n"])",                                // not an object
      R"("n")",
  };
  for (const char* text : cases) EXPECT_FALSE(item_from_value(parse(text))) << text;
}

// The stream's messages are read straight from their value, the other records through the description:
// both take and refuse the same records, alike.
TEST(NotifyItem, TheValueReaderAgreesWithTheDescription) {
  // The cases mix accepted and rejected records. They include a duplicated "id", keys that differ
  // only in case ("Id", "ID", ignored), an empty object, and non-object roots.
  const char* cases[] = {
      R"({"id":"n-1","category":"MENTION","sensitivity":"sensitive","title":"Hi","body":null,
          "deepLink":"/inbox/n-1?x=1","threadId":"t-1","priority":9,"actions":[{"id":"reply","label":"Reply"},
          {"id":"x","kind":"Snooze","destructive":true,"extra":1}],"createdAt":"2026-01-01T00:00:00Z",
          "readAt":null,"customApp":{"name":"Forms"}})",
      R"({"id":"","category":"","sensitivity":"","Id":5,"ID":null})",
      R"({"id":"n","actions":[],"customApp":{}})",
      R"({"id":"n","actions":[{"id":"a","label":null,"kind":null,"destructive":false}]})",
      R"({"id":"n","customApp":{"name":null,"other":[1]}})",
      R"({"id":"n","id":"m"})",
      R"({"ID":"n"})",
      R"({})",
      R"({"id":"n","actions":[{"id":"a","label":3}]})",
      R"({"id":"n","actions":[{"id":"a","kind":[]}]})",
      R"({"id":"n","actions":[{"id":"a","destructive":"yes"}]})",
      R"({"id":"n","actions":[["a"]]})",
      R"({"id":"n","actions":{}})",
      R"({"id":"n","customApp":[]})",
      R"({"id":"n","readAt":false})",
      R"({"id":"n","createdAt":0})",
      R"({"id":"n","deepLink":{}})",
      R"({"id":"n","threadId":1.5})",
      R"({"id":"n","body":-1})",
      R"({"id":"n","category":null})",
      R"({"id":"n","actions":[{"label":"Reply"}]})",
      R"(null)",
      R"(5)",
  };
  for (const char* text : cases) {
    const auto value = parse(text);
    const auto read = item_from_value(value);
    const auto described = item_deserialize(value);
    // Both readers must first agree on whether to accept, and only then on the item itself.
    ASSERT_EQ(read.has_value(), described.has_value()) << text;
    if (read) {
      EXPECT_EQ(*read, *described) << text;
    }
    // The same text parsed as sorted JSON must give the same result, so the reader does not depend
    // on key order.
    const auto sorted = base::Json::parse(text);
    EXPECT_EQ(item_from_value(sorted), read) << text;
  }
}

// A sent "kind" is kept exactly as sent, in any case. Without one, the id is upper-cased, and
// "ä-reply" becomes "ä-REPLY", so the non-ASCII letter keeps its case.
TEST(NotifyItem, ActionKindIsTheKindAsSentOrTheIdUpperCased) {
  auto kind_of = [](const char* text) {
    return item_action_kind(item_action_deserialize(parse(text)).value());
  };
  EXPECT_EQ(kind_of(R"({"id":"snooze"})"), "SNOOZE");
  EXPECT_EQ(kind_of(R"({"id":"snooze","kind":"Snooze"})"), "Snooze");
  EXPECT_EQ(kind_of(R"({"id":"x","kind":"reply"})"), "reply");
  EXPECT_EQ(kind_of(R"({"id":"ä-reply"})"), "ä-REPLY");
}

// Only a JSON string yields text. Numbers, null, booleans, arrays and objects all give nullopt,
// even the one-string array ["a"].
TEST(NotifyItem, OnlyStringsAreTexts) {
  EXPECT_EQ(json_value_as_string(parse(R"("a")")), "a");
  for (const char* text : {"7", "null", "true", "[\"a\"]", "{}"})
    EXPECT_EQ(json_value_as_string(parse(text)), std::nullopt) << text;
}

TEST(NotifySeen, RemembersTheLast2000IdsAndForgetsTheOldest) {
  NotifyState state;
  EXPECT_TRUE(notify_mark_seen(state, "id-0"));
  EXPECT_FALSE(notify_mark_seen(state, "id-0"));
  for (int i = 1; i < 2000; ++i) ASSERT_TRUE(notify_mark_seen(state, "id-" + std::to_string(i)));
  EXPECT_FALSE(notify_mark_seen(state, "id-0"));  // still the 2000th
  EXPECT_TRUE(notify_mark_seen(state, "id-2000"));
  EXPECT_EQ(state.seen.lock()->ids.size(), 2000u);
  EXPECT_FALSE(notify_mark_seen(state, "id-1"));
  EXPECT_TRUE(notify_mark_seen(state, "id-0"));  // evicted, so new again; this evicts id-1
  EXPECT_TRUE(notify_mark_seen(state, "id-1"));
}

// Muted categories match exactly, so "mention" does not match "MENTION".
TEST(NotifySeen, MutedCategoriesCompareExactly) {
  NotifyState state;
  state.prefs.lock()->muted = {"MENTION"};
  EXPECT_TRUE(string_set_contains(state.prefs.lock()->muted, "MENTION"));
  EXPECT_FALSE(string_set_contains(state.prefs.lock()->muted, "mention"));
}

}  // namespace
}  // namespace quorvel::notify
