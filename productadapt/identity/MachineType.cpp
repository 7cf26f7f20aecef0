#include "MachineType.h"

#include "Chassislink.h"

namespace ProductAdapt {

const MachineType& MachineType::GetInstance() {
    static MachineType instance;
    return instance;
}

std::wstring MachineType::GetBIOSCountryCode() const {
    std::wstring oemString;
    if (SmBiosHelper* smbios = SmBiosHelper::GetInstance())
        oemString = smbios->GetOemString1();
    std::wstring code;
    if (oemString.size() >= 9 && oemString.compare(0, 4, L"$QUA") == 0)
        code = oemString.substr(7, 2);
    if (code.empty())
        code = L"CN";
    // Two countries the firmware names by codes the services do not use.
    if (code == L"UK")
        code = L"GB";
    else if (code == L"KP")
        code = L"KR";
    return code;
}

} // namespace ProductAdapt
