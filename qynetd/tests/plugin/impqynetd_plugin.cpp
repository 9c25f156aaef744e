// A stand-in user-layer library: it registers nothing and says when it is
// loaded, so a test can count how often the front end opens it.
#include <cstdio>

namespace {
struct Announce {
  Announce() { std::printf("test libimpqynetd.so loaded\n"); }
} announce;
}  // namespace
