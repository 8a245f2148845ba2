/*
 * Matches greedily, remembering the last star; on a mismatch that star swallows one more text
 * character and the match resumes just after it. No character but "*" is special.
 */
#include "framework/glob.hpp"

namespace quorvel::framework {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with one backtrack point per star.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace quorvel::framework
