// The outside world of the HTTP client's tests as a program of its own, for the tests of the
// Windows program under Wine: prints the port of its plain server, then serves until its
// standard input closes.
#include <iostream>
#include <string>

#include "client_world.h"

int main() {
  tarnwick::testing::ClientWorld world;
  std::cout << world.port() << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}
