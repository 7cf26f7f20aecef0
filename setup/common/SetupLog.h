// The two setup programs log without a tag: the message, then the reporting function.
#pragma once

#include <sstream>
#include <string>

#include "QrLogger.h"

#define SETUP_LOG(level, streamed)                                                                           \
    do {                                                                                                     \
        std::wstringstream setupLogLine;                                                                     \
        setupLogLine << streamed << L" (" << __FUNCTION__ << L")";                                           \
        QrLogger::GetInstance()->Log(level, setupLogLine);                                                   \
    } while (0)
