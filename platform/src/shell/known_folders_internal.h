// What the shell's known-folder functions share: the profile layout of a user's folders.
#pragma once

#include <string>

#include "minwindef.h"

namespace platform::shell {

// The folder of a CSIDL for the thread's user (or the user of hToken) under the profile layout of
// Windows, followed by `below` when given (a folder that has no CSIDL of its own, such as
// \Downloads under CSIDL_PROFILE); CSIDL_FLAG_CREATE creates the missing levels. E_INVALIDARG for
// a folder the layout lacks, E_HANDLE for a handle that is not a token.
HRESULT ProfileFolderPath(int csidl, HANDLE hToken, std::wstring& out, const wchar_t* below = nullptr);

} // namespace platform::shell
