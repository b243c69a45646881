#pragma once
// WebRTC's C voice activity detector, as Debian's libwebrtc-audio-processing exports it.
// The package ships no header for it (only the AudioProcessing C++ interface), so the
// entry points are declared here as the library defines them.

#include <cstddef>
#include <cstdint>

extern "C" {
struct WebRtcVadInst;
WebRtcVadInst* WebRtcVad_Create();
void WebRtcVad_Free(WebRtcVadInst* handle);
int WebRtcVad_Init(WebRtcVadInst* handle);
// Mode 0 is the quality mode, the thresholds Velmora's detector is created with.
int WebRtcVad_set_mode(WebRtcVadInst* handle, int mode);
// 1 speech, 0 no speech, -1 an error.
int WebRtcVad_Process(WebRtcVadInst* handle, int sample_rate, const std::int16_t* frame, std::size_t length);
}
