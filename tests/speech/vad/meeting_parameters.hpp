/*
 * Inline constants give every test that includes this header the same Model and Mode, so each
 * detector built with new_with_model, whether under test or plain, runs on identical parameters.
 */
#pragma once
// The detector parameters that the speech segment detection uses.

#include "speech/vad/voice_activity_detector.hpp"

namespace murmeld {

inline const Model kModel{34,   52,   61,    72,   42,   17,   103,  68,   65,   54,    64,    80,    43,    53,
                          18,   90,   30,    46,   56,   24,   76,   36,   52,   66,    6799,  4771,  7070,  6775,
                          6843, 3225, 7659,  3939, 7626, 7328, 5091, 4424, 8279, 10067, 10053, 11805, 11687, 6224,
                          9636, 9554, 10973, 7657, 8468, 7466, 361,  1044, 514,  557,   718,   630,   394,   763,
                          476,  735,  422,   453,  599,  451,  564,  483,  545,  1292,  409,   808,   526,   1447,
                          1089, 722,  640,   768,  9232, 9101, 8952, 8830, 8653, 8555};
inline const Mode kMode{8, 4, 3, 14, 7, 5, 24, 21, 24, 57, 48, 57};

}  // namespace murmeld
