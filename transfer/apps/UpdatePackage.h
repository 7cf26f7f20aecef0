// The product's own update: compare two version texts, unpack a downloaded update package and check
// that its installer is signed by the product's maker, then start that installer. The host calls the
// three in this order from one thread; the installer found stays in the library between the last two.
#pragma once

#include "Cargoline_export.h"

extern "C" {
// 1 when lhs is newer, -1 when rhs is newer, 0 when they count as equal.
CARGOLINE_EXPORT int CompareVersion(const wchar_t* lhs, const wchar_t* rhs);
// True when the package was unpacked, holds an installer and the installer's signer is the maker.
CARGOLINE_EXPORT bool UnzipFileAndCheckSignature(const wchar_t* zipPath);
// 0 when the accepted installer was started, -1 otherwise.
CARGOLINE_EXPORT int InstallUpdatePackage();
}
