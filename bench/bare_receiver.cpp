// The storing bare receiver as a program, for the Node benchmarks: `bare_receiver LIBRARY` makes the
// library, prints "port N", takes one stream on that port and, once its standard input closes (after
// the sender ended), prints "stored N dropped N" (turns written, events its full queue dropped).
#include <cstdio>
#include <iostream>
#include <string>

#include "bare_receiver.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_receiver LIBRARY\n");
    return 2;
  }
  tavrin::bench::BareReceiver receiver(argv[1]);
  std::printf("port %u\n", static_cast<unsigned>(receiver.port()));
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
  }
  receiver.finish();
  std::printf("stored %llu dropped %llu\n", static_cast<unsigned long long>(receiver.stored("parameter_changed")),
              static_cast<unsigned long long>(receiver.dropped()));
  return 0;
}
