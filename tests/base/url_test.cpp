#include "base/url.hpp"
#include "base/text.hpp"
#include "base/url_host.hpp"

#include <gtest/gtest.h>

namespace quorvel::base {
namespace {

TEST(Url, Origins) {
  struct Case {
    const char* text;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"https://Example.COM:443/x", "https://example.com"},
      {"HTTPS://EXAMPLE.com", "https://example.com"},
      {"http://example.com:80/a?b#c", "http://example.com"},
      {"http://example.com:8080/", "http://example.com:8080"},
      {"http://127.0.0.1:00080", "http://127.0.0.1"},
      {"ws://api.example.com:443/ws", "ws://api.example.com:443"},
      {"wss://api.example.com:443/ws", "wss://api.example.com"},
      {"ws://h:8080", "ws://h:8080"},
      {"https://user:secret@host.example/", "https://host.example"},
      {"https://[::1]:8443/", "https://[::1]:8443"},
      {"https://[0:0:0:0:0:0:0:1]/", "https://[::1]"},
      {"https://ex%41mple.com/", "https://example.com"},
      {"  https://example.com/\n", "https://example.com"},
      {"https:example.com", "https://example.com"},
      {"https:\\\\example.com\\a", "https://example.com"},
      {"blob:https://example.com:443/uuid", "https://example.com"},
      {"mailto:someone@example.com", std::nullopt},
      {"about:blank", std::nullopt},
      {"file:///C:/x.txt", std::nullopt},
      {"quorvel://open?path=%2Finbox", std::nullopt},
      {"https://", std::nullopt},
      {"https://ex ample.com/", std::nullopt},
      {"https://example.com:65536/", std::nullopt},
      {"https://example.com:8a/", std::nullopt},
      {"https://example.com:demo", std::nullopt},
      {"http://[www.example.com]/", std::nullopt},
      {"https://ex ample.org/", std::nullopt},
      {"https://example.255/", std::nullopt},
      {"https://ex\xC3\xA9mple.com/", "https://xn--exmple-cva.com"},
      {"https://1.2.3/", "https://1.2.0.3"},
      {"https://corp.example;script-src/", "https://corp.example;script-src"},
      {"/relative/path", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_origin(c.text), c.origin) << c.text;
}

// The host examples of the URL standard, and the international and IPv4 forms links and policy values carry.
TEST(Url, HostsAsBrowsersReadThem) {
  struct Case {
    const char* host;
    std::optional<std::string> parsed;
  };
  const Case cases[] = {
      {"EXAMPLE.COM", "example.com"},
      {"example%2Ecom", "example.com"},
      {"fa\xC3\x9F.example", "xn--fa-hia.example"},
      {"m\xC3\xBCnchen.de", "xn--mnchen-3ya.de"},
      {"M\xC3\x9CNCHEN.DE", "xn--mnchen-3ya.de"},
      {"xn--mnchen-3ya.de", "xn--mnchen-3ya.de"},
      {"\xEF\xBD\x85xample.com", "example.com"},  // full-width "e"
      {"a\xE3\x80\x82"
       "b",
       "a.b"},  // ideographic full stop
      {"-leading-.example", "-leading-.example"},
      {"0", "0.0.0.0"},
      {"%30", "0.0.0.0"},
      {"0x", "0.0.0.0"},
      {"0xffffffff", "255.255.255.255"},
      {"1.2.3", "1.2.0.3"},
      {"127.1", "127.0.0.1"},
      {"0x7f.0.0.1", "127.0.0.1"},
      {"0177.0.0.1", "127.0.0.1"},
      {"3232235521", "192.168.0.1"},
      {"1.2.3.4.", "1.2.3.4"},
      {"[0:0::1]", "[::1]"},
      {"[0:0::1%5D", std::nullopt},
      {"[0:0::%31]", std::nullopt},
      {"09", std::nullopt},
      {"example.255", std::nullopt},
      {"example^example", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"4294967296", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {"0xg", "0xg"},
      {"0xg.1", std::nullopt},
      {"xn--a.example", std::nullopt},  // not punycode
      {"a\xE2\x80\x8D"
       "b.example",
       std::nullopt},  // a joiner out of place
      {"\xD7\x90"
       "a.example",
       std::nullopt},  // right-to-left label that ends left-to-right
      {"ex%25ample", std::nullopt},
      {"ex%zzample", std::nullopt},
      {"\xFF.example", std::nullopt},
      {"%C3%BC.example", "xn--tda.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(special_host_parse(c.host), c.parsed) << c.host;
}

TEST(Url, NormalisedText) {
  struct Case {
    const char* text;
    const char* normalised;
  };
  const Case cases[] = {
      {"HTTPS://example.com/a b", "https://example.com/a%20b"},
      {"https://example.com", "https://example.com/"},
      {"https://EXAMPLE.com:443/a/./b/../c", "https://example.com/a/c"},
      {"https://example.com/a/%2E%2e/b/c/..", "https://example.com/b/"},
      {"https://example.com/../../x", "https://example.com/x"},
      {"https://example.com/caf\xC3\xA9?q=\"x y\"#f g", "https://example.com/caf%C3%A9?q=%22x%20y%22#f%20g"},
      {"https://example.com/50%/x%zz", "https://example.com/50%/x%zz"},
      {"https://example.com/?a='b'", "https://example.com/?a=%27b%27"},
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
      {"about:blank", "about:blank"},
      {"quorvel://Notification/ABC-1?x=1", "quorvel://Notification/ABC-1?x=1"},
      {"quorvel://open?path=/inbox", "quorvel://open?path=/inbox"},
      {"quorvel-app://localhost/index.html", "quorvel-app://localhost/index.html"},
      {"file:///C:/a b.txt", "file:///C:/a%20b.txt"},
      {"HTTP://user@[::1]:80/", "http://user@[::1]/"},
      {"https://////example.com///", "https://example.com///"},
      {"https://example.com/././foo", "https://example.com/foo"},
      {"https://example.org//", "https://example.org//"},
      {"https://example.com/[]?[]#[]", "https://example.com/[]?[]#[]"},
      {"https://example/%?%#%", "https://example/%?%#%"},
      {"https://user:password@example.org/", "https://user:password@example.org/"},
      {"https://m\xC3\xBCnchen.de/stra\xC3\x9F"
       "e",
       "https://xn--mnchen-3ya.de/stra%C3%9Fe"},
      {"http://0x7f.1:8080/", "http://127.0.0.1:8080/"},
      {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
      {"web+demo:/a/..//not-a-host/", "web+demo:/.//not-a-host/"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->text(), c.normalised) << c.text;
  }
}

TEST(Url, Components) {
  auto link = Url::parse("quorvel://notification/0a1b2c3d-0000-4000-8000-00000000000F/more?x=1");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->scheme(), "quorvel");
  EXPECT_FALSE(link->is_special());
  EXPECT_EQ(link->host(), "notification");
  ASSERT_TRUE(link->path_segments());
  EXPECT_EQ(*link->path_segments(),
            (std::vector<std::string>{"0a1b2c3d-0000-4000-8000-00000000000F", "more"}));
  EXPECT_EQ(link->query(), "x=1");

  auto no_path = Url::parse("quorvel://auth");
  ASSERT_TRUE(no_path);
  EXPECT_EQ(no_path->host(), "auth");
  EXPECT_TRUE(no_path->path_segments()->empty());

  auto no_host = Url::parse("quorvel:open");
  ASSERT_TRUE(no_host);
  EXPECT_FALSE(no_host->has_host());
  EXPECT_EQ(no_host->host(), "");
  EXPECT_FALSE(no_host->path_segments());
  EXPECT_EQ(no_host->path(), "open");

  auto app = Url::parse("http://quorvel-app.localhost:1430/assets/x.js");
  ASSERT_TRUE(app);
  EXPECT_EQ(app->host(), "quorvel-app.localhost");
  EXPECT_EQ(app->port(), 1430);
  EXPECT_EQ(app->path(), "/assets/x.js");
  EXPECT_FALSE(Url::parse("https://example.com")->port());
}

TEST(Url, Encodings) {
  EXPECT_EQ(percent_encode("/inbox/42"), "%2Finbox%2F42");
  EXPECT_EQ(percent_encode("Az09-._~ +&=%"), "Az09-._~%20%2B%26%3D%25");
  EXPECT_EQ(percent_encode("caf\xC3\xA9"), "caf%C3%A9");
  EXPECT_EQ(form_encode("a b+c&d=e~*"), "a+b%2Bc%26d%3De~%2A");
  EXPECT_EQ(percent_decode("%2Finbox%2f42+x"), "/inbox/42+x");
  EXPECT_EQ(form_decode("a+b%2B%zz%4"), "a b+%zz%4");
  EXPECT_EQ(form_decode("caf%C3%A9"), "caf\xC3\xA9");
  EXPECT_EQ(form_decode("%FF%C3"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  for (std::string_view text : {"", "plain", "a b/c?d=e&f", "\xE2\x82\xAC 100%"}) {
    EXPECT_EQ(percent_decode(percent_encode(text)), text);
    EXPECT_EQ(form_decode(form_encode(text)), text);
  }
}

TEST(Url, Utf8Lossy) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"ok \xE2\x82\xAC", "ok \xE2\x82\xAC"},
      {"\x80", "\xEF\xBF\xBD"},
      {"a\xE2\x82", "a\xEF\xBF\xBD"},  // truncated sequence: one replacement
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(Url, QueryPairsLastDuplicateWins) {
  auto link = Url::parse("quorvel://open?path=%2Finbox%2F42&tab=a+b&tab=c&&flag&=v&x=%E2%82%AC");
  ASSERT_TRUE(link);
  const auto pairs = link->query_pairs();
  ASSERT_EQ(pairs.size(), 6u);
  EXPECT_EQ(pairs[0], QueryPair("path", "/inbox/42"));
  EXPECT_EQ(pairs[1], QueryPair("tab", "a b"));
  EXPECT_EQ(pairs[3], QueryPair("flag", ""));
  EXPECT_EQ(pairs[4], QueryPair("", "v"));
  const auto map = form_map(*link->query());
  EXPECT_EQ(map.at("tab"), "c");
  EXPECT_EQ(map.at("x"), "\xE2\x82\xAC");
  EXPECT_EQ(map.size(), 5u);
}

TEST(Url, AppendsQueryPairs) {
  const std::vector<QueryPair> pairs = {{"redirect_uri", "http://127.0.0.1:4321/callback"},
                                        {"device_name", "Quorvel desktop"}};
  const char* expected_tail =
      "redirect_uri=http%3A%2F%2F127.0.0.1%3A4321%2Fcallback&device_name=Quorvel+desktop";
  struct Case {
    const char* base;
    std::string expected;
  };
  const Case cases[] = {
      {"https://api.example.com/user/native-login",
       std::string("https://api.example.com/user/native-login?") + expected_tail},
      {"https://api.example.com/login?a=1",
       std::string("https://api.example.com/login?a=1&") + expected_tail},
      {"https://api.example.com/login?", std::string("https://api.example.com/login?") + expected_tail},
      {"https://api.example.com/login#top",
       std::string("https://api.example.com/login?") + expected_tail + "#top"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Url::parse(c.base)->with_query_pairs(pairs).text(), c.expected) << c.base;
  EXPECT_EQ(form_join(pairs), expected_tail);
}

}  // namespace
}  // namespace quorvel::base
