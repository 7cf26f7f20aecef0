// The control channel between the two PCs: one handler per message type, the frames a session reads
// decoded and handed to the handlers, and frames written to the current session. The old PC runs the
// client side, the new PC the server side.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ISession.h"
#include "TlvProtocolParser.h"
#include "platform/locking.h"
#include "services_export.h"

class SERVICES_EXPORT ControlChannel : public ISessionCallBack {
  public:
    using Handler = std::function<void(const char* data, uint32_t length)>;

    ControlChannel() = default;
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    void OnDisConnect(std::shared_ptr<ISession> session) override = 0;
    // Decodes one read and calls the handler of each record in order, on the network thread.
    void HandleRead(const char* data, uint32_t length) override;
    virtual ~ControlChannel();
    virtual void Run() = 0;
    virtual void Stop() = 0;
    // The 6-byte value frame of the type (value 0): 0 sent, -1 not sent.
    // A command of a value type, with the value it carries (0 for a bare command).
    virtual int SendControlCommand(uint16_t type, uint32_t value = 0);
    // The data frame of the type with the payload: 0 sent, -1 not sent.
    virtual int SendTlvData(uint16_t type, const char* data, uint32_t length);
    // The data frames of the type, one per payload in order, in one write: 0 sent, -1 not sent.
    int SendTlvRecords(uint16_t type, const std::vector<std::string>& payloads);
    // Replaces the type's handler; an empty handler makes the type silent. Always true.
    virtual bool RegisterProcessFunction(uint16_t type, Handler handler);
    virtual bool IsChannelValid();

  protected:
    // The current session, kept alive for the caller while the network thread may replace it.
    std::shared_ptr<ISession> Session();

    // Guards session_ and each side's own session state.
    locking::Mutex lock_;
    std::shared_ptr<ISession> session_ GUARDED_BY(lock_);
    // Only the network thread decodes; a new session starts with an empty parser.
    TlvProtocolParser parser_;

  private:
    int Send(const std::vector<char>& frame);

    locking::Mutex handlersLock_; // not held while a handler runs
    std::map<uint16_t, Handler> handlers_ GUARDED_BY(handlersLock_);
};
