// Small helpers of the transfer library that the application side shares with the engine: the string
// splitter and the process list. The library keeps them to itself; the few marked exported are
// reachable only so that its tests can check them.
#pragma once

#include <string>
#include <vector>

#include "Cargoline_export.h"
#include "processes.h"

// Appends the parts of text between delimiter characters to out: a run of delimiters is one separator,
// a leading delimiter gives an empty first part, a trailing one gives no part, and an empty text gives
// one empty part.
CARGOLINE_EXPORT void SplitString(const std::string& text, const std::string& delimiters,
                                  std::vector<std::string>& out);

// A copy with a to z upper-cased (the runtime's single-byte upper-casing; nothing else changes).
CARGOLINE_EXPORT std::wstring ToUpperWString(const std::wstring& text);
// Appends one entry per running process from one snapshot; whether out holds any entry afterwards.
CARGOLINE_EXPORT bool GetProcessList(std::vector<PROCESSENTRY32W>& out);

// Whether a process whose executable name is "WeChat.exe" (any letter case) runs.
CARGOLINE_EXPORT bool FindWeChatProcess();
// 1 and the id of a running "WeChat.exe"; 0 when there is none.
CARGOLINE_EXPORT int GetWeChatProcessId(unsigned long& processId);
// The ids of every running "WeChat.exe", from one snapshot.
std::vector<unsigned long> GetWeChatProcessIds();
