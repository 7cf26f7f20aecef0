// The settings exchange on the file channel after the file stream: the old PC's client sends the need
// flag, the file map, the setting files and the settings XML and waits for the new PC's result; the
// new PC's server receives them, applies the settings and answers. The file channel's functions are
// registered by the transfer engine.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Prefsync_export.h"

enum SettingTlvType : uint16_t {
    SETTING_FILE = 1,
    SETTING_FILE_MAP = 2,
    SETTING_ATTRIBUTE = 3,
    SETTING_TRANSFER_RESULT = 4,
    SETTING_NEED_TRANSFER = 5,
};

// Results: 0 done, 1 link failure, -1 bad argument, wrong frame type or no memory, -2 cancelled; a
// receive also kTlvFrameSkipped.
using SendTlvCallback = int (*)(unsigned short type, const char* data, unsigned int length);
// On 0, *data is a new array (released by the caller with delete[]) of length bytes.
using RecvTlvCallback = int (*)(unsigned short type, char** data, unsigned long long& length);
using SocketTimeOutCallback = void (*)(int milliseconds);
using ReConnectSocketSyncCallback = void (*)();
using ReAcceptSocketSyncCallback = void (*)();

// The largest setting file one frame carries: the new PC does not take a file frame beyond it, so the
// old PC does not send one.
constexpr uint64_t kMaxSettingFileSize = 1ull << 30;
// A receive's result for a file frame beyond kMaxSettingFileSize: its bytes were read past and dropped,
// and the next frame follows.
constexpr int kTlvFrameSkipped = 2;

// How often a file pass is repeated after a link failure before the side gives the files up.
constexpr int kSettingFilePassRepeats = 3;

class PREFSYNC_EXPORT SettingTransferClient {
  public:
    static SettingTransferClient& GetInstance();

    void SendSetting();
    void SendIfNeedTransfer(bool need);
    bool SendFileMap();
    int SendSettingFiles();
    void SendSettingAttribute();
    int RecvSettingTransferResult();

    SendTlvCallback sendTlv = nullptr;
    RecvTlvCallback recvTlv = nullptr;
    ReConnectSocketSyncCallback reConnectSocketSync = nullptr;
    SocketTimeOutCallback socketTimeOut = nullptr;

  private:
    SettingTransferClient() = default;
    void SetTimeOut(int milliseconds);
};

class PREFSYNC_EXPORT SettingTransferServer {
  public:
    static SettingTransferServer& GetInstance();

    void RecvSetting();
    bool RecvIfNeedTransfer();
    bool RecvFileMap();
    int RecvSettingFiles();
    // The new PC's path of a received file: <Pictures>\Relocra<local time>\<setting>\<file name>.
    void ModifySaveFilePath(std::wstring settingName, std::wstring& path);
    bool RecvSettingAttribute();
    void SendSettingTransferResult();

    SendTlvCallback sendTlv = nullptr;
    RecvTlvCallback recvTlv = nullptr;
    ReAcceptSocketSyncCallback reAcceptSocketSync = nullptr;

  private:
    SettingTransferServer() = default;

    // The files of the received map in the order they arrive: where each is written, or nothing for
    // an entry that was refused (its frame is still read).
    std::vector<std::optional<std::wstring>> receivePlan_;
    // The dated folder of the map being rewritten.
    std::wstring saveFolder_;
    // The files this exchange wrote whole, kept only when their setting is in the received XML.
    std::set<std::wstring> written_;
    void DropFilesOfUnsentSetting();
    // A setting whose file did not arrive whole (an empty frame, a failed write, a pass that ended
    // first) gets none of them and is marked so that it is not applied.
    void HoldBackIncompleteSettings();
};

// The local date and time of a moment as "%Y%m%d%H%M%S"; empty for -1 or a moment that cannot be
// converted.
PREFSYNC_EXPORT std::string FormatLocalTime(int64_t time);
