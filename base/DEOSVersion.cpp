#include "DEOSVersion.h"

#include <tuple>

#include "DEFile.h"
#include "windows.h"

namespace DE {

OSVersion::OSVersion() {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    BYTE productType = 0;
    if (GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)) == 1) {
        major_ = static_cast<int>(info.dwMajorVersion);
        minor_ = static_cast<int>(info.dwMinorVersion);
        build_ = static_cast<int>(info.dwBuildNumber);
        servicePackMajor_ = info.wServicePackMajor;
        servicePackMinor_ = info.wServicePackMinor;
        productType = info.wProductType;
    }

    bool amd64 = false;
    if (major_ > 5 || (major_ == 5 && minor_ >= 1)) {
        SYSTEM_INFO system{};
        GetNativeSystemInfo(&system);
        amd64 = system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
    }

    // The version record can be shimmed for compatibility; the workstation service tells the truth.
    if (major_ > 5 || minor_ > 1) {
        LPBYTE buffer = nullptr;
        if (NetWkstaGetInfo(nullptr, 100, &buffer) == NERR_Success && buffer) {
            auto* wksta = reinterpret_cast<WKSTA_INFO_100*>(buffer);
            major_ = static_cast<int>(wksta->wki100_ver_major);
            minor_ = static_cast<int>(wksta->wki100_ver_minor);
            build_ = 0;
        } else {
            unsigned ma = 0, mi = 0, bu = 0;
            if (!GetProductVersion(ma, mi, bu))
                ma = mi = bu = 0;
            major_ = static_cast<int>(ma);
            minor_ = static_cast<int>(mi);
            build_ = static_cast<int>(bu);
        }
        if (buffer)
            NetApiBufferFree(buffer);
    }

    const bool workstation = productType == VER_NT_WORKSTATION;
    name_ = L"Windows";
    if (major_ == 5 && minor_ == 0)
        name_ = L"Windows 2000";
    else if (major_ == 5 && minor_ == 1)
        name_ = L"Windows XP";
    else if (major_ == 5 && minor_ == 2)
        name_ = (workstation && amd64)               ? L"Windows XP"
                : GetSystemMetrics(SM_SERVERR2) != 0 ? L"Windows Server 2003 R2"
                                                     : L"Windows Server 2003";
    else if (major_ == 6 && minor_ == 0)
        name_ = workstation ? L"Windows Vista" : L"Windows Server 2008";
    else if (major_ == 6 && minor_ == 1)
        name_ = workstation ? L"Windows 7" : L"Windows Server 2008 R2";
    else if (major_ == 6 && minor_ == 2)
        name_ = workstation ? L"Windows 8" : L"Windows Server 2012";
    else if (major_ == 6 && minor_ == 3)
        name_ = workstation ? L"Windows 8.1" : L"Windows Server 2012 R2";
    else if (major_ == 6 && minor_ == 4)
        name_ = L"Windows 10";
}

bool OSVersion::Check(int major) const {
    return major_ >= major;
}

bool OSVersion::Check(int major, int minor) const {
    return std::tie(major_, minor_) >= std::tie(major, minor);
}

bool OSVersion::Check(int major, int minor, int servicePackMajor) const {
    return std::tie(major_, minor_, servicePackMajor_) >= std::tie(major, minor, servicePackMajor);
}

} // namespace DE
