// Debugger output (OutputDebugStringW) to <machine>/logs/ and to the capture sinks tests read.
// State: the open log file and the registered sinks.
#include "platform/diag.h"

#include <fstream>
#include <map>
#include <mutex>

#include "debugapi.h"
#include "platform/machine.h"
#include "platform/testing.h"
#include "platform/text.h"
#include "platform/locking.h"

namespace platform {
namespace {

locking::Mutex g_sinkMutex;
std::map<std::string, std::vector<testing::CapturedLine>>& Sinks() {
    static auto* sinks = new std::map<std::string, std::vector<testing::CapturedLine>>();
    return *sinks;
}

locking::Mutex g_fileMutex;

} // namespace

namespace diag {

void Capture(const std::string& sink, int level, const std::wstring& text) {
    locking::MutexLock lock(g_sinkMutex);
    Sinks()[sink].push_back({level, text});
}

void AppendToLog(const std::string& fileName, const std::string& utf8) {
    std::filesystem::path dir = Machine::Current().LogsDir();
    locking::MutexLock lock(g_fileMutex);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream out(dir / fileName, std::ios::app | std::ios::binary);
    out << utf8;
}

} // namespace diag

namespace testing {

std::vector<CapturedLine> Captured(const std::string& sink) {
    locking::MutexLock lock(g_sinkMutex);
    auto it = Sinks().find(sink);
    return it == Sinks().end() ? std::vector<CapturedLine>() : it->second;
}

std::vector<std::wstring> CapturedTexts(const std::string& sink) {
    std::vector<std::wstring> texts;
    for (auto& line : Captured(sink))
        texts.push_back(line.text);
    return texts;
}

void ClearCaptured(const std::string& sink) {
    locking::MutexLock lock(g_sinkMutex);
    Sinks().erase(sink);
}

} // namespace testing
} // namespace platform

extern "C" void OutputDebugStringW(LPCWSTR lpOutputString) {
    if (!lpOutputString)
        return;
    std::wstring text(lpOutputString);
    platform::diag::Capture("debug", 0, text);
    platform::diag::AppendToLog("debug.log", platform::WideToUtf8(text));
}

extern "C" void OutputDebugStringA(LPCSTR lpOutputString) {
    if (!lpOutputString)
        return;
    std::wstring wide = platform::AnsiToWide(lpOutputString);
    OutputDebugStringW(wide.c_str());
}

extern "C" BOOL IsDebuggerPresent(void) {
    return FALSE;
}
