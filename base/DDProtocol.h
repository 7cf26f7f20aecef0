// The enciphered container of the product's configuration files: a 256-byte random header holding
// the IV at offset 100, then AES-128-CBC with PKCS#7 padding under the library's container key.
#pragma once

#include <string>

#include "Bedrock_export.h"

class BEDROCK_EXPORT DDProtocol {
  public:
    // 1: out holds a new[] buffer of outLength bytes; 0: failure.
    static int Encode(const char* data, unsigned int length, unsigned char*& out, unsigned int& outLength);
    // 1: out holds a new[] buffer with outLength plaintext bytes; 0: failure.
    static int Decode(unsigned char* data, unsigned int length, char*& out, unsigned int& outLength);
    // The plaintext of a container file of 272 bytes to 15 MiB; empty on any failure.
    static std::string DecryXmlFile(const std::wstring& path);
    // 1: written; 0: empty path or text, enciphering or writing failed.
    static int EncryXmlFile(const std::wstring& path, const std::string& text);
    // 0: written; 1: failure.
    static int EncryFileEx(const std::string& source, const std::string& target);
    // 0: written; 1: nothing decoded; 2: writing failed; 3: target not created. Target path in UTF-8.
    static int DecryFileEx(const std::string& source, const std::string& target);
    static unsigned long GetQRFileSize(const std::string& path);
};
