#include "ProductFolder.h"

#include "DEFile.h"

namespace RelocraSetUp {

bool HoldsProductFiles(const std::wstring& folder) {
    if (folder.empty())
        return false;
    std::wstring base = DE::ExcludeTrailingPathDelimiter(folder) + L"\\";
    return DE::FileExists(base + L"Relocra.exe") || DE::FileExists(base + L"Uninstall.exe");
}

} // namespace RelocraSetUp
