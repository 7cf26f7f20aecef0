// The big-endian stream format read by DE::StreamReader. The input's first eight bytes choose the
// reads (numbers, strings, wide strings, vectors, maps, file times, floats), the rest is the stream.
// No read may pass the stream's end or make more elements than there are bytes, and what was read,
// written out again and read back, must write out the same bytes.
#include <map>
#include <string>
#include <vector>

#include "DEMemoryrStream.h"
#include "DEStreamReader.h"
#include "DEStreamWriter.h"
#include "FuzzSupport.h"

namespace {

constexpr const char* NAME = "stream_reader";
constexpr size_t OPS = 8;
constexpr int KINDS = 14;

// Reads one value of the kind and writes it to out; the count of elements or bytes it made.
size_t Step(int kind, DE::StreamReader& in, DE::StreamWriter& out) {
    switch (kind) {
    case 0: {
        auto v = in.ReadString();
        out.WriteString(v);
        return v.size();
    }
    case 1: {
        auto v = in.ReadWString();
        out.WriteWString(v);
        return v.size() * 2;
    }
    case 2:
        out.WriteInt32(in.ReadInt32());
        return 0;
    case 3:
        out.WriteUInt32(in.ReadUInt32());
        return 0;
    case 4:
        out.WriteInt64(in.ReadInt64());
        return 0;
    case 5:
        out.WriteUInt64(in.ReadUInt64());
        return 0;
    case 6: {
        std::vector<int32_t> v;
        in.ReadIntVector(v);
        out.WriteIntVector(v);
        return v.size();
    }
    case 7: {
        std::vector<uint32_t> v;
        in.ReadIntVector(v);
        out.WriteIntVector(v);
        return v.size();
    }
    case 8: {
        std::vector<std::string> v;
        in.ReadStringVector(v);
        out.WriteStringVector(v);
        return v.size();
    }
    case 9: {
        std::vector<std::wstring> v;
        in.ReadStringVector(v);
        out.WriteStringVector(v);
        return v.size();
    }
    case 10: {
        std::map<std::string, std::string> v;
        in.ReadStringMap(v);
        out.WriteStringMap(v);
        return v.size();
    }
    case 11: {
        std::map<std::wstring, std::wstring> v;
        in.ReadStringMap(v);
        out.WriteStringMap(v);
        return v.size();
    }
    case 12:
        out.WriteFileTime(in.ReadFileTime());
        return 0;
    default:
        // A float's text need not come back byte for byte, so it is read but not written again.
        in.ReadFloat();
        return 0;
    }
}

// Runs the reads over the stream until it is used up; what they read, written out again.
std::string Run(const std::vector<int>& kinds, const std::string& bytes, bool withFloats) {
    DE::MemoryrStream stream(bytes.data(), static_cast<int>(bytes.size()));
    DE::StreamReader reader(stream);
    DE::MemoryrStream written;
    DE::StreamWriter writer(written);
    for (int round = 0; round < 64 && stream.Position() < stream.Size(); ++round) {
        for (int kind : kinds) {
            if (!withFloats && kind == KINDS - 1)
                continue;
            size_t made = Step(kind, reader, writer);
            fuzz::Check(made <= bytes.size(), NAME, "more made than the stream holds");
            fuzz::Check(stream.Position() <= stream.Size(), NAME, "a read passed the stream's end");
        }
    }
    return written.ToString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    if (size < OPS)
        return 0;
    std::vector<int> kinds;
    for (size_t i = 0; i < OPS; ++i)
        kinds.push_back(data[i] % KINDS);
    const std::string bytes(reinterpret_cast<const char*>(data + OPS), size - OPS);
    Run(kinds, bytes, true);
    const std::string once = Run(kinds, bytes, false);
    const std::string twice = Run(kinds, once, false);
    fuzz::Check(once == twice, NAME, "read, written and read again, the values changed");
    return 0;
}
