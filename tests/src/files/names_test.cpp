/*
 * Tests the download helpers. They cover cleaning a proposed file name, decoding a name taken from
 * a save header, deciding whether a download URL may be fetched, pacing progress reports, reading
 * the announced body length and building a comparison key for paths. Each test runs a table of
 * inputs through one free function and compares the results case by case, with the input printed
 * when a case fails.
 */
#include "src/files/names.hpp"

#include <gtest/gtest.h>

#include "src/files/download.hpp"
#include "src/files/files_state.hpp"

namespace quorvel::files {
namespace {

TEST(FileNames, TheProposedNameIsCleaned) {
  // Only the text after the last slash or backslash is kept, so "Q1: plan?.pdf" survives and its
  // ':' and '?' become '_'. Tab, DEL and the two-byte control character each become one '_'.
  // Leading and trailing dots and spaces, including a trailing non-ASCII space, are trimmed, and a
  // name left empty becomes "download". Accented letters pass through unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"reports/2026\\Q1: plan?.pdf", "Q1_ plan_.pdf"},
      {"a<b>c|d\"e*f", "a_b_c_d_e_f"},
      {"tab\there\x7f\xc2\x85x", "tab_here__x"},
      {"  .. . ", "download"},
      {"", "download"},
      {"folder/", "download"},
      {"...hidden.txt...", "hidden.txt"},
      {"  name.txt\xe2\x80\x83", "name.txt"},
      {"r\xc3\xa9sum\xc3\xa9.pdf", "r\xc3\xa9sum\xc3\xa9.pdf"},
  };
  for (const auto& [suggested, expected] : cases)
    EXPECT_EQ(files_clean_name(suggested), expected) << suggested;

  // 250 characters, two bytes each, are cut to their first 200 characters.
  std::string long_name;
  for (int i = 0; i < 250; ++i) long_name += "\xc3\xa9";
  // 250 characters of two bytes each make 500 bytes, and the first 200 characters are 400 bytes,
  // so the cut falls between characters rather than inside one.
  EXPECT_EQ(files_clean_name(long_name), long_name.substr(0, 400));
}

TEST(FileNames, TheSaveHeaderName) {
  // Percent escapes are decoded in either letter case. An escape whose result is not valid UTF-8
  // (%FF) leaves the text as written, and so do a lone '%' and a non-hex escape. A tab is kept,
  // but a line break, raw non-ASCII bytes or a missing header give "download".
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "download"},           {"two%20words.txt", "two words.txt"},
      {"caf%C3%A9.txt", "caf\xc3\xa9.txt"}, {"caf%c3%a9.txt", "caf\xc3\xa9.txt"},
      {"a%FFb.txt", "a%FFb.txt"},           {"100%.txt", "100%.txt"},
      {"50%zz.txt", "50%zz.txt"},           {"tab\tname", "tab\tname"},
      {"line\nbreak", "download"},          {"caf\xc3\xa9", "download"},
  };
  for (const auto& [header, expected] : cases)
    EXPECT_EQ(files_header_name(header), expected) << header.value_or("-");
}

TEST(FileNames, DownloadAddressesAllowed) {
  // The cases show that https is required even for the first host, that ports, user info and
  // letter case do not matter, and that subdomains of the second and third hosts pass. The bare
  // third host is refused while the bare second host passes. Look-alike names, a host hidden after
  // '@' and IP literals are refused.
  const DownloadHosts hosts{"api.quorvel.com", "quorvel.com", "storage.example"};
  const std::pair<const char*, bool> cases[] = {
      {"https://api.quorvel.com/files/1", true},
      {"https://api.quorvel.com:8443/files/1", true},
      {"https://quorvel.com/x", true},
      {"https://QUORVEL.com/x", true},
      {"https://files.eu.quorvel.com/x", true},
      {"https://user:pw@files.quorvel.com/x", true},
      {"https://bucket.storage.example/key?X-Sig=1", true},
      {"https://a.b.storage.example/key", true},
      {"http://files.quorvel.com/x", false},
      {"http://api.quorvel.com/x", false},
      {"https://evilquorvel.com/x", false},
      {"https://quorvel.com.evil.example/x", false},
      {"https://quorvel.com@evil.example/x", false},
      {"https://storage.example/key", false},
      {"https://203.0.113.5/x", false},
      {"https://[::1]/x", false},
      {"ftp://files.quorvel.com/x", false},
      {"file:///C:/Windows/x", false},
  };
  for (const auto& [text, allowed] : cases) {
    // Every case must parse, so a false result comes from the host rule and not from the parser.
    auto url = base::Url::parse(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(files_url_allowed(*url, hosts), allowed) << text;
  }
}

TEST(FileNames, ProgressComesOncePer512KiB) {
  struct Case {
    std::size_t piece;
    std::vector<uint64_t> interim;
  };
  // A report is due once at least 524288 bytes have arrived since the last report. With 300 KiB
  // pieces that happens at 614400 and then at 1228800, since the next threshold, 1753088, is never
  // reached. The final total comes from done() and is not always an interim report.
  const Case cases[] = {
      {512 * 1024, {524288, 1048576, 1572864}},
      {16 * 1024, {524288, 1048576, 1572864}},
      {300 * 1024, {614400, 1228800}},
      {1572864, {1572864}},
  };
  for (const auto& c : cases) {
    ProgressCounter counter(1572864);
    std::vector<uint64_t> interim;
    for (std::size_t sent = 0; sent < 1572864; sent += c.piece) {
      // The last piece is clipped so the sum lands exactly on the total.
      if (auto due = counter.add(std::min(c.piece, 1572864 - sent))) {
        EXPECT_FALSE(due->done);
        EXPECT_EQ(due->total, 1572864u);
        interim.push_back(due->received);
      }
    }
    EXPECT_EQ(interim, c.interim) << c.piece;
    EXPECT_EQ(counter.done().received, 1572864u);
    EXPECT_TRUE(counter.done().done);
  }
  // A counter with no known total stays quiet below the threshold and reports no total when done.
  ProgressCounter small;
  EXPECT_FALSE(small.add(102400));
  EXPECT_EQ(small.done().total, std::nullopt);
}

TEST(FileNames, AnnouncedLengths) {
  // Negative values, embedded spaces and 2^64, which overflows uint64_t, give no length. When the
  // header repeats, the last value wins.
  const std::pair<HttpHeaders, std::optional<uint64_t>> cases[] = {
      {{{"content-length", "102400"}}, 102400},
      {{{"content-length", "0"}}, 0},
      {{}, std::nullopt},
      {{{"content-length", "-1"}}, std::nullopt},
      {{{"content-length", "12 34"}}, std::nullopt},
      {{{"content-length", "18446744073709551616"}}, std::nullopt},
      {{{"content-length", "5"}, {"content-length", "7"}}, 7},
  };
  for (const auto& [headers, length] : cases) EXPECT_EQ(files_announced_length(headers), length);
}

TEST(FileNames, PathsCompareWithEitherSeparator) {
  // Both separators map to '/' and runs of separators collapse, but letter case and a leading '/'
  // still tell keys apart.
  EXPECT_EQ(files_path_key("C:\\Users\\ada\\Downloads\\a.pdf"),
            files_path_key("C:/Users/ada/Downloads/a.pdf"));
  EXPECT_EQ(files_path_key("/home//ada\\\\a.pdf"), "/home/ada/a.pdf");
  EXPECT_NE(files_path_key("/home/ada/A.pdf"), files_path_key("/home/ada/a.pdf"));
  EXPECT_NE(files_path_key("/home/ada/a.pdf"), files_path_key("home/ada/a.pdf"));
}

}  // namespace
}  // namespace quorvel::files
