#include <gtest/gtest.h>

#include <random>

#include <zlib.h>

#include "Compression.h"

namespace {

std::vector<unsigned char> Deflated(const std::vector<unsigned char>& input) {
    Compression c(true, Compression::DefaultCompression);
    EXPECT_EQ(c.Init(), Z_OK);
    std::vector<unsigned char> out;
    EXPECT_EQ(c.Deflate(input, out), 0);
    return out;
}

std::vector<unsigned char> Sample(size_t size) {
    std::mt19937 rng(7);
    std::vector<unsigned char> data(size);
    for (size_t i = 0; i < size; ++i) // half random, half repetitive: both paths of deflate
        data[i] = (i / 4096) % 2 ? static_cast<unsigned char>(rng()) : static_cast<unsigned char>(i % 61);
    return data;
}

TEST(Compression, RoundTripsAcrossChunkBoundaries) {
    for (size_t size : {size_t{1}, size_t{16384}, size_t{16385}, size_t{5 * 1024 * 1024 + 3}}) {
        auto input = Sample(size);
        auto packed = Deflated(input);
        // A standard inflater reads it.
        std::vector<unsigned char> viaZlib(size);
        uLongf got = size;
        ASSERT_EQ(uncompress(viaZlib.data(), &got, packed.data(), packed.size()), Z_OK) << size;
        EXPECT_EQ(got, size);

        Compression inflater(false, Compression::DefaultCompression);
        ASSERT_EQ(inflater.Init(), Z_OK);
        std::vector<unsigned char> out{'p', 'r', 'e'};
        EXPECT_EQ(inflater.Inflate(packed, out), 0) << size;
        ASSERT_EQ(out.size(), size + 3);
        EXPECT_TRUE(std::equal(input.begin(), input.end(), out.begin() + 3)) << size;
    }
}

TEST(Compression, EmptyInputAndReuseWithoutInit) {
    Compression c;
    ASSERT_EQ(c.Init(), Z_OK);
    std::vector<unsigned char> out;
    EXPECT_EQ(c.Deflate({}, out), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(c.Deflate({1, 2, 3}, out), 0); // the stream has ended
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(c.Init(), Z_OK);
    EXPECT_EQ(c.Deflate({1, 2, 3}, out), 0);
    EXPECT_EQ(out[0], 0x78); // zlib header
    EXPECT_EQ(((out[0] << 8) | out[1]) % 31, 0);

    Compression inflater(false, Compression::DefaultCompression);
    ASSERT_EQ(inflater.Init(), Z_OK);
    std::vector<unsigned char> none;
    EXPECT_EQ(inflater.Inflate({}, none), Z_DATA_ERROR);
    EXPECT_TRUE(none.empty());
}

TEST(Compression, ForeignAndDamagedStreamsAreRefused) {
    auto input = Sample(40000);
    auto packed = Deflated(input);
    std::vector<unsigned char> gzip(compressBound(input.size()) + 32);
    {
        z_stream s{};
        ASSERT_EQ(deflateInit2(&s, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
        s.next_in = input.data();
        s.avail_in = input.size();
        s.next_out = gzip.data();
        s.avail_out = gzip.size();
        ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
        gzip.resize(s.total_out);
        deflateEnd(&s);
    }
    auto corrupt = packed;
    corrupt[corrupt.size() / 2] ^= 0xFF;
    auto trailing = packed;
    trailing.insert(trailing.end(), {9, 9, 9});

    struct Case {
        const char* name;
        std::vector<unsigned char> data;
        int result;
    } cases[] = {
        {"cut short", std::vector<unsigned char>(packed.begin(), packed.end() - 10), Z_DATA_ERROR},
        {"gzip", gzip, Z_DATA_ERROR},
        {"corrupt", corrupt, Z_DATA_ERROR},
        {"extra bytes", trailing, Z_OK},
    };
    for (const auto& c : cases) {
        Compression inflater(false, Compression::DefaultCompression);
        ASSERT_EQ(inflater.Init(), Z_OK);
        std::vector<unsigned char> out;
        EXPECT_EQ(inflater.Inflate(c.data, out), c.result) << c.name;
        if (c.result == Z_OK) {
            EXPECT_EQ(out, input);
        }
    }
}

TEST(Compression, InitReportsZlibCodesAndCopiesNeedTheirOwn) {
    Compression bad(true, static_cast<Compression::CompressLevel>(10));
    EXPECT_EQ(bad.Init(), Z_STREAM_ERROR);
    std::vector<unsigned char> out;
    EXPECT_EQ(bad.Deflate({1, 2}, out), 0);
    EXPECT_TRUE(out.empty());

    Compression original;
    ASSERT_EQ(original.Init(), Z_OK);
    Compression copy(original);
    EXPECT_EQ(copy.Deflate({1, 2}, out), 0);
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(copy.Init(), Z_OK);
    EXPECT_EQ(copy.Deflate({1, 2}, out), 0);
    EXPECT_FALSE(out.empty());
    std::vector<unsigned char> second;
    EXPECT_EQ(original.Deflate({1, 2}, second), 0);
    EXPECT_EQ(second, out);
}

} // namespace
