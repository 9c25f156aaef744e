// Linked into every test program. Under LeakSanitizer a process checks for
// leaks when it exits; a child forked by a death test or a child run ends
// on a fatal path with its whole heap still reachable, so its check finds
// nothing and only costs time (most of such a test's run under the
// sanitizers). The leak check stays on in the test program itself.
#include <unistd.h>

namespace {
const pid_t test_program_pid = getpid();
}  // namespace

// LeakSanitizer asks this hook at exit, in each process, whether to skip
// its check; other builds never call it.
extern "C" int __lsan_is_turned_off() { return getpid() != test_program_pid ? 1 : 0; }
