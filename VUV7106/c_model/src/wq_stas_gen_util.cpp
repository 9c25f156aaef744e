// The statistics file and its per-engine timelines are not kept yet: these are
// the hooks that id processing and node-chip set-up call, doing nothing.
#include "wq_stas_gen_util.h"

extern "C" int wq_stas_gen_init(int) { return 1; }
extern "C" void wq_stas_gen_deinit(int) {}
extern "C" void wq_stas_add_node(cmd_id_node*, int) {}
extern "C" void wq_stas_reset(void) {}
extern "C" void wq_stas_show(int, int, int64_t) {}
