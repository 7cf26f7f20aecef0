// The DE helper unit's string half: code-page conversions, case mapping, trimming, cutting,
// tokenizing, replacing and splitting, and the composite "@UI@" display strings.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "DEConversions.h"

namespace DE {

// Composite UI string: main text, UiMainSeparator, then name UiPairSeparator value UiItemSeparator for
// each parameter.
extern const std::wstring UiMainSeparator;
extern const std::wstring UiItemSeparator;
extern const std::wstring UiPairSeparator;

// The arrays are allocated with new (std::nothrow) []; the caller frees them with delete [].
wchar_t* AnsiToWideBuffer(const char* text);
int AnsiToWideBufferSize(const char* text);
wchar_t* AnsiToWideInto(wchar_t* buffer, int bufferSize, const char* text);
char* WideToAnsiBuffer(const wchar_t* text);
int WideToAnsiBufferSize(const wchar_t* text);
char* WideToAnsiInto(char* buffer, int bufferSize, const wchar_t* text);

// Only the ASCII letters change.
std::string ToUpper(const std::string& text);
std::wstring ToUpper(const std::wstring& text);
std::string ToLower(const std::string& text);
std::wstring ToLower(const std::wstring& text);

// A blank is the space character only.
std::string TrimLeft(const std::string& text);
std::wstring TrimLeft(const std::wstring& text);
std::string TrimRight(const std::string& text);
std::wstring TrimRight(const std::wstring& text);
std::string Trim(const std::string& text);
std::wstring Trim(const std::wstring& text);
std::string TrimString(const std::string& text);
std::wstring TrimString(const std::wstring& text);
std::string TrimSpaces(const std::string& text);
void TrimLeftInPlace(std::string& text);
void TrimRightInPlace(std::string& text);
void TrimInPlace(std::string& text);

std::string SubStringBefore(const std::string& text, const std::string& separator);
std::wstring SubStringBefore(const std::wstring& text, const std::wstring& separator);
std::string SubStringAfter(const std::string& text, const std::string& separator);
std::wstring SubStringAfter(const std::wstring& text, const std::wstring& separator);
// Returns the part before the first separator; text keeps the part after it (or becomes empty).
std::string SplitFirst(std::string& text, const std::string& separator);
std::wstring SplitFirst(std::wstring& text, const std::wstring& separator);
std::string SplitFirstTrim(std::string& text, const std::string& separator);
std::wstring SplitFirstTrim(std::wstring& text, const std::wstring& separator);
// Takes the next token off the front of text; a separator inside quotes does not end it.
std::string GetToken(std::string& text, const std::string& separator, const std::string& quote);
std::wstring GetToken(std::wstring& text, const std::wstring& separator, const std::wstring& quote);
// Takes the next line off the front of text; CR LF and LF CR end one line.
std::string GetLine(std::string& text);
std::wstring GetLine(std::wstring& text);
void RemoveControlChars(std::string& text);

// A maximum of -1 means the source's length. At least one occurrence is replaced when there is one.
std::string ReplaceAll(std::string source, const std::string& pattern, const std::string& replacement,
                       int maximum = -1);
std::wstring ReplaceAll(std::wstring source, const std::wstring& pattern, const std::wstring& replacement,
                        int maximum = -1);
// Empty when the pattern does not occur.
std::wstring ReplaceFirst(const std::wstring& text, const std::wstring& replacement,
                          const std::wstring& pattern);
std::wstring ReplaceOnce(const std::wstring& text, const std::wstring& replacement,
                         const std::wstring& pattern);

// delimiters is a set of characters; a run of them splits once; trailing ones give no empty part.
void SplitString(std::string text, const std::string& delimiters, std::vector<std::string>& tokens);
void SplitString(std::wstring text, const std::wstring& delimiters, std::vector<std::wstring>& tokens);
void SplitBySeparator(const std::wstring& text, const std::wstring& separator,
                      std::vector<std::wstring>& parts);
// Every delimiter character ends one part; empty parts stay.
void SplitByChars(const std::string& text, const std::string& delimiters, std::list<std::string>& parts);
void SplitByChars(const std::string& text, const std::string& delimiters, std::vector<std::string>& parts);
// ECMAScript grammar; a bad pattern throws std::regex_error.
std::vector<std::string> RegexSplit(const std::string& text, const std::string& pattern);

// Adds the affix to the main text and to every parameter value of a composite UI string.
std::wstring ConcatUiString(const std::wstring& affix, const std::wstring& composite, bool inFront);

} // namespace DE
