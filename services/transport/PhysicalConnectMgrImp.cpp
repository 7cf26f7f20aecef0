#include "PhysicalConnectMgrImp.h"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <thread>

#include "WifiLinkConnection.h"
#include "WifiRadioState.h"

using services_log::Log;

namespace {

constexpr int NO_CONNECTER = 1;
constexpr int RECONNECT_WITHOUT_CONNECTION = 2;
constexpr int RECONNECT_RESULT_NOT_SUPPORTED = 17;
constexpr int WIFI_RADIO_STATE_ON = 1;

// Whether this thread holds the connection-list lock: a last share that goes while the list is worked
// on deletes its connection without taking the lock a second time.
thread_local bool t_holdsConnectionList = false;

class SCOPED_CAPABILITY ConnectionListLock {
  public:
    explicit ConnectionListLock(locking::Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) {
        mutex_.Lock();
        t_holdsConnectionList = true;
    }
    ~ConnectionListLock() RELEASE() {
        t_holdsConnectionList = false;
        mutex_.Unlock();
    }
    ConnectionListLock(const ConnectionListLock&) = delete;
    ConnectionListLock& operator=(const ConnectionListLock&) = delete;

  private:
    locking::Mutex& mutex_;
};

std::wstring WithType(const wchar_t* text, int type) {
    return text + std::to_wstring(type);
}

} // namespace

locking::Mutex PhysicalConnectMgrImp::connectionListLock_;

PhysicalConnectMgr* PhysicalConnectMgr::GetInstance() {
    return &PhysicalConnectMgrImp::Instance();
}

PhysicalConnectMgrImp& PhysicalConnectMgrImp::Instance() {
    static PhysicalConnectMgrImp instance;
    return instance;
}

void PhysicalConnectMgrImp::OnDelete(IPhysicalConnection* connection) {
    if (connection == nullptr) {
        Log(LOG_LEVEL_ERROR, L"ptr is null.", L"PhysicalConnectMgrImp::OnDelete");
        return;
    }
    if (t_holdsConnectionList) {
        delete connection;
        return;
    }
    ConnectionListLock lock(connectionListLock_);
    delete connection;
}

void PhysicalConnectMgrImp::Init() {
    // The connecters are registered by those who drive them (InitPhysicalConnections).
    RegistInnerListener<WifiSoftApListener>();
}

void PhysicalConnectMgrImp::AddConnecter(std::shared_ptr<IPhysicalConnecter> connecter) {
    if (!connecter->StartListen()) {
        Log(LOG_LEVEL_ERROR, WithType(L"failed, type : ", connecter->GetType()),
            L"PhysicalConnectMgrImp::RegistConnecter");
        return;
    }
    locking::MutexLock lock(connectersLock_);
    connecters_.push_back(std::move(connecter));
}

void PhysicalConnectMgrImp::AddInnerListener(std::unique_ptr<IPhysicalConnectListener> listener) {
    if (!listener->Init()) {
        Log(LOG_LEVEL_ERROR, WithType(L"init listener failed, listener type : ", listener->GetType()),
            L"PhysicalConnectMgrImp::RegistInnerListener");
        return;
    }
    listener->SetStatusCallback([this](const ConnectParams& params, IPhysicalConnectListener* from) {
        ConnectParams copy = params;
        OnPhysicalConnectStatus(copy, from);
    });
    innerListeners_.push_back(std::move(listener));
}

PhysicalConnectMgrImp::~PhysicalConnectMgrImp() {
    // A process that never stopped the services: its last notifications end before the manager goes.
    JoinNotifiers();
}

void PhysicalConnectMgrImp::UnInit() {
    // Taken out under the lock: a queued operation may still look a connecter up while the layer
    // stops, and keeps the one it found alive through its own share.
    std::vector<std::shared_ptr<IPhysicalConnecter>> stopping;
    {
        locking::MutexLock lock(connectersLock_);
        stopping.swap(connecters_);
    }
    for (auto& connecter : stopping)
        if (connecter)
            connecter->StopListen();
    UnregistInnerListeners();
    JoinNotifiers();
}

void PhysicalConnectMgrImp::UnregistInnerListeners() {
    for (const auto& listener : innerListeners_) {
        if (!listener) {
            Log(LOG_LEVEL_ERROR, L"can not be null.", L"PhysicalConnectMgrImp::UnregistInnerListeners");
            continue;
        }
        if (!listener->UnInit())
            Log(LOG_LEVEL_ERROR, WithType(L"unint inner listener failed, type : ", listener->GetType()),
                L"PhysicalConnectMgrImp::UnregistInnerListeners");
    }
    innerListeners_.clear();
}

void PhysicalConnectMgrImp::StartConnListeners() {
    for (const auto& listener : innerListeners_) {
        if (!listener) {
            Log(LOG_LEVEL_PROGRESS, L"can not be null.", L"PhysicalConnectMgrImp::StartConnListeners");
            continue;
        }
        if (!listener->StartListen())
            Log(LOG_LEVEL_PROGRESS, WithType(L"start conn listener failed, type : ", listener->GetType()),
                L"PhysicalConnectMgrImp::StartConnListeners");
    }
}

void PhysicalConnectMgrImp::StopConnListeners() {
    for (const auto& listener : innerListeners_) {
        if (!listener) {
            Log(LOG_LEVEL_PROGRESS, L"can not be null.", L"PhysicalConnectMgrImp::StopConnListeners");
            continue;
        }
        if (!listener->StopListen())
            Log(LOG_LEVEL_PROGRESS, WithType(L"stop conn listener failed, type : ", listener->GetType()),
                L"PhysicalConnectMgrImp::StopConnListeners");
    }
}

void PhysicalConnectMgrImp::RegistConnectListener(IPhysicalConnectMgrListener* listener) {
    locking::MutexLock guard(connectListenersLock_);
    if (std::find(connectListeners_.begin(), connectListeners_.end(), listener) == connectListeners_.end())
        connectListeners_.push_back(listener);
}

void PhysicalConnectMgrImp::UnregistConnectListener(IPhysicalConnectMgrListener* listener) {
    locking::MutexLock guard(connectListenersLock_);
    auto it = std::find(connectListeners_.begin(), connectListeners_.end(), listener);
    if (it == connectListeners_.end()) {
        Log(LOG_LEVEL_PROGRESS, L"no listener", L"PhysicalConnectMgrImp::UnregistConnectListener");
        return;
    }
    connectListeners_.erase(it);
}

std::shared_ptr<IPhysicalConnecter> PhysicalConnectMgrImp::GetConnecter(const ConnectParams& params) {
    locking::MutexLock lock(connectersLock_);
    for (auto& connecter : connecters_) {
        if (!connecter) {
            Log(LOG_LEVEL_PROGRESS, L"can not be null.", L"PhysicalConnectMgrImp::GetConnecter");
            continue;
        }
        if (connecter->GetType() == params.type)
            return connecter;
    }
    return {};
}

std::shared_ptr<IPhysicalConnection> PhysicalConnectMgrImp::GetConnection(const ConnectParams& params) {
    ConnectionListLock lock(connectionListLock_);
    if (connections_.empty()) {
        Log(LOG_LEVEL_PROGRESS, L"connection list is null.", L"PhysicalConnectMgrImp::GetConnection");
        return {};
    }
    for (auto& connection : connections_) {
        if (!connection) {
            Log(LOG_LEVEL_PROGRESS, L"can not be null.", L"PhysicalConnectMgrImp::GetConnection");
            continue;
        }
        if (connection->GetType() == params.type && connection->deviceId == params.deviceId)
            return connection;
    }
    return {};
}

void PhysicalConnectMgrImp::RemoveConnection(const std::shared_ptr<IPhysicalConnection>& connection) {
    connection->SetConnected(false);
    connection->SetDisconnected();
    // The list's share leaves the list under the lock and is dropped after it: when it is the last
    // one, the deletion takes the lock on its own.
    std::shared_ptr<IPhysicalConnection> removed;
    {
        ConnectionListLock lock(connectionListLock_);
        auto it = std::find(connections_.begin(), connections_.end(), connection);
        if (it == connections_.end()) {
            Log(LOG_LEVEL_PROGRESS, L"no conection to remove.", L"PhysicalConnectMgrImp::RemoveConnection");
            return;
        }
        removed = std::move(*it);
        connections_.erase(it);
    }
}

void PhysicalConnectMgrImp::AppendConnection(IPhysicalConnection* connection) {
    std::shared_ptr<IPhysicalConnection> shared(connection, &PhysicalConnectMgrImp::OnDelete);
    ConnectionListLock lock(connectionListLock_);
    connections_.push_back(std::move(shared));
}

void PhysicalConnectMgrImp::NotifyPhysicalConnectStatus(const ConnectParams& params) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
    try {
        thread = std::thread([this, params, finished] {
            std::vector<IPhysicalConnectMgrListener*> listeners;
            {
                locking::MutexLock guard(connectListenersLock_);
                listeners = connectListeners_;
            }
            for (IPhysicalConnectMgrListener* listener : listeners) {
                if (listener == nullptr) {
                    Log(LOG_LEVEL_PROGRESS, L"can not be null.",
                        L"PhysicalConnectMgrImp::NotifyPhysicalConnectStatus");
                    continue;
                }
                listener->NotifyConnectionStatus(params);
            }
            finished->store(true);
        });
    } catch (const std::system_error&) {
        Log(LOG_LEVEL_PROGRESS, L"catch an exception when create thread ",
            L"PhysicalConnectMgrImp::NotifyPhysicalConnectStatus");
        return;
    }
    // The finished ones are joined as new ones come, so the list stays as short as what still runs.
    std::vector<Notifier> ended;
    {
        locking::MutexLock guard(notifiersLock_);
        auto still = std::partition(notifiers_.begin(), notifiers_.end(),
                                    [](const Notifier& notifier) { return !notifier.finished->load(); });
        std::move(still, notifiers_.end(), std::back_inserter(ended));
        notifiers_.erase(still, notifiers_.end());
        notifiers_.push_back(Notifier{std::move(thread), std::move(finished)});
    }
    for (Notifier& notifier : ended)
        notifier.thread.join();
}

void PhysicalConnectMgrImp::JoinNotifiers() {
    for (;;) {
        std::vector<Notifier> running;
        {
            locking::MutexLock guard(notifiersLock_);
            running.swap(notifiers_);
        }
        if (running.empty())
            return;
        for (Notifier& notifier : running) {
            // A listener that stops the services from its notification cannot wait for itself.
            if (notifier.thread.get_id() == std::this_thread::get_id())
                notifier.thread.detach();
            else
                notifier.thread.join();
        }
    }
}

int PhysicalConnectMgrImp::Connect(const ConnectParams& params) {
    std::shared_ptr<IPhysicalConnecter> connecter = GetConnecter(params);
    if (!connecter) {
        Log(LOG_LEVEL_PROGRESS, WithType(L"no connecter : ", params.type), L"PhysicalConnectMgrImp::Connect");
        return NO_CONNECTER;
    }
    connecter->SetParams(params);
    IPhysicalConnection* connection = nullptr;
    int result = connecter->Connect(&connection);
    if (connection == nullptr) {
        Log(LOG_LEVEL_ERROR, L"tempConnection is nullptr ", L"PhysicalConnectMgrImp::Connect");
        return result;
    }
    if (result != 0) {
        Log(LOG_LEVEL_ERROR, WithType(L"connect failed, errCode : ", result),
            L"PhysicalConnectMgrImp::Connect");
        // A connecter may hand over a connection together with its failure; nobody else holds it.
        delete connection;
        return result;
    }
    int type = connection->GetType();
    AppendConnection(connection);
    NotifyPhysicalConnectStatus(ConnectParams{1, type, std::string()});
    return 0;
}

int PhysicalConnectMgrImp::Disconnect(const ConnectParams& params) {
    std::shared_ptr<IPhysicalConnection> connection = GetConnection(params);
    if (!connection) {
        Log(LOG_LEVEL_PROGRESS, L"no connection", L"PhysicalConnectMgrImp::Disconnect");
        return 0;
    }
    std::shared_ptr<IPhysicalConnecter> connecter = GetConnecter(params);
    if (!connecter) {
        Log(LOG_LEVEL_ERROR, L"no connecter", L"PhysicalConnectMgrImp::Disconnect");
        return NO_CONNECTER;
    }
    int result = connecter->Disconnect(connection.get());
    if (result != 0)
        return result;
    Log(LOG_LEVEL_PROGRESS, L"Disconnect success", L"PhysicalConnectMgrImp::Disconnect");
    connection->SetDisconnected();
    // The very connection that was ended leaves the list: by the time a queued disconnect runs, the
    // list may hold a newer link of the same type, and that one stays.
    if (IsReconnecting(params.type))
        return 0;
    RemoveConnection(connection);
    NotifyPhysicalConnectStatus(ConnectParams{0, params.type, params.deviceId});
    return 0;
}

int PhysicalConnectMgrImp::Reconnect(const ConnectParams& params) {
    std::shared_ptr<IPhysicalConnection> connection = GetConnection(params);
    if (!connection) {
        Log(LOG_LEVEL_PROGRESS, L"no connection", L"PhysicalConnectMgrImp::Reconnect");
        return RECONNECT_WITHOUT_CONNECTION;
    }
    std::shared_ptr<IPhysicalConnecter> connecter = GetConnecter(params);
    if (!connecter) {
        Log(LOG_LEVEL_ERROR, L"no connecter", L"PhysicalConnectMgrImp::Reconnect");
        return NO_CONNECTER;
    }
    {
        locking::MutexLock guard(reconnectLock_);
        reconnecting_[params.type] = true;
    }
    int result = connecter->Reconnect(connection.get());
    {
        locking::MutexLock guard(reconnectLock_);
        reconnecting_[params.type] = false;
    }
    if (result == 0) {
        connection->SetConnected(true);
    } else if (result == RECONNECT_RESULT_NOT_SUPPORTED) {
        Log(LOG_LEVEL_PROGRESS, L"not support reconnect.", L"PhysicalConnectMgrImp::Reconnect");
    } else {
        Log(LOG_LEVEL_ERROR, WithType(L"failed to reconnect, errCode : ", result),
            L"PhysicalConnectMgrImp::Reconnect");
        ConnectParams failed = params;
        failed.connected = 0;
        NotifyPhysicalConnectStatus(failed);
    }
    return result;
}

bool PhysicalConnectMgrImp::IsConnected(const ConnectParams& params) {
    std::shared_ptr<IPhysicalConnection> connection = GetConnection(params);
    return connection ? connection->IsConnected() : false;
}

bool PhysicalConnectMgrImp::IsDeviceAvailable(int type, bool) {
    if (type == CONNECT_TYPE_NONE)
        return false;
    if (type == CONNECT_TYPE_SOFTAP)
        return services_radio::CurrentWifiRadioState() == WIFI_RADIO_STATE_ON;
    if (type == CONNECT_TYPE_HOTSPOT) {
        Log(LOG_LEVEL_PROGRESS, L"not support hot spot.", L"PhysicalConnectMgrImp::IsDeviceAvailable");
        return false;
    }
    Log(LOG_LEVEL_PROGRESS, L"do not deal with this type.", L"PhysicalConnectMgrImp::IsDeviceAvailable");
    return false;
}

int PhysicalConnectMgrImp::GetOrCreateConnection(const ConnectParams& params,
                                                 std::shared_ptr<IPhysicalConnection>& connection) {
    {
        std::shared_ptr<IPhysicalConnection> found = GetConnection(params);
        if (found && found->IsConnected()) {
            connection = found;
            return 0;
        }
        if (found) {
            Log(LOG_LEVEL_PROGRESS, L"remove disconnect conn",
                L"PhysicalConnectMgrImp::GetOrCreateConnection");
            RemoveConnection(found);
        }
    }
    int result = Connect(params);
    if (result != 0) {
        Log(LOG_LEVEL_ERROR, WithType(L"connect failed, errCode : ", result),
            L"PhysicalConnectMgrImp::GetOrCreateConnection");
        return result;
    }
    connection = GetConnection(params);
    if (!connection)
        Log(LOG_LEVEL_ERROR, L"GetConnection failed.", L"PhysicalConnectMgrImp::GetOrCreateConnection");
    return 0;
}

bool PhysicalConnectMgrImp::IsReconnecting(int type) {
    locking::MutexLock guard(reconnectLock_);
    auto it = reconnecting_.find(type);
    if (it == reconnecting_.end() || !it->second)
        return false;
    Log(LOG_LEVEL_PROGRESS, L"is reconnecting, return.", L"PhysicalConnectMgrImp::OnPhysicalConnectStatus");
    return true;
}

void PhysicalConnectMgrImp::OnPhysicalConnectStatus(const ConnectParams& params,
                                                    IPhysicalConnectListener* listener) {
    if (params.connected == 0) {
        if (IsReconnecting(params.type))
            return;
        std::shared_ptr<IPhysicalConnection> connection = GetConnection(params);
        if (!connection) {
            Log(LOG_LEVEL_PROGRESS, WithType(L"no connection, type : ", params.type),
                L"PhysicalConnectMgrImp::OnPhysicalConnectStatus");
            return;
        }
        RemoveConnection(connection);
    } else if (listener != nullptr) {
        std::shared_ptr<IPhysicalConnection> existing = GetConnection(params);
        if (!existing && listener->IsNewConnectionComing()) {
            IPhysicalConnection* created = listener->CreateConnection();
            if (created == nullptr) {
                Log(LOG_LEVEL_ERROR, L"create connecion failed",
                    L"PhysicalConnectMgrImp::OnPhysicalConnectStatus");
                return;
            }
            created->SetConnected(true);
            std::shared_ptr<IPhysicalConnection> shared(created, &PhysicalConnectMgrImp::OnDelete);
            ConnectionListLock lock(connectionListLock_);
            Log(LOG_LEVEL_PROGRESS, WithType(L"recv new connection, type : ", created->GetType()),
                L"PhysicalConnectMgrImp::OnPhysicalConnectStatus");
            connections_.push_back(std::move(shared));
        }
    }
    NotifyPhysicalConnectStatus(params);
}

void PhysicalConnectMgrImp::SetUnVerifiedConnCallback(
    int type, IPhysicalUnVerifiedListener::UnVerifiedCallback callback) {
    IPhysicalUnVerifiedListener::UnVerifiedCallback wrapper =
        [this, callback](const ConnectParams& params, IPhysicalConnection* connection) {
            if (params.connected == 0)
                OnPhysicalConnectStatus(params, nullptr);
            if (callback)
                callback(params, connection);
        };
    for (IPhysicalUnVerifiedListener* listener : unVerifiedListeners_) {
        if (listener == nullptr) {
            Log(LOG_LEVEL_PROGRESS, L"can not be null.", L"PhysicalConnectMgrImp::SetUnVerifiedConnCallback");
            continue;
        }
        if (listener->GetType() == type)
            listener->SetUnVerifiedCallback(wrapper);
    }
}

void PhysicalConnectMgrImp::NotifyConnectionsByType(const ConnectParams& params, bool verified) {
    for (IPhysicalUnVerifiedListener* listener : unVerifiedListeners_)
        if (listener != nullptr && listener->GetType() == params.type)
            listener->SetIsVerified(verified);
}

void PhysicalConnectMgrImp::SetPreConnStatus(int type, bool status) {
    locking::MutexLock guard(statusLock_);
    preConnStatus_[type] = status;
}

bool PhysicalConnectMgrImp::GetPreConnStatus(int type) {
    locking::MutexLock guard(statusLock_);
    auto it = preConnStatus_.find(type);
    if (it == preConnStatus_.end()) {
        Log(LOG_LEVEL_PROGRESS, WithType(L"no status of this type : ", type),
            L"PhysicalConnectMgrImp::GetPreConnStatus");
        return false;
    }
    return it->second;
}
