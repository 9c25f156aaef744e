// Engine-idle flags of the sort, GDE and NMS engines: cleared by the engine's
// packer, set by its simulator (with release; pollers read them with acquire).
#ifndef ENGINE_DONE_FLAGS_H_
#define ENGINE_DONE_FLAGS_H_

#include <atomic>

#include "backend_export.h"

extern BACKEND_EXPORT std::atomic<unsigned char> g_sort_engine_done;
extern std::atomic<unsigned char> g_gde_engine_done;
extern std::atomic<unsigned char> g_nms_engine_done;

#endif  // ENGINE_DONE_FLAGS_H_
