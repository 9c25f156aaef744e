#include "qycompiler_net_config.h"

namespace qycompiler {

bool concat_local_layer_optimize = true;
bool use_w_split_optimize = true;

}  // namespace qycompiler
