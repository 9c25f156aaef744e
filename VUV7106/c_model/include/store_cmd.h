// Storing of encoded BDC and GDMA commands into the compiler's streams:
// command groups, end commands, 128-byte padding and id-overflow grouping.
// The exported operations are declared in backend_7104x_api.h.
#ifndef STORE_CMD_H_
#define STORE_CMD_H_

#include "backend_7104x_api.h"

// Close the node's current group of one stream: end command, then padding.
void insert_bdc_cmd_end(cmd_id_node* node);
void insert_gdma_cmd_end(cmd_id_node* node);

// Ids past this start a new command group (well inside the 20-bit fields).
#define CMD_ID_GROUP_LIMIT 1045000u

#endif  // STORE_CMD_H_
