// What the installer and the uninstaller both ask of a folder before they clear it: whether it is the
// product's, that is whether it holds the product's own main program, or what an uninstall that was cut
// short left of the product in it.
#pragma once

#include <string>
#include <vector>

namespace RelocraSetUp {

// What the uninstaller writes into the install folder before it changes anything in it, and what is
// removed with the folder once nothing else of the product is left: the folder was the product's.
inline constexpr const wchar_t* kUninstallRecord = L"Uninstall.record";

// What an upgrade keeps beside the product folder until the new version is whole: the new version staged,
// the old version's copy, and that copy while it is made or let go. A cut upgrade leaves them to the next
// run of the installer, or to the uninstaller.
inline constexpr const wchar_t* kStagingSuffix = L".staging";
inline constexpr const wchar_t* kPreviousSuffix = L".previous";
inline constexpr const wchar_t* kUnfinishedSuffix = L".partial";

// The three beside a product folder (as the walkers judge it): staged, previous, unfinished previous.
std::vector<std::wstring> UpgradeCopies(const std::wstring& productFolder);

// The folder holds "Relocra.exe" as a file. A folder without it is not taken for the product's, whatever
// a registry value says of it.
bool HoldsProductFiles(const std::wstring& folder);

// The folder holds the product's main program, the name the uninstaller gives it before deleting it
// ("Relocra.exe.old"), or the uninstaller's record: the product's, also when an uninstall was cut in the
// middle of it.
bool IsProductFolder(const std::wstring& folder);

} // namespace RelocraSetUp
