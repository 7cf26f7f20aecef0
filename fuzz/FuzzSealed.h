// Targets of the enciphered configuration files: the input's first byte chooses whether the rest is
// written as the product ships it (enciphered under the machine's key) or as raw bytes, so both the
// container checks and the parser behind them are reached.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "DDProtocol.h"

namespace fuzz {

// Writes the input at file; returns the length of the text (the input less its first byte).
inline size_t WriteSealedOrRaw(const std::filesystem::path& file, const uint8_t* data, size_t size) {
    const bool raw = data[0] & 1;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    std::filesystem::create_directories(file.parent_path());
    unsigned char* sealed = nullptr;
    unsigned int sealedLength = 0;
    if (!raw && DDProtocol::Encode(text, static_cast<unsigned int>(length), sealed, sealedLength) == 1) {
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(sealed), static_cast<std::streamsize>(sealedLength));
        delete[] sealed;
    } else {
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(text, static_cast<std::streamsize>(length));
    }
    return length;
}

} // namespace fuzz
