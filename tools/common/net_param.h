// The per-model record a command-line program or a flat entry hands to its
// front end (Darknet, Caffe and unified-model compilers copy it by value).
#ifndef TOOLS_COMMON_NET_PARAM_H_
#define TOOLS_COMMON_NET_PARAM_H_

#include <cstdint>
#include <string>

struct net_param_t {
  std::string net_name;  // empty: the front end's default name
  bool use_dyn = false;  // compile for dynamic run
  int32_t max_n = 0;     // batch; 0 = not given
  int32_t max_h = 0;     // input height; 0 = not given
  int32_t max_w = 0;     // input width; 0 = not given
  int32_t net_prec = 0;  // 1 = INT8, 0 = otherwise
};

#endif  // TOOLS_COMMON_NET_PARAM_H_
