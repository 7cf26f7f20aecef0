// Pieces of the file-stream tests: a proxy that cuts the old PC's connection after a number of bytes,
// a tree of real files built as the tree builder would, and file hashes.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "CargolineExports.h"
#include "DirTreeNode.h"

namespace stream_test {

// Listens on listenIp:port of this machine and forwards each connection to targetIp:port. The first
// connections are cut, one cut each, after the client has sent the given number of bytes through it.
// A client whose last write went into the buffers before the cut never sees it: a cut meant to break a
// write needs more than the client's send buffer (at most 4 MiB here) and HELD_BYTES to follow it.
class CuttingProxy {
  public:
    // The receive buffer of each connection, fixed.
    static constexpr uint64_t HELD_BYTES = 256 * 1024;
    CuttingProxy(const std::string& listenIp, const std::string& targetIp, int port,
                 std::vector<uint64_t> cuts);
    ~CuttingProxy();
    int Connections() const { return connections_.load(); }
    // Waits until every connection has ended, the client's last bytes forwarded (the client must
    // have closed its end).
    void Drain();

  private:
    void AcceptLoop();
    void Pump(std::shared_ptr<asio::ip::tcp::socket> from, std::shared_ptr<asio::ip::tcp::socket> to,
              uint64_t limit, std::shared_ptr<std::atomic<bool>> cut);

    asio::io_context context_;
    asio::ip::tcp::acceptor acceptor_;
    std::string targetIp_;
    int port_;
    std::vector<uint64_t> cuts_;
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    std::thread acceptThread_;
    std::mutex threadsLock_;
    std::vector<std::thread> threads_;
    std::vector<std::shared_ptr<asio::ip::tcp::socket>> sockets_;
};

// A tree of DirTreeNode over files that exist on this machine, owned by the tree.
class FileTree {
  public:
    FileTree();
    ~FileTree();
    DirTreeNode* Root() { return root_; }
    // Adds the node of a Windows path (parents made as needed), a file of that many bytes of a
    // pattern or a folder; its target is the same path with sourcePrefix replaced by targetPrefix.
    DirTreeNode* AddFile(const std::wstring& path, uint64_t size, bool create = true);
    DirTreeNode* AddFolder(const std::wstring& path, bool create = true);
    void SetTargets(const std::wstring& sourcePrefix, const std::wstring& targetPrefix);
    DirTreeNode* Node(const std::wstring& path);

  private:
    DirTreeNode* Ensure(const std::wstring& path, bool isDir, int64_t size);
    std::vector<std::unique_ptr<DirTreeNode>> nodes_;
    DirTreeNode* root_;
};

// Hex SHA-256 of a file on this machine; empty when it cannot be read.
std::string Sha256Of(const std::wstring& windowsPath);
// The bytes of a file on this machine; "<unreadable>" when it cannot be read.
std::string ContentOf(const std::wstring& windowsPath);
// Whether the Windows path exists on this machine.
bool Exists(const std::wstring& windowsPath);
// The names in a folder of this machine.
std::vector<std::wstring> List(const std::wstring& windowsFolder);

// The old PC's host opening the transfer's control channel: tried up to 100 times, 100 ms apart, until the
// new PC answers (a failed try leaves the pairing client closed for the next).
bool OpenTransferControlChannel();
// The old PC's pairing as the host leaves it: the control channel's client connected, tried up to 100
// times (the new PC may not listen yet).
bool PairControlChannelClient();
// Waits, up to a minute, until the control channel's server end answers the client on this machine: the
// client's connect returns before the server has taken the connection.
void WaitUntilServerEndAnswers();
// The old PC's directory tree of every disk, waited for until each disk's walk has ended; null when
// the tree cannot be made.
DirTreeNode* BuildOldPcTree();
// The old PC's host asking for the new PC's preparation every half second, for up to two minutes, until
// offerTaken is ready: the new PC takes its handler of that message only once its accept has returned,
// so a first ask can go unheard.
bool SayUntilOffered(std::future<void>& offerTaken);
// The old PC's host ready to send or to take up its task, with the given run's end and offer callbacks:
// the file channel, the transfer's control channel and the tree of every disk. Fails the test when one
// of them cannot be had.
void OpenOldPcHost(SendFileCallback runEnd, ReTransferChoiceCallback acceptOffer,
                   ReTransferStartCallback offerAccepted);

} // namespace stream_test
