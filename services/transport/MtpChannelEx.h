// A pairing socket channel that also holds a counted reference on the physical connection it runs
// over, and tells its notifier once that it went down. The system's pairing uses plain channels; this
// one is offered for channels tied to a physical connection.
#pragma once

#include <memory>

#include "IRefable.h"
#include "MtpChannel.h"

class MtpChannelEx;

// Told that a channel went down.
class SERVICES_EXPORT ITmChannelNotify {
  public:
    virtual ~ITmChannelNotify() = default;
    // status 0: the channel is down; flag as the channel was given it.
    virtual void OnChannelNotify(int status, bool flag) = 0;
};

// A notifier that wants the channel itself; found from the notifier by a run-time type test.
class SERVICES_EXPORT IMtpChannelExListener {
  public:
    virtual ~IMtpChannelExListener() = default;
    virtual void OnDisconnected(MtpChannelEx* channel);
};

class SERVICES_EXPORT MtpChannelEx : public MtpChannel {
  public:
    MtpChannelEx() = default;
    // Gives back the connection's reference before the socket closes.
    ~MtpChannelEx() override;

    int CloseSocket() override;
    // Gives back the connection, then tells the notifier once (a listener on every call).
    void SendDisconnectedNotify(bool flag) override;
    virtual int GetStatus();
    virtual void SetStatus(int status);

    // Keeps the connection and, with holdRef, one counted reference on it. The previous connection's
    // reference is not given back here.
    void SetConnection(const std::shared_ptr<IRefable>& connection, bool holdRef);

  private:
    void ReleaseConnection();

    int status_ = 1;
    std::shared_ptr<IRefable> connection_;
    bool holdRef_ = true;
};
