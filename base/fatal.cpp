/*
 * Reports an unrecoverable error on standard error, then in the flushed log, and aborts the
 * process.
 */
#include "base/fatal.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/log.hpp"

namespace quorvel::base {

void fatal(std::string_view message) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  log::write(log::Level::error, "quorvel_desktop_lib", message);
  log::flush();
  std::abort();
}

}  // namespace quorvel::base
