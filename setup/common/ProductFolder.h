// What the installer and the uninstaller both ask of a folder before they clear it: whether it is the
// product's, that is whether it holds the product's own main program.
#pragma once

#include <string>

namespace RelocraSetUp {

// The folder holds "Relocra.exe" as a file. A folder without it is not taken for the product's, whatever
// a registry value says of it.
bool HoldsProductFiles(const std::wstring& folder);

} // namespace RelocraSetUp
