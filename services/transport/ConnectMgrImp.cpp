#include "ConnectMgrImp.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <string>
#include <system_error>
#include <thread>

#include "OperationQueueFactory.h"
#include "PhysicalConnectMgr.h"
#include "ServicesLog.h"

using services_log::Log;

namespace Tandem {
namespace {

// Set when the manager goes at process end: work its queues discard then completes nothing.
std::atomic<bool> g_managerClosing{false};

// Set on the thread that stops the manager while it drops the waiting work: outside every lock, so
// the dropped requests complete on that thread, before the stop returns.
thread_local bool t_droppingOnStop = false;

// The result threads still running: a stop waits for them, so none outlives the services.
struct ResultThreads {
    locking::Mutex lock;
    std::condition_variable ended;
    int running GUARDED_BY(lock) = 0;

    void Enter() {
        locking::MutexLock guard(lock);
        ++running;
    }
    void Leave() {
        locking::MutexLock guard(lock);
        if (--running == 0)
            ended.notify_all();
    }
    void WaitForNone() {
        locking::MutexLock guard(lock);
        guard.Wait(ended, [this]() REQUIRES(lock) { return running == 0; });
    }
};

ResultThreads& Results() {
    // Never destroyed: a result thread may still leave it while the process ends.
    static ResultThreads* results = new ResultThreads();
    return *results;
}

// Runs OnResult on a thread of its own, holding the request's share until it has returned; false
// when no thread could be started.
bool StartResultThread(CreateConnectionRequest* request, std::shared_ptr<CreateConnectionRequest> share,
                       int code, IConnection* connection) {
    Results().Enter();
    try {
        std::thread([request, share = std::move(share), code, connection]() mutable {
            request->OnResult(code, connection);
            share.reset();
            Results().Leave();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        Results().Leave();
        return false;
    }
}

// Delivers the outcome to the request on a thread of its own. When no thread can be started the
// outcome is delivered on the calling thread, so the request still completes and the caller's queue
// keeps working.
void DeliverResult(CreateConnectionRequest* request, std::shared_ptr<CreateConnectionRequest> share, int code,
                   IConnection* connection, const wchar_t* function) {
    if (StartResultThread(request, share, code, connection))
        return;
    Log(LOG_LEVEL_ERROR, L"create result thread failed", function);
    request->OnResult(code, connection);
}

// One accepted request's work: completes the request exactly once, with the outcome when the work
// runs, or with CONNECT_ERR_REQUEST_DROPPED when the work is destroyed without running (dropped by a
// full backlog or never queued).
struct PendingCreation {
    ConnectMgr* manager = nullptr;
    CreateConnectionRequest* request = nullptr;
    std::shared_ptr<CreateConnectionRequest> share;
    bool ran = false;

    void Run() {
        ran = true;
        IConnection* connection = manager->CreateConnection(request);
        if (connection != nullptr)
            DeliverResult(request, std::move(share), CONNECT_RESULT_OK, connection,
                          L"Tandem::PendingCreation::Run");
        else
            DeliverResult(request, std::move(share), request->errCode, nullptr,
                          L"Tandem::PendingCreation::Run");
    }

    ~PendingCreation() {
        if (ran || g_managerClosing.load() || request == nullptr)
            return;
        Log(LOG_LEVEL_ERROR, L"connect request dropped, type : " + std::to_wstring(request->connectType),
            L"Tandem::PendingCreation::~PendingCreation");
        request->errCode = CONNECT_ERR_REQUEST_DROPPED;
        if (t_droppingOnStop) {
            request->OnResult(CONNECT_ERR_REQUEST_DROPPED, nullptr);
            return;
        }
        // Never on this thread otherwise: the work is dropped under the queue's and the manager's
        // locks.
        if (!StartResultThread(request, std::move(share), CONNECT_ERR_REQUEST_DROPPED, nullptr))
            Log(LOG_LEVEL_ERROR, L"create result thread failed",
                L"Tandem::PendingCreation::~PendingCreation");
    }
};

} // namespace

ConnectMgr* ConnectMgr::GetInstance() {
    return &ConnectMgrImp::Instance();
}

ConnectMgrImp& ConnectMgrImp::Instance() {
    static ConnectMgrImp instance;
    return instance;
}

ConnectMgrImp::ConnectMgrImp()
    : supportedTypes_{CONNECT_TYPE_SOFTAP, CONNECT_TYPE_WIFI_P2P, CONNECT_TYPE_WIFI_PAIR} {}

ConnectMgrImp::~ConnectMgrImp() {
    g_managerClosing.store(true);
    // Each queue stops and joins its worker as it goes, outside the lock: a running task may still
    // queue work (a released connection asks for its disconnect).
    std::map<int, std::shared_ptr<IOperationQueue>> queues;
    {
        locking::MutexLock guard(operationLock_);
        queues.swap(queues_);
    }
    queues.clear();
}

bool ConnectMgrImp::IsSupported(int type) const {
    return std::find(supportedTypes_.begin(), supportedTypes_.end(), type) != supportedTypes_.end();
}

Operation ConnectMgrImp::CreationTask(CreateConnectionRequest* request,
                                      std::shared_ptr<CreateConnectionRequest> share) {
    auto pending = std::make_shared<PendingCreation>();
    pending->manager = this;
    pending->request = request;
    pending->share = std::move(share);
    return [pending] { pending->Run(); };
}

int ConnectMgrImp::CreateConnectionAsync(std::shared_ptr<CreateConnectionRequest> request) {
    if (!request) {
        Log(LOG_LEVEL_ERROR, L"input is null.", L"Tandem::ConnectMgrImp::CreateConnectionAsync");
        return CONNECT_ERR_NO_REQUEST;
    }
    int type = request->connectType;
    if (!IsSupported(type)) {
        Log(LOG_LEVEL_PROGRESS, L"not support type : " + std::to_wstring(type),
            L"Tandem::ConnectMgrImp::CreateConnectionAsync");
        return CONNECT_ERR_TYPE_NOT_SUPPORTED;
    }
    CreateConnectionRequest* raw = request.get();
    RunCreateOperationAsync(type, CreationTask(raw, std::move(request)));
    return CONNECT_RESULT_OK;
}

bool ConnectMgrImp::CheckCanConnectByType(int type) {
    if (PhysicalConnectMgr::GetInstance()->IsDeviceAvailable(type, true) || type == CONNECT_TYPE_SOFTAP)
        return true;
    Log(LOG_LEVEL_ERROR, L"device is not available", L"Tandem::ConnectMgrImp::CheckCanConnectByType");
    return false;
}

int ConnectMgrImp::CreateConnectionAsync(CreateConnectionRequest* request) {
    if (request == nullptr) {
        Log(LOG_LEVEL_ERROR, L"input is null.", L"Tandem::ConnectMgrImp::CreateConnectionAsync");
        return CONNECT_ERR_NO_REQUEST;
    }
    int type = request->connectType;
    if (!CheckCanConnectByType(type))
        return CONNECT_ERR_DEVICE_NOT_AVAILABLE;
    if (!IsSupported(type)) {
        Log(LOG_LEVEL_PROGRESS, L"not support type : " + std::to_wstring(type),
            L"Tandem::ConnectMgrImp::CreateConnectionAsync");
        return CONNECT_ERR_TYPE_NOT_SUPPORTED;
    }
    RunCreateOperationAsync(type, CreationTask(request, nullptr));
    return CONNECT_RESULT_OK;
}

void ConnectMgrImp::RunCreateOperationAsync(int type, Operation operation) {
    // Declared before the lock, so work refused while stopped is dropped outside it.
    Operation refused;
    locking::MutexLock guard(operationLock_);
    if (stopped_) {
        Log(LOG_LEVEL_PROGRESS, L"stopped, drop the operation of type : " + std::to_wstring(type),
            L"Tandem::ConnectMgrImp::RunCreateOperationAsync");
        refused = std::move(operation);
        return;
    }
    auto it = queues_.find(type);
    if (it == queues_.end()) {
        std::shared_ptr<IOperationQueue> queue(OperationQueueFactory().Create());
        if (!queue) {
            Log(LOG_LEVEL_ERROR, L"create oper que failed.",
                L"Tandem::ConnectMgrImp::RunCreateOperationAsync");
            return;
        }
        queue->SetMaxSize(QUEUE_MAX_SIZE);
        queue->Start();
        it = queues_.emplace(type, std::move(queue)).first;
    }
    it->second->Push(std::move(operation));
}

IConnection* ConnectMgrImp::CreateConnection(CreateConnectionRequest* request) {
    Log(LOG_LEVEL_PROGRESS, L"create connection", L"Tandem::ConnectMgrImp::CreateConnection");
    if (request == nullptr)
        return nullptr;
    ConnectParams params{0, request->connectType, request->deviceId};
    std::shared_ptr<IPhysicalConnection> physical;
    int code = PhysicalConnectMgr::GetInstance()->GetOrCreateConnection(params, physical);
    if (code != 0) {
        request->errCode = code;
        Log(LOG_LEVEL_ERROR, L"create physical connection failed",
            L"Tandem::ConnectMgrImp::CreateConnection");
        return nullptr;
    }
    request->errCode = 0;
    return new Connection(std::move(physical), request->needRef);
}

void ConnectMgrImp::Disconnect(int type) {
    RunCreateOperationAsync(type, [type] {
        PhysicalConnectMgr::GetInstance()->Disconnect(ConnectParams{0, type, std::string()});
    });
}

bool ConnectMgrImp::IsConnected(int type) {
    return PhysicalConnectMgr::GetInstance()->IsConnected(ConnectParams{0, type, std::string()});
}

void ConnectMgrImp::Init() {
    Log(LOG_LEVEL_PROGRESS, L"init", L"Tandem::ConnectMgrImp::Init");
    PhysicalConnectMgr::GetInstance()->RegistConnectListener(this);
}

void ConnectMgrImp::Start() {
    locking::MutexLock guard(operationLock_);
    stopped_ = false;
}

void ConnectMgrImp::Stop() {
    std::map<int, std::shared_ptr<IOperationQueue>> queues;
    {
        locking::MutexLock guard(operationLock_);
        stopped_ = true;
        queues.swap(queues_);
    }
    // Each queue drops what waits and joins its worker; a running task may still ask for work, which
    // the stopped manager drops.
    t_droppingOnStop = true;
    for (auto& entry : queues)
        entry.second->Stop();
    queues.clear();
    t_droppingOnStop = false;
    Results().WaitForNone();
}

void ConnectMgrImp::UnInit() {
    PhysicalConnectMgr::GetInstance()->UnregistConnectListener(this);
}

void ConnectMgrImp::RegistListener(IConnectMgrListener* listener) {
    if (listener == nullptr) {
        Log(LOG_LEVEL_ERROR, L"listener is null", L"Tandem::ConnectMgrImp::RegistListener");
        return;
    }
    locking::RecursiveMutexLock guard(listenersLock_);
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) {
        Log(LOG_LEVEL_PROGRESS, L"has listener", L"Tandem::ConnectMgrImp::RegistListener");
        return;
    }
    listeners_.push_back(listener);
}

void ConnectMgrImp::UnregistListener(IConnectMgrListener* listener) {
    locking::RecursiveMutexLock guard(listenersLock_);
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it == listeners_.end()) {
        Log(LOG_LEVEL_PROGRESS, L"no listener", L"Tandem::ConnectMgrImp::UnregistListener");
        return;
    }
    listeners_.erase(it);
}

void ConnectMgrImp::NotifyConnectionStatus(const ConnectParams& params) {
    locking::RecursiveMutexLock guard(listenersLock_);
    const std::vector<IConnectMgrListener*> listening = listeners_;
    for (IConnectMgrListener* listener : listening) {
        if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
            continue; // taken off by an earlier listener's report
        if (listener == nullptr) {
            Log(LOG_LEVEL_PROGRESS, L"can not be null.", L"Tandem::ConnectMgrImp::NotifyConnectionStatus");
            continue;
        }
        listener->OnConnectionStatus(params);
    }
}

} // namespace Tandem
