// RelocraUninstall::UninstallUtils: the uninstaller's removal operations. The install folder goes in
// two passes (every file renamed to ".old", then every file deleted, what stays scheduled for deletion
// at restart), then the batch file beside it removes the rest once the uninstaller has ended; the
// product's machine and per-user registry keys, its shortcuts and the pin of its folder go as well. The
// running uninstaller and its record ("Uninstall.record") are left to the batch file, so that a removal
// cut short can be finished by running the uninstaller again.
#pragma once

#include <string>

#include "windows.h"

namespace RelocraUninstall {

class UninstallUtils {
  public:
    // The folder it walked; empty when there was none to walk. Before the walk the folder gets the
    // uninstaller's record; the running uninstaller and the record are left to the batch file (or the
    // next run, when this one is cut short).
    static std::wstring RenameAndDelete(bool deleteRoot, const std::wstring& exclude, bool startBatch,
                                        bool beforeInstall);
    // The record goes when an install takes the folder over.
    static void ForgetRecord(const std::wstring& appPath);
    // The running uninstaller (when it lies in the folder) and the record go at the next restart.
    static void LeaveLastFilesToRestart(const std::wstring& appPath);
    static void RenameAllFiles(const std::wstring& dir, const std::wstring& exclude);
    static void RenameOneFile(const std::wstring& dir, const std::wstring& name);
    static void DeleteAllFiles(const std::wstring& dir, const std::wstring& exclude, bool removeDirs,
                               bool logFailures);
    static void DeleteOneFile(const std::wstring& dir, const std::wstring& name, bool logFailure);
    // Copies the batch file of the install folder into its parent folder and starts it there.
    static void StartBatch(const std::wstring& appPath);
    static void DeleteAllReg();
    // A key with all its subkeys; true when the key is gone (also when it never was).
    static bool RegDeleteAll(HKEY root, std::wstring subKey);
    // The key in the hive of every profile that is loaded.
    static bool RegDeleteAllUser(std::wstring subKey);
    static void DeleteDesktopLink();
    static void DeleteStartMenuLink();
    // Unpins the install folder (not the program in it) from the Start menu and the taskbar.
    static void DeleteTaskbarPin();
    // The install folder as AppPath names it, without one trailing backslash; empty (logged) when it
    // cannot be read or is no folder the walkers may act on.
    static std::wstring GetAppPath();
    // GetAppPath, when the folder holds the product's own files (or what a cut uninstall left of them) and
    // this program runs from it: the folder the walkers may empty. Without AppPath, the folder this
    // program runs from when it is the product's and known for it: the uninstall entry names it, it keeps
    // the uninstaller's record (a run cut after the registry keys went), or it is where the installer puts
    // the product (an installation cut before it wrote AppPath).
    static std::wstring GetProductAppPath();
    // Whether every file of the walked folder is gone, but for what the batch file removes (the kept names,
    // this program and its record) and what the restart deletes; folders named exclude are left to a later
    // pass. What is left goes to the log: the product's uninstall entry stays for it.
    static bool ProductFilesGone(const std::wstring& appPath, const std::wstring& exclude);
    // The folder AppPath names, as the walkers judge it, whether or not it is still there: the folder
    // that the copies of a cut upgrade lie beside. Empty without the value or for a folder the walkers may
    // not act on.
    static std::wstring RecordedAppPath();
    // What a cut upgrade left beside the product folder (the staged new version, the old version's copy
    // and its unfinished copy) goes with the product, the kept names too; what cannot go now goes at the
    // restart. False when a file of them stays, and what stays goes to the log.
    static bool RemoveUpgradeCopies(const std::wstring& productFolder);
    // The checks of GetAppPath on a value read earlier.
    static std::wstring ValidAppPath(std::wstring appPath);
    // Whether this uninstaller may remove the product: no product folder is recorded (by AppPath, or
    // without it by the uninstall entry or, for an installation cut before it wrote either, by the place
    // the installer puts the product) or it is gone (what is left of the product may go), or it is the
    // product's and this uninstaller runs from it. An
    // uninstaller started from anywhere else would leave the files and remove all that could remove them;
    // why it may not goes to the log.
    static bool MayRemoveProduct();
};

} // namespace RelocraUninstall
