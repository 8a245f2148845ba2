// The yardstick of the start-up benchmark: a C++ program that starts and ends.
#include <cstdio>

int main() {
  std::puts("started");
  return 0;
}
