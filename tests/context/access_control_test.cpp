/*
 * Checks the access-control table built from the permission manifests: which manifests it holds,
 * how many permissions each has and their shape, what the default sets expand to, and which window
 * labels may call which command keys. One table is built on first use and shared by every test
 * through table(), and allowed() runs the same check_command the program uses, with the window and
 * webview labels set equal. Further tests pin the refusal message, the refusal of every command
 * from remote frames, the URL scope on the open_url grant, and the wildcard matching of window
 * labels.
 */
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/acl.hpp"
#include "context/commands.hpp"
#include "context/manifests.hpp"
#include "framework/facilities/opener.hpp"

namespace quorvel::context {
namespace {

// Built on first use and kept for the rest of the run, so the many lookups below do not rebuild
// it.
const AccessControlTable& table() {
  static const AccessControlTable t = build_access_control_table();
  return t;
}

// Only the manifest's default set can be expanded; any other set name gives an empty list.
// Commands are appended in member order and duplicates are kept, so the sizes checked below count
// grants, not distinct commands.
std::vector<std::string> commands_of_set(std::string_view manifest, std::string_view set) {
  // Expand through the table: grant-free, so resolve by hand over the manifests.
  std::vector<std::string> out;
  const auto& m = table().manifests.at(std::string(manifest));
  const PermissionSet* s = m.default_set && m.default_set->identifier == set ? &*m.default_set : nullptr;
  if (s == nullptr) return out;
  for (const auto& member : s->permissions) {
    // rfind splits at the last colon, so a member such as "core:app:default" resolves to set
    // "default" of manifest "core:app" and recurses into it.
    const auto colon = member.rfind(':');
    if (colon != std::string::npos) {
      auto nested = commands_of_set(std::string_view(member).substr(0, colon),
                                    std::string_view(member).substr(colon + 1));
      out.insert(out.end(), nested.begin(), nested.end());
      continue;
    }
    const Permission* p = table().permission(manifest, member);
    // A member naming no permission is reported as a test failure but skipped, so the remaining
    // members still count.
    if (p == nullptr) {
      ADD_FAILURE() << "missing " << manifest << ":" << member;
      continue;
    }
    out.insert(out.end(), p->commands_allowed.begin(), p->commands_allowed.end());
  }
  return out;
}

// Gives the window and its webview the same label and defaults to a local frame.
bool allowed(std::string_view window, std::string_view key,
             ExecutionContext frame = ExecutionContext::local) {
  return check_command(table(), key, CallOrigin{window, window, frame}).has_value();
}

// "popout-" followed by 32 hex digits.
constexpr std::string_view kPopout = "popout-0123456789abcdef0123456789abcdef";

TEST(PermissionManifests, MapHoldsTheProgramsManifestFirstThenTheFacilitiesInByteOrder) {
  std::vector<std::string> names;
  // Iteration follows the map's key order, so this checks both the names and that the program's
  // manifest sorts first: "_" precedes every lowercase letter in byte order.
  for (const auto& [name, manifest] : table().manifests) names.push_back(name);
  const std::vector<std::string> expected = {"__app-acl__",
                                             "autostart",
                                             "clipboard-manager",
                                             "core",
                                             "core:app",
                                             "core:event",
                                             "core:image",
                                             "core:menu",
                                             "core:path",
                                             "core:resources",
                                             "core:tray",
                                             "core:webview",
                                             "core:window",
                                             "deep-link",
                                             "dialog",
                                             "global-shortcut",
                                             "log",
                                             "opener",
                                             "os",
                                             "process",
                                             "updater",
                                             "window-state"};
  EXPECT_EQ(names, expected);
}

TEST(PermissionManifests, ProgramManifestHasAnAllowAndADenyPermissionPerCommand) {
  const auto& app = table().manifests.at("__app-acl__");
  EXPECT_FALSE(app.default_set.has_value());
  EXPECT_TRUE(app.permission_sets.empty());
  EXPECT_FALSE(app.global_scope_schema.has_value());
  // 76 is an allow and a deny permission for each of the 38 commands in kCommands.
  ASSERT_EQ(app.permissions.size(), 76u);

  std::vector<std::string> ids;
  for (const auto& [id, p] : app.permissions) {
    EXPECT_EQ(id, p.identifier);
    EXPECT_FALSE(p.scope_allowed || p.scope_denied || p.platforms || p.version || p.description) << id;
    ids.push_back(id);
  }
  // Every allow id sorts before every deny id, so the first 38 ids are allows and ids[i + 38] is
  // the deny for the same command; the pairing also relies on kCommands listing commands in the
  // order their kebab-case ids sort.
  for (size_t i = 0; i < kCommands.size(); ++i) {
    const auto& allow = app.permissions.at(ids[i]);
    const auto& deny = app.permissions.at(ids[i + 38]);
    EXPECT_EQ(allow.commands_allowed, std::vector<std::string>{std::string(kCommands[i].name)});
    EXPECT_TRUE(allow.commands_denied.empty());
    EXPECT_EQ(deny.commands_denied, std::vector<std::string>{std::string(kCommands[i].name)});
    EXPECT_TRUE(deny.commands_allowed.empty());
  }
  EXPECT_EQ(ids.front(), "allow-app-menu-popup");
  EXPECT_EQ(ids[38], "deny-app-menu-popup");
  // Ids are kebab-case forms of the command names, so app_ready is reachable only as
  // allow-app-ready.
  EXPECT_NE(table().permission("__app-acl__", "allow-app-ready"), nullptr);
  EXPECT_EQ(table().permission("__app-acl__", "allow-app_ready"), nullptr);

  const auto [shortest, longest] = std::minmax_element(
      ids.begin(), ids.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
  // 14 is "deny-" (5) plus "app-ready" (9); 31 below is "allow-" (6) plus
  // "window-title-double-click" (25).
  EXPECT_EQ(*shortest, "deny-app-ready");
  EXPECT_EQ(shortest->size(), 14u);
  EXPECT_EQ(*longest, "allow-window-title-double-click");
  EXPECT_EQ(longest->size(), 31u);
}

TEST(PermissionManifests, FacilityManifestsHaveThePermissionCountsAndShapes) {
  const std::vector<std::pair<std::string, size_t>> counts = {{"autostart", 6},
                                                              {"clipboard-manager", 14},
                                                              {"core", 0},
                                                              {"core:app", 32},
                                                              {"core:event", 8},
                                                              {"core:image", 10},
                                                              {"core:menu", 44},
                                                              {"core:path", 16},
                                                              {"core:resources", 2},
                                                              {"core:tray", 24},
                                                              {"core:webview", 36},
                                                              {"core:window", 158},
                                                              {"deep-link", 8},
                                                              {"dialog", 10},
                                                              {"global-shortcut", 10},
                                                              {"log", 2},
                                                              {"opener", 7},
                                                              {"os", 16},
                                                              {"process", 4},
                                                              {"updater", 8},
                                                              {"window-state", 6}};
  // The listed counts add up to 421.
  size_t total = 0;
  for (const auto& [name, count] : counts) {
    const auto& m = table().manifests.at(name);
    EXPECT_EQ(m.permissions.size(), count) << name;
    ASSERT_TRUE(m.default_set.has_value()) << name;
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_TRUE(m.default_set->description.empty());
    EXPECT_TRUE(m.permission_sets.empty());
    EXPECT_FALSE(m.global_scope_schema.has_value());
    total += m.permissions.size();
    for (const auto& [id, p] : m.permissions) {
      EXPECT_FALSE(p.description || p.version || p.platforms || p.scope_denied) << name << ":" << id;
      // Each deny- permission denies exactly one command and each allow- permission allows exactly
      // one with no scope; allow-default-urls is the single exception by id, being a scope-only
      // grant.
      if (id.starts_with("deny-")) {
        EXPECT_EQ(p.commands_denied.size(), 1u) << id;
        EXPECT_TRUE(p.commands_allowed.empty()) << id;
      } else if (id != "allow-default-urls") {
        EXPECT_EQ(p.commands_allowed.size(), 1u) << id;
        EXPECT_TRUE(p.commands_denied.empty()) << id;
        EXPECT_FALSE(p.scope_allowed) << id;
      }
    }
  }
  EXPECT_EQ(total, 421u);

  const Permission* urls = table().permission("opener", "allow-default-urls");
  ASSERT_NE(urls, nullptr);
  EXPECT_TRUE(urls->commands_allowed.empty());
  ASSERT_TRUE(urls->scope_allowed.has_value());
  // The default URL scope admits http, https, mailto and tel; the open_url grant's own scope
  // tested below is narrower.
  const std::vector<nlohmann::json> expected = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  EXPECT_EQ(*urls->scope_allowed, expected);
  // Sorts first because its id is the smallest in the opener manifest.
  EXPECT_EQ(table().manifests.at("opener").permissions.begin()->first, "allow-default-urls");
  // Two permission ids can name one command: both allow-ask and deny-confirm act on message.
  EXPECT_EQ(table().permission("dialog", "allow-ask")->commands_allowed, std::vector<std::string>{"message"});
  EXPECT_EQ(table().permission("dialog", "deny-confirm")->commands_denied,
            std::vector<std::string>{"message"});
  EXPECT_EQ(table().permission("core:window", "allow-set-always-on-top")->commands_allowed,
            std::vector<std::string>{"set_always_on_top"});
}

TEST(PermissionManifests, DefaultSetsExpandToTheirCommands) {
  // The core manifest has no permissions of its own, so its 92 commands all come from nested
  // default sets: 8+4+5+22+8+1+12+4+28 from the nine parts below.
  const auto core = commands_of_set("core", "default");
  EXPECT_EQ(core.size(), 92u);
  const std::vector<std::pair<std::string, size_t>> parts = {
      {"core:app", 8},       {"core:event", 4}, {"core:image", 5},   {"core:menu", 22},  {"core:path", 8},
      {"core:resources", 1}, {"core:tray", 12}, {"core:webview", 4}, {"core:window", 28}};
  for (const auto& [manifest, count] : parts)
    EXPECT_EQ(commands_of_set(manifest, "default").size(), count) << manifest;

  EXPECT_EQ(commands_of_set("opener", "default"),
            (std::vector<std::string>{"open_url", "reveal_item_in_dir"}));
  EXPECT_EQ(commands_of_set("dialog", "default"), (std::vector<std::string>{"message", "save", "open"}));
  EXPECT_EQ(commands_of_set("deep-link", "default"), std::vector<std::string>{"get_current"});
  // These plugins contribute no commands through their default sets.
  EXPECT_TRUE(commands_of_set("clipboard-manager", "default").empty());
  EXPECT_TRUE(commands_of_set("global-shortcut", "default").empty());
  const auto os = commands_of_set("os", "default");
  EXPECT_EQ(os.size(), 7u);
  // Seven os commands are in the default set, and hostname is not one of them.
  EXPECT_EQ(std::count(os.begin(), os.end(), "hostname"), 0);
}

TEST(CommandAccess, TableHas141KeysWith138ForMainWindowsAnd99ForQuickChat) {
  // Keys are what a page calls: bare names for the program's own commands and
  // "plugin:<name>|<command>" for facility commands.
  EXPECT_EQ(table().allowed_commands.size(), 141u);
  EXPECT_TRUE(table().denied_commands.empty());
  EXPECT_TRUE(table().global_scopes.empty());
  ASSERT_EQ(table().command_scopes.size(), 1u);
  // open_url is the only scoped command, and its scope state is cached under kOpenUrlScopeId.
  EXPECT_EQ(table().scope_state_cache.size(), 1u);
  EXPECT_TRUE(table().scope_state_cache.contains(kOpenUrlScopeId));

  size_t main = 0, quick = 0;
  for (const auto& [key, grants] : table().allowed_commands) {
    ASSERT_FALSE(grants.empty()) << key;
    for (const auto& grant : grants) {
      // Every grant is for local frames and none is narrowed to particular webviews, so the window
      // label alone decides access.
      EXPECT_EQ(grant.context, ExecutionContext::local);
      EXPECT_TRUE(grant.webviews.empty());
      EXPECT_EQ(grant.scope_id.has_value(), key == "plugin:opener|open_url") << key;
    }
    const bool in_main = allowed("main", key);
    // A popout window must get exactly what a main window gets, key by key.
    EXPECT_EQ(in_main, allowed(kPopout, key)) << key;
    main += in_main;
    quick += allowed("quickchat", key);
  }
  EXPECT_EQ(main, 138u);
  EXPECT_EQ(quick, 99u);

  // The program's own commands: 36 for main windows, 6 for quick chat, all 38 keyed by bare name.
  size_t own_main = 0, own_quick = 0;
  for (const auto& command : kCommands) {
    own_main += allowed("main", command.name);
    own_quick += allowed("quickchat", command.name);
    // windows is a bit mask, so a command can be granted to both kinds of window at once.
    EXPECT_EQ(allowed("main", command.name), (command.windows & kMainWindows) != 0) << command.name;
    EXPECT_EQ(allowed("quickchat", command.name), (command.windows & kQuickChat) != 0) << command.name;
  }
  EXPECT_EQ(own_main, 36u);
  EXPECT_EQ(own_quick, 6u);

  // "main" holds the event commands twice (the core set and its own grant); quick chat once.
  EXPECT_EQ(table().allowed_commands.find("plugin:event|emit")->second.size(), 3u);
}

TEST(CommandAccess, WindowsAreAdmittedOrRefusedByKey) {
  struct Case {
    std::string_view window;
    std::string_view key;
    bool allowed;
  };
  // Keys and labels match exactly: a changed case, a trailing space, a missing suffix or an extra
  // character each refuse, while "popout-" passes because the star may match nothing.
  const Case cases[] = {
      {"quickchat", "prefs_get", false},
      {"quickchat", "window_popout", false},
      {"quickchat", "plugin:window|close", false},
      {"quickchat", "plugin:clipboard-manager|read_text", false},
      {"quickchat", "plugin:deep-link|get_current", false},
      {"quickchat", "plugin:opener|open_url", false},
      {"quickchat", "runtime_config", true},
      {"quickchat", "platform_os", true},
      {"quickchat", "app_ready", true},
      {"quickchat", "auth_get_access_token", true},
      {"quickchat", "quickchat_continue", true},
      {"quickchat", "quickchat_hide", true},
      {"quickchat", "plugin:window|set_size", true},
      {"quickchat", "plugin:event|listen", true},
      {"main", "quickchat_hide", false},
      {"main", "quickchat_continue", false},
      {"main", "plugin:window|set_size", false},
      {"main", "plugin:window|close", true},
      {"main", "plugin:window|start_dragging", true},
      {"main", "plugin:clipboard-manager|write_text", true},
      {"main", "plugin:clipboard-manager|read_image", false},
      {"main", "plugin:deep-link|get_current", true},
      {"main", "plugin:opener|open_url", true},
      {"main", "plugin:opener|reveal_item_in_dir", false},
      {"main", "plugin:app|framework_version", true},
      {"main", "plugin:updater|check", false},
      {"main", "plugin:dialog|message", false},
      {"main", "plugin:process|exit", false},
      {"main", "plugin:os|platform", false},
      {"main", "plugin:log|log", false},
      {"main", "plugin:global-shortcut|register", false},
      {"main", "plugin:autostart|enable", false},
      {"main", "plugin:window-state|save_window_state", false},
      {"main", "Platform_os", false},
      {"main", "platform_os ", false},
      {"main", "no_such_command", false},
      {kPopout, "prefs_get", true},
      {"popout-", "prefs_get", true},
      {"popout", "prefs_get", false},
      {"Main", "prefs_get", false},
      {"mainx", "prefs_get", false},
      {"quickchat2", "app_ready", false},
      {"", "app_ready", false},
      {"settings", "plugin:event|listen", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed(c.window, c.key), c.allowed) << c.window << " " << c.key;
}

TEST(CommandAccess, RefusalNamesTheKeyAsCalled) {
  const auto refused = check_command(table(), "prefs_get", CallOrigin{"quickchat", "quickchat"});
  ASSERT_FALSE(refused.has_value());
  // The message repeats the key exactly as passed, plugin prefix included.
  EXPECT_EQ(refused.error(), "Command prefs_get not allowed by ACL");
  EXPECT_EQ(check_command(table(), "plugin:window|close", CallOrigin{"quickchat", "quickchat"}).error(),
            "Command plugin:window|close not allowed by ACL");
}

TEST(CommandAccess, RemoteFramesGetNoCommandInAnyWindow) {
  for (std::string_view window : {std::string_view("main"), std::string_view("quickchat"), kPopout}) {
    for (std::string_view key : {"app_ready", "plugin:event|listen", "runtime_config"}) {
      // The same keys pass from a local frame of the same window, so the refusal comes from the
      // frame alone.
      EXPECT_FALSE(allowed(window, key, ExecutionContext::remote)) << window << " " << key;
      EXPECT_TRUE(allowed(window, key)) << window << " " << key;
    }
  }
}

TEST(CommandAccess, OpenUrlGrantCarriesTheScopeOfHttpsAndMailto) {
  // On success check_command yields the matching grant, and its scope is looked up through the
  // table.
  const auto grant = check_command(table(), "plugin:opener|open_url", CallOrigin{"main", "main"});
  ASSERT_TRUE(grant.has_value());
  const CommandScope* scope = table().scope_of(**grant);
  ASSERT_NE(scope, nullptr);
  EXPECT_TRUE(scope->deny.empty());

  struct Case {
    std::string_view url;
    bool opens;
  };
  const Case cases[] = {
      {"https://quorvel.com/pricing", true},
      {"https://", true},
      {"mailto:someone@example.com", true},
      {"http://quorvel.com/", false},
      {"tel:+15551234", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {" https://quorvel.com", false},
      {"HTTPS://quorvel.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(framework::Opener::scope_admits(*scope, std::string(c.url), std::nullopt), c.opens) << c.url;
  }
  // Naming an application to open with is refused even for an admitted URL.
  EXPECT_FALSE(framework::Opener::scope_admits(*scope, "https://quorvel.com", "firefox"));
}

TEST(LabelPattern, MatchesWholeLabelsWithStarsForAnyRun) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // Patterns anchor at both ends and a star matches any run, including an empty one: "a*a" cannot
  // match "a" because the two literals cannot share one character, and "a*b*c" fails on "acb"
  // because literals must appear in order.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "amain", false},
      {"popout-*", "popout-", true},
      {"popout-*", "popout-ab", true},
      {"popout-*", "popout", false},
      {"*", "", true},
      {"*", "anything", true},
      {"", "", true},
      {"", "x", false},
      {"a*b", "ab", true},
      {"a*b", "axxb", true},
      {"a*b", "axxbc", false},
      {"a*a", "a", false},
      {"*b*", "abc", true},
      {"a*b*c", "abbc", true},
      {"a*b*c", "acb", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LabelPattern(c.pattern).matches(c.label), c.matches) << c.pattern << " " << c.label;
}

}  // namespace
}  // namespace quorvel::context
