// A base that takes copying away from the classes that own threads, events and locks.
#pragma once

#include "services_export.h"

class SERVICES_EXPORT UnCopyable {
  public:
    UnCopyable() {}
    ~UnCopyable() {}

    UnCopyable(const UnCopyable&) = delete;
    UnCopyable& operator=(const UnCopyable&) = delete;
};
