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
};

// The user the calling thread acts as: the impersonated one, else the process's user.
User ThreadUser();

} // namespace platform::security
