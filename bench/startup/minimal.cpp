// The yardstick of bench/startup-ratio: a C++ program that prints one line,
// compiled and linked with the tool's own flags.
#include <cstdio>

int main() {
  std::fputs("minimal\n", stdout);
  return 0;
}
