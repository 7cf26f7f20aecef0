// Small helpers of the transfer library that the application side shares with the engine: UTF-8 and
// UTF-16 conversions and the string splitter.
#pragma once

#include <string>
#include <vector>

// UTF-8 to UTF-16 and back through the platform's code-page conversions; an empty input, or one the
// conversion refuses, gives an empty output.
std::wstring Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::wstring& text);
// Text in the machine's ANSI code page to UTF-16, the same way.
std::wstring AnsiToUtf16(const std::string& text);

// Appends the parts of text between delimiter characters to out: a run of delimiters is one separator,
// a leading delimiter gives an empty first part, a trailing one gives no part, and an empty text gives
// one empty part.
void SplitString(const std::string& text, const std::string& delimiters, std::vector<std::string>& out);

// Whether a process whose executable name is "WeChat.exe" (any letter case) runs.
bool FindWeChatProcess();
// 1 and the id of a running "WeChat.exe"; 0 when there is none.
int GetWeChatProcessId(unsigned long& processId);
// The ids of every running "WeChat.exe", from one snapshot.
std::vector<unsigned long> GetWeChatProcessIds();
