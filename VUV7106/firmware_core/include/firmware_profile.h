// Time profile of issued commands and engine waits.
#ifndef FIRMWARE_PROFILE_H_
#define FIRMWARE_PROFILE_H_

#include "cmd_id_node.h"

#ifdef __cplusplus
extern "C" {
#endif

// Open one time record for the command just issued; null while no profiling
// context is active or when node is null.
void* profile_time_begin_set_node(const cmd_id_node* node, int engine);
void* profile_time_begin_wait_node(const cmd_id_node* node);
// Records of the waits for the auxiliary engines; cmd may be null.
void* profile_time_begin_gde(const void* cmd);
void* profile_time_begin_sort(const void* cmd);
void* profile_time_begin_nms(const void* cmd);
// Stamps the end time; does nothing for null.
void profile_time_end(void* record);

#ifdef __cplusplus
}
#endif

#endif  // FIRMWARE_PROFILE_H_
