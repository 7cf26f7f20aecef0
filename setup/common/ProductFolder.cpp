#include "ProductFolder.h"

#include "DEFile.h"

namespace RelocraSetUp {

bool HoldsProductFiles(const std::wstring& folder) {
    if (folder.empty())
        return false;
    // "Uninstall.exe" is what many products call their uninstaller: it proves nothing.
    return DE::FileExists(DE::ExcludeTrailingPathDelimiter(folder) + L"\\Relocra.exe");
}

} // namespace RelocraSetUp
