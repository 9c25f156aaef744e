// No time-profiling context can be started yet, so nothing is recorded.
#include "firmware_profile.h"

extern "C" void* profile_time_begin_set_node(const cmd_id_node*, int) { return nullptr; }
extern "C" void* profile_time_begin_wait_node(const cmd_id_node*) { return nullptr; }
extern "C" void profile_time_end(void*) {}
extern "C" void* profile_time_begin_gde(const void*) { return nullptr; }
extern "C" void* profile_time_begin_sort(const void*) { return nullptr; }
extern "C" void* profile_time_begin_nms(const void*) { return nullptr; }
