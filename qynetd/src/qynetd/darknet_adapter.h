// The one unit that talks to Darknet (its header puts `network`, `layer`,
// `data`, `ADD`, `LINEAR` and the like into the global namespace). It loads
// checked files, runs the reference forward and copies what the deployment
// reads into the front end's own records.
#ifndef QYNETD_DARKNET_ADAPTER_H_
#define QYNETD_DARKNET_ADAPTER_H_

#include <string>

#include "dn_layer.h"

namespace qynetd {

// Darknet's layer-type value of a section name ("[conv]", "[yolo]", ...);
// -1 for a name Darknet does not know.
int darknet_section_type_value(const std::string& section);

// Darknet's activation value of a name in a description (an unknown name
// is RELU, as Darknet takes it); `deployable` tells whether the deployment
// has a road for it.
int darknet_activation_value(const std::string& name, bool* deployable);

// Loads a description and weights that passed cfg_check (empty weights:
// none); the records are filled. Never null.
dn_network* darknet_load(const std::string& cfg, const std::string& weights, int clear);
void darknet_set_batch(dn_network* net, int batch);
void darknet_resize(dn_network* net, int w, int h);
// Runs the forward pass; every record's `output` then holds its values.
float* darknet_predict(dn_network* net, float* input);
// Frees the framework's network and the record.
void darknet_free(dn_network* net);

}  // namespace qynetd

#endif  // QYNETD_DARKNET_ADAPTER_H_
