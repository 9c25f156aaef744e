// The converter registry of the Darknet front end: one row per layer kind
// the front end deploys, keyed by `dn_kind`, with the kind's deployment, the
// section names the description check takes for it and that check. The rows
// are registered beside their deployments (layer_deploy.cpp) by static
// kind_reg objects; the checks live with the description reader
// (cfg_check.cpp).
//
// The registry is ascending by `dn_kind`, so the order of the enumerators is
// the order of the kinds listing (--show_qylayer).
#ifndef QYNETD_KINDS_H_
#define QYNETD_KINDS_H_

#include <string>
#include <vector>

#include "common/registry.h"
#include "dn_layer.h"

extern "C" {
struct qynetwork;
}

namespace qynetd {

// One section's walk in cfg_check_layers (defined there).
struct kind_check;

using deploy_fn = void (*)(qynetwork* q, void* handle);
using check_fn = void (*)(kind_check& k);

struct dn_kind_row {
  // Deploys the layer q->layer_index; its refusals go through refuse().
  deploy_fn deploy = nullptr;
  // Reads the section's options and computes its output; null with no
  // sections.
  check_fn check = nullptr;
  // The activation a section without one has; null where the kind reads
  // none.
  const char* activation = nullptr;
  // Darknet's section names, the full one first ("[convolutional]",
  // "[conv]"); none for a kind deployed from hand-made records only.
  std::vector<std::string> sections;
};

using kind_registry = qy_common::Registry<dn_kind, dn_kind_row>;

// Filled by static registration objects before main runs.
kind_registry& kinds();

// The row whose sections hold `type` ("[conv]"); null for any other.
const dn_kind_row* section_row(const std::string& type);

class kind_reg {
 public:
  // A kind registered twice ends the process.
  kind_reg(dn_kind kind, dn_kind_row row);
};

// The description checks of the kinds that have sections.
void check_convolutional(kind_check& k);
void check_connected(kind_check& k);
void check_maxpool(kind_check& k);
void check_avgpool(kind_check& k);
void check_softmax(kind_check& k);
void check_dropout(kind_check& k);
void check_crop(kind_check& k);
void check_route(kind_check& k);
void check_shortcut(kind_check& k);
void check_upsample(kind_check& k);
void check_reorg(kind_check& k);
void check_yolo(kind_check& k);
void check_region(kind_check& k);

}  // namespace qynetd

#endif  // QYNETD_KINDS_H_
