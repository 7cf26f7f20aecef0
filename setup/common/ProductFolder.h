// What the installer and the uninstaller both ask of a folder before they clear it: whether it is the
// product's, that is whether it holds the product's own program or its uninstaller.
#pragma once

#include <string>

namespace RelocraSetUp {

// The folder holds "Relocra.exe" or "Uninstall.exe" as a file. A folder without either is not taken
// for the product's, whatever a registry value says of it.
bool HoldsProductFiles(const std::wstring& folder);

} // namespace RelocraSetUp
