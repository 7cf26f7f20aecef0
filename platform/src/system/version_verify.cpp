// VerifyVersionInfoW and VerSetConditionMask against the machine's version facts. No state.
#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "platform/machine.h"
#include "sysinfo_version.h"
#include "winerror.h"

namespace {

// Three bits of condition per tested field, in the order of the type-mask bits.
int Slot(DWORD typeBit) {
    switch (typeBit) {
    case VER_MINORVERSION:
        return 0;
    case VER_MAJORVERSION:
        return 1;
    case VER_BUILDNUMBER:
        return 2;
    case VER_PLATFORMID:
        return 3;
    case VER_SERVICEPACKMINOR:
        return 4;
    case VER_SERVICEPACKMAJOR:
        return 5;
    default:
        return -1;
    }
}

BYTE ConditionOf(ULONGLONG mask, DWORD typeBit) {
    int slot = Slot(typeBit);
    return slot < 0 ? 0 : static_cast<BYTE>((mask >> (slot * 3)) & 7);
}

bool Holds(ULONGLONG actual, BYTE condition, ULONGLONG wanted) {
    switch (condition) {
    case VER_EQUAL:
        return actual == wanted;
    case VER_GREATER:
        return actual > wanted;
    case VER_GREATER_EQUAL:
        return actual >= wanted;
    case VER_LESS:
        return actual < wanted;
    case VER_LESS_EQUAL:
        return actual <= wanted;
    default:
        return false;
    }
}

} // namespace

extern "C" ULONGLONG VerSetConditionMask(ULONGLONG ConditionMask, DWORD TypeMask, BYTE Condition) {
    for (DWORD bit = 1; bit <= VER_SERVICEPACKMAJOR; bit <<= 1) {
        if (!(TypeMask & bit))
            continue;
        int slot = Slot(bit);
        ConditionMask &= ~(static_cast<ULONGLONG>(7) << (slot * 3));
        ConditionMask |= static_cast<ULONGLONG>(Condition & 7) << (slot * 3);
    }
    return ConditionMask;
}

extern "C" BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD dwTypeMask, ULONGLONG dwlConditionMask) {
    PLATFORM_FAIL_POINT("VerifyVersionInfoW", FALSE);
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW) || dwTypeMask == 0 ||
        dwlConditionMask == 0) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return FALSE;
    }
    const auto& m = platform::Machine::Current();
    ULONGLONG major = m.Fact<DWORD>("/os/major", 10), minor = m.Fact<DWORD>("/os/minor", 0);
    ULONGLONG spMajor = m.Fact<DWORD>("/os/servicePackMajor", 0);
    ULONGLONG spMinor = m.Fact<DWORD>("/os/servicePackMinor", 0);
    // Major, minor and service pack compare as one version when tested together, as Windows does.
    ULONGLONG actual = 0, wanted = 0;
    BYTE condition = 0;
    struct Part {
        DWORD bit;
        ULONGLONG actual, wanted;
    } parts[] = {{VER_MAJORVERSION, major, info->dwMajorVersion},
                 {VER_MINORVERSION, minor, info->dwMinorVersion},
                 {VER_SERVICEPACKMAJOR, spMajor, info->wServicePackMajor},
                 {VER_SERVICEPACKMINOR, spMinor, info->wServicePackMinor}};
    bool any = false;
    for (auto& p : parts) {
        if (!(dwTypeMask & p.bit))
            continue;
        if (!any)
            condition = ConditionOf(dwlConditionMask, p.bit);
        any = true;
        actual = (actual << 16) | p.actual;
        wanted = (wanted << 16) | p.wanted;
    }
    bool ok = !any || Holds(actual, condition, wanted);
    if (ok && (dwTypeMask & VER_BUILDNUMBER))
        ok = Holds(m.Fact<DWORD>("/os/build", 19045), ConditionOf(dwlConditionMask, VER_BUILDNUMBER),
                   info->dwBuildNumber);
    if (ok && (dwTypeMask & VER_PLATFORMID))
        ok = Holds(VER_PLATFORM_WIN32_NT, ConditionOf(dwlConditionMask, VER_PLATFORMID), info->dwPlatformId);
    if (!ok) {
        SetLastError(ERROR_OLD_WIN_VERSION);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
