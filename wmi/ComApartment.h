// Initialises COM (multithreaded) for one call and balances it only when the initialisation took:
// a thread that is already in a single-threaded apartment keeps it and is not uninitialised.
#pragma once

#include "combaseapi.h"

namespace QrSDK {

class ComApartment {
  public:
    ComApartment() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComApartment() {
        if (SUCCEEDED(hr_))
            CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

  private:
    HRESULT hr_;
};

} // namespace QrSDK
