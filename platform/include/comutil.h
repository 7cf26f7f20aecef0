// The compiler's COM support classes: _com_error and the reference-counted BSTR wrapper _bstr_t.
#pragma once

#include <string>
#include <utility>

#include "oleauto.h"

class _com_error {
  public:
    explicit _com_error(HRESULT hr) noexcept : hr_(hr) {}
    HRESULT Error() const noexcept { return hr_; }

  private:
    HRESULT hr_;
};

// Raises _com_error; the support classes call it when a BSTR cannot be allocated.
[[noreturn]] inline void _com_issue_error(HRESULT hr) {
    throw _com_error(hr);
}

class _bstr_t {
  public:
    _bstr_t() noexcept = default;
    _bstr_t(const wchar_t* text) : bstr_(Copy(text)) {}
    _bstr_t(const std::wstring& text) : bstr_(Copy(text.c_str())) {}
    _bstr_t(BSTR bstr, bool copy) : bstr_(copy ? Copy(bstr) : bstr) {}
    _bstr_t(const _bstr_t& other) : bstr_(Copy(other.bstr_)) {}
    _bstr_t(_bstr_t&& other) noexcept : bstr_(std::exchange(other.bstr_, nullptr)) {}
    _bstr_t& operator=(_bstr_t other) noexcept {
        std::swap(bstr_, other.bstr_);
        return *this;
    }
    ~_bstr_t() { SysFreeString(bstr_); }

    operator const wchar_t*() const noexcept { return bstr_; }
    operator wchar_t*() const noexcept { return bstr_; }
    BSTR GetBSTR() const noexcept { return bstr_; }
    unsigned int length() const noexcept { return SysStringLen(bstr_); }
    BSTR copy() const { return Copy(bstr_); }
    BSTR Detach() noexcept { return std::exchange(bstr_, nullptr); }

  private:
    static BSTR Copy(const wchar_t* text) {
        if (!text)
            return nullptr;
        BSTR copy = SysAllocString(text);
        if (!copy)
            _com_issue_error(E_OUTOFMEMORY);
        return copy;
    }
    BSTR bstr_ = nullptr;
};

typedef _bstr_t bstr_t;
