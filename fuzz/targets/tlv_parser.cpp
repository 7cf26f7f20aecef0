// The control channel's frame parser. The input is a byte stream as a peer would send it; it is
// decoded once in one piece and once in reads whose sizes the input's first bytes choose. Both must
// give the same frames, each frame must be a valid one no longer than its input, and the frames
// written out again must give back the bytes they came from.
#include <cstring>
#include <string>
#include <vector>

#include "EngineMessages.h"
#include "FuzzSupport.h"
#include "TlvFrame.h"
#include "TlvProtocolParser.h"

namespace {

constexpr const char* NAME = "tlv_parser";

struct Outcome {
    std::vector<std::string> frames; // each frame written out again
    bool refused = false;
};

std::string Encode(const TlvRecord& record) {
    std::vector<char> bytes;
    if (TlvProtocolParser::GetTypeKind(record.type) == TLV_KIND_VALUE) {
        fuzz::Check(record.length == 4, NAME, "a value frame without its 4-byte field");
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(record.data[i]);
        bytes = TlvFrame::BuildValue(record.type, value);
    } else {
        fuzz::Check(TlvProtocolParser::GetTypeKind(record.type) == TLV_KIND_DATA, NAME,
                    "a frame of an unknown type");
        fuzz::Check(record.length <= TlvFrame::MAX_PAYLOAD_LENGTH, NAME, "a payload over the limit");
        fuzz::Check(record.data != nullptr, NAME, "a data frame without a buffer");
        bytes = TlvFrame::BuildData(record.type, record.data.get(), record.length);
    }
    return std::string(bytes.begin(), bytes.end());
}

void Collect(const TlvRecordList& list, Outcome& outcome) {
    fuzz::Check(list.count <= list.capacity, NAME, "more records than the list holds");
    for (uint32_t i = 0; i < list.count; ++i)
        outcome.frames.push_back(Encode(list.records[i]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    // The channel knows the types its users register; these are the engine's, as on a PC.
    static const bool registered = cargoline::RegisterMessageKinds();
    fuzz::Check(registered, NAME, "the engine's message kinds refused");
    if (size < 2)
        return 0;
    // The first two bytes choose the read sizes (1 to 256 bytes, varying by a step).
    const uint32_t first = data[0] + 1u;
    const uint32_t step = data[1];
    const char* stream = reinterpret_cast<const char*>(data + 2);
    const uint32_t length = static_cast<uint32_t>(size - 2);
    if (length == 0)
        return 0;

    Outcome whole;
    {
        TlvProtocolParser parser;
        TlvRecordList list;
        whole.refused = !parser.Decode(stream, length, &list);
        Collect(list, whole);
    }
    Outcome split;
    {
        TlvProtocolParser parser;
        uint32_t used = 0;
        uint32_t read = first;
        while (used < length && !split.refused) {
            uint32_t take = std::min(read, length - used);
            TlvRecordList list;
            split.refused = !parser.Decode(stream + used, take, &list);
            Collect(list, split);
            used += take;
            read = (read + step) % 256 + 1;
        }
    }
    fuzz::Check(whole.refused == split.refused, NAME, "one piece and split reads disagree on refusal");
    fuzz::Check(whole.frames == split.frames, NAME, "one piece and split reads give different frames");

    std::string again;
    for (const auto& frame : whole.frames)
        again += frame;
    fuzz::Check(again.size() <= length && std::memcmp(again.data(), stream, again.size()) == 0, NAME,
                "the frames written out again are not the bytes they came from");
    return 0;
}
