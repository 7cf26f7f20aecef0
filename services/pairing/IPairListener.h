// Tandem::IPairListener joins the two layers of pairing on a PC: the pair service that runs the
// pairing conversation drives the Wi-Fi pair service (which owns the pairing socket and follows the
// network) through StartPair, ClosePair and ResetPair, and the Wi-Fi pair service calls back into the
// pair service through the three callbacks that the pair service binds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ServicesLog.h"

namespace Tandem {

// Passed to pairProcCb; both Wi-Fi pair services pass 0 and no receiver reads it.
enum PairType : int32_t {
    PAIR_TYPE_WIFI = 0,
};

// pairProcCb's result when the conversation was refused or ended before it paired.
constexpr int PAIR_PROC_REFUSED = -79;

class IPairListener {
  public:
    virtual ~IPairListener() = default;
    // Opens a pairing before anything of it runs, so a close that comes before StartPair is not
    // undone by it.
    virtual void OpenPair() {}
    virtual void StartPair() = 0;
    virtual void ClosePair() = 0;
    virtual void ResetPair(uint64_t& socket) = 0;
    // The services stop: nothing of the pairing starts any more, and what StartPair started and
    // whatever waits in it have ended when this returns.
    virtual void StopPair() {}
    // Whether the pairing still runs (neither closed nor stopped): a pause of the conversation ends
    // when it does not.
    virtual bool StillPairing() { return true; }
    // Waits at most boundMs of the clock for the next connection to the pairing port and takes it
    // (false, the socket invalid, when none came). A listener that cannot wait with a bound takes none.
    virtual bool TakeConnection(uint64_t& socket, uint64_t boundMs) {
        (void)boundMs;
        socket = ~uint64_t{0};
        return false;
    }
    // Whether TakeConnection waits with its bound; a listener that cannot gives the next connection
    // through ResetPair only, one at a time.
    virtual bool TakesWithABound() const { return false; }
    // The conversation goes on with the PC of socket, a connection this listener gave: it is the one
    // the listener's record and control channel name from now on.
    virtual void NamePeer(uint64_t socket) { (void)socket; }

    // The bound pairing callback's result, or -1 (with a log line) when none is bound.
    int PairProcCb(uint64_t& socket, PairType type, std::string& data) {
        if (!pairProcCb) {
            services_log::Log(LOG_LEVEL_PROGRESS, L"pairProcCb is nullptr.", L"IPairListener::PairProcCb");
            return -1;
        }
        return pairProcCb(socket, type, data);
    }
    void RebuildNetProcCb() {
        if (!rebuildNetProcCb) {
            services_log::Log(LOG_LEVEL_PROGRESS, L"secondRebuildNet is nullptr.",
                              L"IPairListener::RebuildNetProcCb");
            return;
        }
        rebuildNetProcCb();
    }
    void DestroySocketCb() {
        if (!destroySocketCb) {
            services_log::Log(LOG_LEVEL_PROGRESS, L"DestroySocketCb is nullptr.",
                              L"IPairListener::DestroySocketCb");
            return;
        }
        destroySocketCb();
    }

    std::function<int(uint64_t&, PairType, std::string&)> pairProcCb;
    std::function<void()> destroySocketCb;
    std::function<void()> rebuildNetProcCb;

  protected:
    IPairListener() = default;
    IPairListener(const IPairListener&) = delete;
    IPairListener& operator=(const IPairListener&) = delete;
};

} // namespace Tandem
