// The host's view of one download event: the C record built from the download side's record just
// before a host callback. Its texts point into that record; the two byte counts are truncated toward
// zero.
#pragma once

#include "DownloadManager.h"
#include "QotaApi.h"
#include "Skyward_export.h"

SKYWARD_EXPORT QrDownCBParam QotaHostDownloadEvent(const DownCBParam& record);
