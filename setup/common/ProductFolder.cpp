#include "ProductFolder.h"

#include "DEFile.h"

namespace RelocraSetUp {

bool HoldsProductFiles(const std::wstring& folder) {
    if (folder.empty())
        return false;
    // "Uninstall.exe" is what many products call their uninstaller: it proves nothing.
    return DE::FileExists(DE::ExcludeTrailingPathDelimiter(folder) + L"\\Relocra.exe");
}

std::vector<std::wstring> UpgradeCopies(const std::wstring& productFolder) {
    std::wstring previous = productFolder + kPreviousSuffix;
    return {productFolder + kStagingSuffix, previous, previous + kUnfinishedSuffix};
}

bool IsProductFolder(const std::wstring& folder) {
    if (HoldsProductFiles(folder))
        return true;
    if (folder.empty())
        return false;
    std::wstring base = DE::ExcludeTrailingPathDelimiter(folder) + L"\\";
    return DE::FileExists(base + L"Relocra.exe.old") || DE::FileExists(base + kUninstallRecord);
}

} // namespace RelocraSetUp
