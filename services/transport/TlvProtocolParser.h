// Turns the byte runs that one session reads into decoded frames, keeping an unfinished frame until
// the rest arrives. Each channel session owns its own parser (two sides in one process, or a new
// session after a broken one, never continue each other's partial frames).
#pragma once

#include <cstdint>
#include <memory>

#include "TlvFrame.h"
#include "services_export.h"

// One decoded frame. data of a data type is a copy of the payload (a valid buffer also for length 0);
// of a value type it is the frame's 4-byte field as received, with length 4.
struct TlvRecord {
    uint16_t type = 0;
    std::unique_ptr<char[]> data;
    uint32_t length = 0;
};

// The output of one Decode call: the first count of capacity records are filled. A record's data
// lives as long as the list.
struct TlvRecordList {
    std::unique_ptr<TlvRecord[]> records;
    uint32_t count = 0;
    uint32_t capacity = 0;
};

class SERVICES_EXPORT TlvProtocolParser {
  public:
    TlvProtocolParser();
    TlvProtocolParser(const TlvProtocolParser&) = delete;
    TlvProtocolParser& operator=(const TlvProtocolParser&) = delete;

    // Decodes every frame that the stash and the input complete, in stream order, into out; an
    // unfinished frame stays in the stash. True also when nothing was decoded. On false (a refused
    // head, empty input, no list) the records decoded before the refused frame stay in out and are
    // still valid frames of the stream; the stash is emptied so the next read starts a new frame.
    bool Decode(const char* data, uint32_t length, TlvRecordList* out);

    // One step of Decode: takes from the input only the bytes the frame at the stash's start still
    // needs (consumed tells how many), and fills record when that frame became whole (complete()).
    bool DecodeOneProtocol(const char* data, uint32_t length, uint32_t& consumed, TlvRecord* record);

    static TlvKind GetTypeKind(uint16_t type);

    // Empties the stash: a new session starts with a new frame.
    void Reset();

    bool complete() const { return complete_; }
    uint32_t filled() const { return filled_; }

  private:
    // The data-type branch: length check, completeness, payload copy.
    bool DecodeTLVProtocol(const char* data, uint32_t length, uint32_t& taken, TlvRecord* record);
    uint32_t Append(const char* data, uint32_t length, uint32_t want);

    bool complete_ = false;
    std::unique_ptr<unsigned char[]> stash_; // TlvFrame::MAX_FRAME_LENGTH bytes, allocated once
    uint32_t filled_ = 0;
};
