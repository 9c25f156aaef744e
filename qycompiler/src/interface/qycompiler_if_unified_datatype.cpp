#include "qycompiler_if_unified_datatype.h"

#include "qycompiler_log.h"

void add_nms_layer_unified(void*, bool, float, qycompiler::DataInfo, qycompiler::DataInfo,
                           qycompiler::DataInfo) {
  QY_FATAL_NO_TRACE("add_nms_layer_unified: not built yet");
}

void add_index_select_layer_unified(void*, int, qycompiler::DataInfo, qycompiler::DataInfo,
                                    qycompiler::DataInfo) {
  QY_FATAL_NO_TRACE("add_index_select_layer_unified: not built yet");
}

void add_masked_select_layer_unified(void*, qycompiler::DataInfo*, qycompiler::DataInfo*,
                                     qycompiler::DataInfo*, bool) {
  QY_FATAL_NO_TRACE("add_masked_select_layer_unified: not built yet");
}
