#pragma once
// ONNX Runtime's C++ wrapper, for code of ours: include this, never the wrapper's
// own header. The library is opened at run time by common/onnx_env, so the wrapper
// must not reach for it on its own (a unit that did would not link).

#define ORT_API_MANUAL_INIT
#include <onnxruntime_cxx_api.h>
