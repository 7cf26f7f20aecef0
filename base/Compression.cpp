#include "Compression.h"

#include <cstring>

Compression::Compression() : Compression(true, DefaultCompression) {}

Compression::Compression(bool compress, CompressLevel level) : compress_(compress), level_(level) {
    std::memset(&stream_, 0, sizeof stream_);
    std::memset(in_, 0, sizeof in_);
    std::memset(out_, 0, sizeof out_);
}

Compression::Compression(const Compression& other)
    : stream_(other.stream_), compress_(other.compress_), inSize_(other.inSize_), outSize_(other.outSize_),
      level_(other.level_), live_(false) {
    std::memcpy(in_, other.in_, sizeof in_);
    std::memcpy(out_, other.out_, sizeof out_);
}

Compression::~Compression() {
    if (live_)
        compress_ ? deflateEnd(&stream_) : inflateEnd(&stream_);
}

int Compression::Init() {
    if (live_) // a second Init must not leak the first stream's state
        compress_ ? deflateEnd(&stream_) : inflateEnd(&stream_);
    live_ = false;
    stream_.zalloc = nullptr;
    stream_.zfree = nullptr;
    stream_.opaque = nullptr;
    std::memset(in_, 0, sizeof in_);
    std::memset(out_, 0, sizeof out_);
    int result = compress_ ? deflateInit2_(&stream_, level_, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY, "1.2.13",
                                           static_cast<int>(sizeof(z_stream)))
                           : inflateInit2_(&stream_, 15, "1.2.13", static_cast<int>(sizeof(z_stream)));
    live_ = result == Z_OK;
    return result;
}

int Compression::Deflate(const std::vector<unsigned char>& input, std::vector<unsigned char>& output) {
    // Without a live stream (no Init, or already run) zlib would refuse every call: nothing is added.
    if (!live_)
        return Z_OK;
    auto remaining = static_cast<unsigned int>(input.size());
    const unsigned char* next = input.data();
    while (remaining > 0) {
        unsigned int chunk = remaining > static_cast<unsigned int>(inSize_) ? inSize_ : remaining;
        int flush = remaining > static_cast<unsigned int>(inSize_) ? Z_NO_FLUSH : Z_FINISH;
        std::memcpy(in_, next, chunk);
        next += chunk;
        remaining -= chunk;
        stream_.next_in = in_;
        stream_.avail_in = chunk;
        do {
            stream_.next_out = out_;
            stream_.avail_out = outSize_;
            deflate(&stream_, flush);
            output.insert(output.end(), out_, out_ + (outSize_ - stream_.avail_out));
        } while (stream_.avail_out == 0);
    }
    deflateEnd(&stream_);
    live_ = false;
    return Z_OK;
}

int Compression::Inflate(const std::vector<unsigned char>& input, std::vector<unsigned char>& output) {
    int result = Z_DATA_ERROR;
    if (!live_)
        return result;
    auto remaining = static_cast<unsigned int>(input.size());
    const unsigned char* next = input.data();
    while (remaining > 0) {
        unsigned int chunk = remaining > static_cast<unsigned int>(inSize_) ? inSize_ : remaining;
        std::memcpy(in_, next, chunk);
        next += chunk;
        remaining -= chunk;
        stream_.next_in = in_;
        stream_.avail_in = chunk;
        do {
            stream_.next_out = out_;
            stream_.avail_out = outSize_;
            result = inflate(&stream_, Z_NO_FLUSH);
            if (result == Z_DATA_ERROR || result == Z_MEM_ERROR) {
                inflateEnd(&stream_);
                live_ = false;
                return result;
            }
            if (result == Z_NEED_DICT)
                result = Z_DATA_ERROR;
            output.insert(output.end(), out_, out_ + (outSize_ - stream_.avail_out));
        } while (stream_.avail_out == 0);
    }
    inflateEnd(&stream_);
    live_ = false;
    return result == Z_STREAM_END ? Z_OK : Z_DATA_ERROR;
}
