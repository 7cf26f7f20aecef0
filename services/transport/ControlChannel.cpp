#include "ControlChannel.h"

#include <sstream>

#include "ServicesLog.h"

namespace {

using services_log::Log;

} // namespace

ControlChannel::~ControlChannel() = default;

std::shared_ptr<ISession> ControlChannel::Session() {
    locking::MutexLock lock(lock_);
    return session_;
}

bool ControlChannel::IsChannelValid() {
    Log(LOG_LEVEL_ERROR, L"channel obj is null!", L"ControlChannel::IsChannelValid");
    return false;
}

bool ControlChannel::RegisterProcessFunction(uint16_t type, Handler handler) {
    locking::MutexLock lock(handlersLock_);
    handlers_[type] = std::move(handler);
    return true;
}

int ControlChannel::Send(const std::vector<char>& frame) {
    std::shared_ptr<ISession> session = Session();
    if (!session)
        return -1;
    return session->Send(frame.data(), static_cast<int32_t>(frame.size()));
}

int ControlChannel::SendControlCommand(uint16_t type, uint32_t value) {
    if (!IsChannelValid())
        return -1;
    return Send(TlvFrame::BuildValue(type, value));
}

int ControlChannel::SendTlvData(uint16_t type, const char* data, uint32_t length) {
    if (!IsChannelValid()) {
        Log(LOG_LEVEL_ERROR, L"Channel is invalid, controlCommand: " + std::to_wstring(type),
            L"ControlChannel::SendTlvData");
        return -1;
    }
    std::vector<char> frame;
    try {
        frame = TlvFrame::BuildData(type, data, length);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return Send(frame);
}

int ControlChannel::SendTlvRecords(uint16_t type, const std::vector<std::string>& payloads) {
    if (payloads.empty())
        return 0;
    if (!IsChannelValid())
        return -1;
    std::vector<char> frames;
    try {
        for (const auto& payload : payloads) {
            std::vector<char> frame =
                TlvFrame::BuildData(type, payload.data(), static_cast<uint32_t>(payload.size()));
            frames.insert(frames.end(), frame.begin(), frame.end());
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return Send(frames);
}

void ControlChannel::HandleRead(const char* data, uint32_t length) {
    TlvRecordList records;
    // Records decoded before a refused frame are whole frames of the stream and are still handled.
    if (!parser_.Decode(data, length, &records))
        Log(LOG_LEVEL_ERROR, L"Decode data failed!", L"ControlChannel::HandleRead");
    for (uint32_t i = 0; i < records.count; ++i) {
        const TlvRecord& record = records.records[i];
        Handler handler;
        {
            locking::MutexLock lock(handlersLock_);
            auto it = handlers_.find(record.type);
            if (it == handlers_.end())
                continue;
            handler = it->second; // a copy: the handler may replace itself while it runs
        }
        if (handler)
            handler(record.data.get(), record.length);
    }
}
