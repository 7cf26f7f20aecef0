// An application's statuses as the new PC reports them, the task keeps them and the host is shown them.
// The values travel between the PCs as decimal text: one this version does not name may still arrive.
#pragma once

#include <cstdint>

// An application's download status (downLoadStatus).
enum AppDownloadStatus : int32_t {
    // Not finished yet; also what a cancelled download leaves.
    APP_DOWNLOAD_PENDING = -1,
    // Installed, also where it was found installed already.
    APP_DOWNLOAD_INSTALLED = 0,
    // The application server could not be asked.
    APP_DOWNLOAD_NETWORK_FAILED = 3,
    // The installer file could not be created.
    APP_DOWNLOAD_FILE_FAILED = 4,
    // No download for the application, or the download failed.
    APP_DOWNLOAD_FAILED = 5,
};

// An application's install status (installStatus): nothing reports one, so it stays as it started.
enum AppInstallStatus : int32_t {
    APP_INSTALL_NOT_REPORTED = -1,
};
