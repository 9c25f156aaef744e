// Runs compile_cwrap once per (model, weights, outdir) triple given, in
// one process: the tests of what lasts for a process (the user-layer
// library) start it with the environment they need.
#include <cstdio>

#include "compile/qynetd_compiler.h"
#include "qylog.h"

int main(int argc, char** argv) {
  qylog::init(argv[0]);
  for (int i = 1; i + 2 < argc; i += 3) {
    compile_cwrap("compile", argv[i], argv[i + 1], argv[i + 2], "QY7104X", "", "", 2, false, true,
                  false);
  }
  return 0;
}
