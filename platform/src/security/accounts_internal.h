// What the account functions share with the shell's known folders: a user and the token object.
#pragma once

#include <string>

#include "platform/handles.h"

namespace platform::security {

struct User {
    std::wstring name;
    std::wstring sid;
};

class Token : public platform::KernelObject {
  public:
    explicit Token(User u) : user(std::move(u)) {}
    const char* Kind() const override { return "Token"; }
    User user;
    // What a token says of itself beyond its user: a primary token (a process's) or an impersonation
    // token, whether the Administrators group is enabled in it (elevated), its session and the rights
    // its handle was opened with.
    bool primary = true;
    int impersonationLevel = 2; // SecurityImpersonation
    bool elevated = false;
    unsigned sessionId = 0;
    unsigned access = 0x000F01FF; // TOKEN_ALL_ACCESS
};

// The calling process's own primary token, as the machine's facts describe the process.
std::shared_ptr<Token> ProcessToken();

// The user the calling thread acts as: the impersonated one, else the process's user.
User ThreadUser();

} // namespace platform::security
