#include "StreamTestKit.h"

#include <chrono>
#include <gtest/gtest.h>
#include <fstream>
#include <iomanip>
#include <openssl/evp.h>
#include <sstream>
#include <sys/socket.h>

#include "BasicApi.h"
#include "CargolineClient.h"
#include "CargolineExports.h"
#include "ControlChannelManager.h"
#include "EngineMessages.h"
#include "fileapi.h"
#include "handleapi.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/paths.h"

namespace stream_test {

CuttingProxy::CuttingProxy(const std::string& listenIp, const std::string& targetIp, int port,
                           std::vector<uint64_t> cuts)
    : acceptor_(context_), targetIp_(targetIp), port_(port), cuts_(std::move(cuts)) {
    std::error_code error;
    acceptor_.open(asio::ip::tcp::v4(), error);
    acceptor_.set_option(asio::socket_base::reuse_address(true), error);
    // A fixed receive buffer, which the accepted connections take over: what the client has written
    // beyond a cut is then at most this and its own send buffer, so a test can make it write past it.
    acceptor_.set_option(asio::socket_base::receive_buffer_size(static_cast<int>(CuttingProxy::HELD_BYTES)),
                         error);
    platform::net::Bind(
        acceptor_, asio::ip::tcp::endpoint(asio::ip::make_address_v4(listenIp), static_cast<uint16_t>(port)),
        error);
    if (error)
        throw std::system_error(error);
    acceptor_.listen(16);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

CuttingProxy::~CuttingProxy() {
    stop_ = true;
    std::error_code ignored;
    // The shutdown wakes the accept; the acceptor is closed only once its thread has left it, as an
    // asio object is not to be used by two threads at once.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    if (acceptThread_.joinable())
        acceptThread_.join();
    acceptor_.close(ignored);
    {
        std::lock_guard<std::mutex> lock(threadsLock_);
        for (auto& s : sockets_)
            ::shutdown(s->native_handle(), SHUT_RDWR);
    }
    for (auto& t : threads_)
        if (t.joinable())
            t.join();
}

void CuttingProxy::Drain() {
    std::vector<std::thread> running;
    {
        std::lock_guard<std::mutex> lock(threadsLock_);
        running.swap(threads_);
    }
    for (auto& t : running)
        if (t.joinable())
            t.join();
}

void CuttingProxy::AcceptLoop() {
    while (!stop_) {
        std::error_code error;
        auto client = std::make_shared<asio::ip::tcp::socket>(context_);
        acceptor_.accept(*client, error);
        if (error)
            return;
        int number = connections_++;
        auto server = std::make_shared<asio::ip::tcp::socket>(context_);
        platform::net::Connect(
            *server,
            asio::ip::tcp::endpoint(asio::ip::make_address_v4(targetIp_), static_cast<uint16_t>(port_)),
            error);
        if (error) {
            client->close(error);
            continue;
        }
        uint64_t limit = number < static_cast<int>(cuts_.size()) ? cuts_[number] : UINT64_MAX;
        auto cut = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard<std::mutex> lock(threadsLock_);
        sockets_.push_back(client);
        sockets_.push_back(server);
        threads_.emplace_back([=, this] { Pump(client, server, limit, cut); });
        threads_.emplace_back([=, this] { Pump(server, client, UINT64_MAX, cut); });
    }
}

void CuttingProxy::Pump(std::shared_ptr<asio::ip::tcp::socket> from,
                        std::shared_ptr<asio::ip::tcp::socket> to, uint64_t limit,
                        std::shared_ptr<std::atomic<bool>> cut) {
    std::vector<char> buffer(65536);
    uint64_t passed = 0;
    for (;;) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), limit - passed));
        if (want == 0)
            break;
        std::error_code error;
        size_t n = from->read_some(asio::buffer(buffer.data(), want), error);
        if (error || n == 0)
            break;
        asio::write(*to, asio::buffer(buffer.data(), n), error);
        if (error)
            break;
        passed += n;
    }
    // A cut ends both directions at once, as a broken link does.
    if (!cut->exchange(true)) {
        ::shutdown(from->native_handle(), SHUT_RDWR);
        ::shutdown(to->native_handle(), SHUT_RDWR);
    }
}

FileTree::FileTree() {
    nodes_.push_back(std::make_unique<DirTreeNode>(L"/", L"/", true, 0));
    root_ = nodes_.back().get();
}

FileTree::~FileTree() {
    root_->UnSelect();
}

DirTreeNode* FileTree::Node(const std::wstring& path) {
    for (auto& n : nodes_)
        if (n->path == path)
            return n.get();
    return nullptr;
}

DirTreeNode* FileTree::Ensure(const std::wstring& path, bool isDir, int64_t size) {
    if (auto* found = Node(path))
        return found;
    size_t slash = path.find_last_of(L'\\');
    DirTreeNode* parent = slash == std::wstring::npos ? root_ : Ensure(path.substr(0, slash), true, 0);
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    nodes_.push_back(std::make_unique<DirTreeNode>(path, name, isDir, size));
    DirTreeNode* node = nodes_.back().get();
    parent->AddTreeNode(node);
    return node;
}

DirTreeNode* FileTree::AddFile(const std::wstring& path, uint64_t size, bool create) {
    if (create) {
        BasicApi::RecursiveDirectory(path.substr(0, path.find_last_of(L'\\')));
        std::string content(size, '\0');
        for (uint64_t i = 0; i < size; ++i)
            content[i] = static_cast<char>((i * 2654435761u >> 13) + i / 65536);
        BasicApi::FileWrite(path, content.data(), size);
    }
    DirTreeNode* node = Ensure(path, false, static_cast<int64_t>(size));
    node->Select();
    return node;
}

DirTreeNode* FileTree::AddFolder(const std::wstring& path, bool create) {
    if (create)
        BasicApi::RecursiveDirectory(path);
    DirTreeNode* node = Ensure(path, true, 0);
    node->Select();
    return node;
}

void FileTree::SetTargets(const std::wstring& sourcePrefix, const std::wstring& targetPrefix) {
    for (auto& n : nodes_)
        if (n->path.compare(0, sourcePrefix.size(), sourcePrefix) == 0)
            n->targetPath = targetPrefix + n->path.substr(sourcePrefix.size());
}

std::string Sha256Of(const std::wstring& windowsPath) {
    auto mapped = platform::MapPath(windowsPath);
    if (!mapped)
        return {};
    std::ifstream in(*mapped, std::ios::binary);
    if (!in)
        return {};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(in.gcount()));
    }
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    std::ostringstream hex;
    for (unsigned i = 0; i < length; ++i)
        hex << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(digest[i]);
    return hex.str();
}

std::string ContentOf(const std::wstring& windowsPath) {
    char* data = nullptr;
    uint64_t size = 0;
    if (!BasicApi::FileRead(windowsPath, &data, size))
        return "<unreadable>";
    std::string bytes(data ? data : "", data ? size : 0);
    delete[] data;
    return bytes;
}

bool Exists(const std::wstring& windowsPath) {
    return GetFileAttributesW(windowsPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::wstring> List(const std::wstring& windowsFolder) {
    std::vector<std::wstring> names;
    auto mapped = platform::MapPath(windowsFolder);
    std::error_code error;
    if (!mapped)
        return names;
    for (auto& entry : std::filesystem::directory_iterator(*mapped, error))
        names.push_back(entry.path().filename().wstring());
    std::sort(names.begin(), names.end());
    return names;
}

bool OpenTransferControlChannel() {
    for (int i = 0; i < 100; ++i) {
        if (InitControlChannel(nullptr))
            return true;
        UnInitControlChannelClient();
        platform::clock::SleepMs(100);
    }
    return false;
}

bool PairControlChannelClient() {
    for (int i = 0; i < 100; ++i) {
        if (InitControlChannelClient())
            return true;
        UnInitControlChannelClient();
    }
    return false;
}

void WaitUntilServerEndAnswers() {
    // Not the scaled clock: tests that scale it still want a minute of real time.
    for (int i = 0; i < 6000 && SendControlCommand2Client(MSG_RESERVED_7) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

DirTreeNode* BuildOldPcTree() {
    DirectoryTreeManager& tree = CargolineClient::GetInstance().TreeManager();
    DirTreeNode* root = tree.InitDirTree();
    if (!root)
        return nullptr;
    for (int i = 0; i < 6000 && !tree.IsAllDiskBuildFinish(); ++i)
        platform::clock::SleepMs(10);
    return root;
}

bool SayUntilOffered(std::future<void>& offerTaken) {
    for (int i = 0; i < 240; ++i) {
        NotifyServerSendUserPath();
        if (offerTaken.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready)
            return true;
    }
    return false;
}

void OpenOldPcHost(SendFileCallback runEnd, ReTransferChoiceCallback acceptOffer,
                   ReTransferStartCallback offerAccepted) {
    RegisterSendFileCallback(runEnd);
    ASSERT_TRUE(IntSendSocket(acceptOffer, offerAccepted, nullptr));
    ASSERT_TRUE(OpenTransferControlChannel());
    ASSERT_NE(BuildOldPcTree(), nullptr);
}

} // namespace stream_test
