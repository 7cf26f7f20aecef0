// The frame types the connection layer's tests and benchmarks send, registered into the type table as
// soon as a program that includes this header loads: the layer itself defines no type.
#pragma once

#include <cstdint>

#include "TlvFrame.h"

enum TestFrameType : uint16_t {
    FRAME_VALUE_C = 0x7,
    FRAME_VALUE_B = 0x8,
    FRAME_VALUE_A = 0x9,
    FRAME_VALUE_D = 0x1002,
    FRAME_DATA_D = 0x1006,
    FRAME_DATA_J = 0x100A,
    FRAME_DATA_E = 0x100C,
    FRAME_DATA_A = 0x100E,
    FRAME_DATA_F = 0x100F,
    FRAME_DATA_B = 0x1010,
    FRAME_DATA_C = 0x1011,
    FRAME_DATA_K = 0x1012,
    FRAME_DATA_L = 0x1014,
    FRAME_DATA_H = 0x1018,
    FRAME_DATA_G = 0x1019,
    FRAME_DATA_I = 0x101B,
};

inline bool RegisterTestFrameTypes() {
    bool all = true;
    for (uint16_t type : {FRAME_VALUE_A, FRAME_VALUE_B, FRAME_VALUE_C, FRAME_VALUE_D})
        all = TlvRegisterType(type, TLV_KIND_VALUE) && all;
    for (uint16_t type : {FRAME_DATA_A, FRAME_DATA_B, FRAME_DATA_C, FRAME_DATA_D, FRAME_DATA_E, FRAME_DATA_F,
                          FRAME_DATA_G, FRAME_DATA_H, FRAME_DATA_I, FRAME_DATA_J, FRAME_DATA_K, FRAME_DATA_L})
        all = TlvRegisterType(type, TLV_KIND_DATA) && all;
    return all;
}

inline const bool g_testFrameTypesRegistered = RegisterTestFrameTypes();
