// Prints the operator types a front end's converter registry holds, one a
// line, for the generated operator tables of docs/frontends/. The PyTorch,
// TensorFlow and Darknet programs list theirs themselves (--mode=4,
// --show_qylayer); the PaddlePaddle and unified-model registries are
// reached here, through the listings their libraries export.

#include <cstring>
#include <iostream>

#include "common/program_help.h"

#if defined(QY_LIST_PADDLE)
namespace qy {
void dumpOps();  // libqynetpaddle: every registered type, ascending
}
#elif defined(QY_LIST_UNIFIED)
namespace qynetu {
void list_supported_ops();  // libqynetu: every registered layer type, ascending
}
#else
#error "QY_LIST_PADDLE or QY_LIST_UNIFIED selects the registry"
#endif

int main(int argc, char** argv) {
  if (qyhelp::asks_for_help(argc, argv)) {
    std::cout << "usage: " << argv[0] << "\n\nPrints the operators the front end converts, one a line.\n";
    return 0;
  }
  if (qyhelp::asks_for_version(argc, argv)) {
    qyhelp::print_version(argv[0]);
    return 0;
  }
  // Nothing filters the list: an argument is a mistake, not a query.
  if (argc > 1) {
    const char* slash = std::strrchr(argv[0], '/');
    std::cerr << (slash != nullptr ? slash + 1 : argv[0]) << ": unexpected argument " << argv[1]
              << ": the program takes none (--help, --version)" << std::endl;
    return 2;
  }
#if defined(QY_LIST_PADDLE)
  qy::dumpOps();
#else
  qynetu::list_supported_ops();
#endif
  return 0;
}
