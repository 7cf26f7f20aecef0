// One-direction zlib-format compression of byte vectors in 16 KiB chunks.
#pragma once

#include <vector>

#include <zlib.h>

#include "Bedrock_export.h"

class BEDROCK_EXPORT Compression {
  public:
    enum CompressLevel {
        DefaultCompression = Z_DEFAULT_COMPRESSION,
        NoCompression = Z_NO_COMPRESSION,
        BestSpeed = Z_BEST_SPEED,
        BestCompression = Z_BEST_COMPRESSION,
    };

    Compression();
    Compression(bool compress, CompressLevel level);
    // zlib refuses a copied stream record; the copy needs its own Init.
    Compression(const Compression& other);
    virtual ~Compression();

    // zlib's result of the stream initialisation.
    int Init();
    // Appends the zlib stream of all of input to output and ends the stream; 0.
    int Deflate(const std::vector<unsigned char>& input, std::vector<unsigned char>& output);
    // Appends the inflated bytes to output and ends the stream; 0 at the stream's end, Z_DATA_ERROR or
    // Z_MEM_ERROR otherwise.
    int Inflate(const std::vector<unsigned char>& input, std::vector<unsigned char>& output);

  private:
    static constexpr int kChunk = 16384;
    z_stream stream_;
    bool compress_;
    unsigned char in_[kChunk];
    unsigned char out_[kChunk];
    int inSize_ = kChunk;
    int outSize_ = kChunk;
    CompressLevel level_;
    // Whether zlib's state is live, so that an object that was initialised but never run still
    // gives its state back.
    bool live_ = false;
};
