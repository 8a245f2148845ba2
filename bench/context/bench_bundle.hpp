#pragma once

// Inputs of the asset benchmarks: file names shaped like a real web UI bundle's and script text that
// compresses like real scripts (repetitive structure, varying names and numbers).

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace quorvel::bench {

inline std::string script_text(size_t size, uint32_t seed = 7) {
  std::mt19937 random(seed);
  static const char* const kWords[] = {"render", "state",  "props",   "message", "thread", "inbox", "record",
                                       "update", "select", "handler", "value",   "items",  "queue", "filter"};
  std::string out;
  out.reserve(size + 256);
  while (out.size() < size) {
    const auto a = kWords[random() % 14], b = kWords[random() % 14], c = kWords[random() % 14];
    out += fmt::format(
        "function {0}_{1}{3}(e,t){{const n={2}[{3}]||{{}};if(!e)return null;"
        "for(let r=0;r<t.length;r++){{n.{1}=t[r].{0}??{4};}}return n.{2}({3});}}\n",
        a, b, c, random() % 100000, random() % 1000);
  }
  out.resize(size);
  return out;
}

// `count` keys: most under "/assets/" as "<name>-<8 hex>.<ext>", like a bundler's output.
inline std::vector<std::string> bundle_keys(size_t count) {
  std::mt19937 random(11);
  static const char* const kExt[] = {"js", "js", "js", "js", "css", "woff2", "svg", "mjs", "wasm"};
  std::vector<std::string> keys = {"/index.html", "/favicon.ico"};
  while (keys.size() < count) {
    keys.push_back(fmt::format("/assets/chunk{}-{:08x}.{}", keys.size(), random(), kExt[random() % 9]));
  }
  return keys;
}

}  // namespace quorvel::bench
