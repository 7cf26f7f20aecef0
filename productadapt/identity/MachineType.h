// ProductAdapt::MachineType: which of the maker's models this PC is and what follows from it. So far
// it answers the BIOS country code; the model identification joins it with the model list.
#pragma once

#include <string>

#include "Quillet_export.h"

namespace ProductAdapt {

class QUILLET_EXPORT MachineType {
  public:
    static const MachineType& GetInstance();

    // Two characters from the firmware's OEM string 1 ("$QUA" and the code at positions 8 and 9),
    // "CN" when it has none; never empty.
    std::wstring GetBIOSCountryCode() const;

    MachineType(const MachineType&) = delete;
    MachineType& operator=(const MachineType&) = delete;

  private:
    MachineType() = default;
};

} // namespace ProductAdapt
