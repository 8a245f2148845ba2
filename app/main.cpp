#include "base/log.hpp"

int main() {
  quorvel::log::info(quorvel::log::kRoot, "quorvel desktop started");
  return 0;
}
