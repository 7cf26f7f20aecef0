#include "TlvProtocolParser.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sstream>

#include "ServicesLog.h"

namespace {

constexpr uint32_t INITIAL_CAPACITY = 8;

void LogFailure(const std::wstring& message, const wchar_t* function) {
    services_log::Log(LOG_LEVEL_ERROR, message, function);
}

bool ResetList(TlvRecordList* list, uint32_t capacity) {
    list->records.reset(new (std::nothrow) TlvRecord[capacity]);
    list->count = 0;
    list->capacity = list->records ? capacity : 0;
    return list->records != nullptr;
}

bool GrowList(TlvRecordList* list) {
    uint32_t capacity = list->capacity * 2;
    std::unique_ptr<TlvRecord[]> grown(new (std::nothrow) TlvRecord[capacity]);
    if (!grown)
        return false;
    std::move(list->records.get(), list->records.get() + list->count, grown.get());
    list->records = std::move(grown);
    list->capacity = capacity;
    return true;
}

} // namespace

TlvProtocolParser::TlvProtocolParser() : stash_(new unsigned char[TlvFrame::MAX_FRAME_LENGTH]()) {}

void TlvProtocolParser::Reset() {
    filled_ = 0;
    complete_ = false;
}

TlvKind TlvProtocolParser::GetTypeKind(uint16_t type) {
    return TlvTypeKind(type);
}

uint32_t TlvProtocolParser::Append(const char* data, uint32_t length, uint32_t want) {
    uint32_t take = std::min(length, want);
    std::memcpy(stash_.get() + filled_, data, take);
    filled_ += take;
    return take;
}

bool TlvProtocolParser::DecodeOneProtocol(const char* data, uint32_t length, uint32_t& consumed,
                                          TlvRecord* record) {
    consumed = 0;
    if (!data || length == 0 || !record)
        return false;

    uint32_t taken = 0;
    if (filled_ < TlvFrameHeader::SIZE) {
        taken = Append(data, length, TlvFrameHeader::SIZE - filled_);
        if (filled_ < TlvFrameHeader::SIZE) {
            consumed = taken;
            complete_ = false;
            return true;
        }
    }

    TlvFrameHeader head = TlvFrameHeader::Parse(stash_.get());
    switch (GetTypeKind(head.type)) {
    case TLV_KIND_VALUE: {
        std::unique_ptr<char[]> value(new (std::nothrow) char[4]);
        if (!value)
            return false;
        std::memcpy(value.get(), stash_.get() + 2, 4);
        record->type = head.type;
        record->data = std::move(value);
        record->length = 4;
        consumed = taken;
        filled_ = 0;
        complete_ = true;
        return true;
    }
    case TLV_KIND_DATA: {
        uint32_t more = 0;
        bool ok = DecodeTLVProtocol(data + taken, length - taken, more, record);
        consumed = taken + more;
        return ok;
    }
    default:
        LogFailure(L"invalid protocol type, protocol code : " + std::to_wstring(head.type),
                   L"TlvProtocolParser::DecodeOneProtocol");
        // The stream lost its frame boundary; start over with the next read.
        filled_ = 0;
        complete_ = false;
        return false;
    }
}

bool TlvProtocolParser::DecodeTLVProtocol(const char* data, uint32_t length, uint32_t& taken,
                                          TlvRecord* record) {
    taken = 0;
    TlvFrameHeader head = TlvFrameHeader::Parse(stash_.get());
    if (static_cast<uint64_t>(head.length) > TlvFrame::MAX_PAYLOAD_LENGTH) {
        LogFailure(L"tlvLength is : " + std::to_wstring(head.length) + L",buf len is : " +
                       std::to_wstring(TlvFrame::MAX_FRAME_LENGTH),
                   L"TlvProtocolParser::DecodeTLVProtocol");
        filled_ = 0;
        complete_ = false;
        return false;
    }
    uint32_t frameLength = TlvFrameHeader::SIZE + head.length;
    if (length > 0)
        taken = Append(data, length, frameLength - filled_);
    if (filled_ < frameLength) {
        complete_ = false;
        return true;
    }
    std::unique_ptr<char[]> payload(new (std::nothrow) char[head.length]);
    if (!payload)
        return false;
    std::memcpy(payload.get(), stash_.get() + TlvFrameHeader::SIZE, head.length);
    record->type = head.type;
    record->data = std::move(payload);
    record->length = head.length;
    filled_ = 0;
    complete_ = true;
    return true;
}

bool TlvProtocolParser::Decode(const char* data, uint32_t length, TlvRecordList* out) {
    if (!out) {
        LogFailure(L"tlvData is nullptr", L"TlvProtocolParser::Decode");
        return false;
    }
    if (length == 0)
        return false;
    if (!ResetList(out, INITIAL_CAPACITY))
        return false;

    uint32_t used = 0;
    while (used < length) {
        uint32_t consumed = 0;
        if (!DecodeOneProtocol(data + used, length - used, consumed, &out->records[out->count]))
            return false;
        used += consumed;
        if (!complete_)
            break;
        ++out->count;
        if (out->count == out->capacity && !GrowList(out))
            return false;
    }
    return true;
}
