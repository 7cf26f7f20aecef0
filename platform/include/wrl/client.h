// Microsoft::WRL::ComPtr: holds one reference to a COM interface and releases it when replaced or
// destroyed. &ptr releases what it held and gives the address to fill (T**), or, where a function
// takes a ComPtr<T>*, the ComPtr itself.
#pragma once

#include <cstddef>
#include <utility>

#include "unknwn.h"

namespace Microsoft::WRL {

template <class T> class ComPtr;

namespace Details {
template <class T> class ComPtrRef {
  public:
    explicit ComPtrRef(ComPtr<T>* ptr) noexcept : ptr_(ptr) {}
    operator ComPtr<T>*() const noexcept { return ptr_; }
    operator T**() const noexcept { return ptr_->ReleaseAndGetAddressOf(); }
    operator void**() const noexcept { return reinterpret_cast<void**>(ptr_->ReleaseAndGetAddressOf()); }
    T* operator*() const noexcept { return ptr_->Get(); }

  private:
    ComPtr<T>* ptr_;
};
} // namespace Details

template <class T> class ComPtr {
  public:
    using InterfaceType = T;

    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    ComPtr(T* ptr) noexcept : ptr_(ptr) {
        if (ptr_)
            ptr_->AddRef();
    }
    ComPtr(const ComPtr& other) noexcept : ComPtr(other.ptr_) {}
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ~ComPtr() { InternalRelease(); }

    ComPtr& operator=(const ComPtr& other) noexcept {
        ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(T* ptr) noexcept {
        ComPtr(ptr).Swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) noexcept {
        InternalRelease();
        return *this;
    }

    void Swap(ComPtr& other) noexcept { std::swap(ptr_, other.ptr_); }
    T* Get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    Details::ComPtrRef<T> operator&() noexcept { return Details::ComPtrRef<T>(this); }

    T* const* GetAddressOf() const noexcept { return &ptr_; }
    T** GetAddressOf() noexcept { return &ptr_; }
    T** ReleaseAndGetAddressOf() noexcept {
        InternalRelease();
        return &ptr_;
    }
    void Attach(T* ptr) noexcept {
        InternalRelease();
        ptr_ = ptr;
    }
    T* Detach() noexcept { return std::exchange(ptr_, nullptr); }
    unsigned long Reset() noexcept { return InternalRelease(); }
    HRESULT CopyTo(T** out) const noexcept {
        if (ptr_)
            ptr_->AddRef();
        *out = ptr_;
        return S_OK;
    }
    template <class U> HRESULT As(ComPtr<U>* out) const noexcept {
        if (!ptr_)
            return E_POINTER;
        return ptr_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
    }
    template <class U> HRESULT As(Details::ComPtrRef<U> out) const noexcept {
        return As(static_cast<ComPtr<U>*>(out));
    }

  private:
    unsigned long InternalRelease() noexcept {
        unsigned long count = 0;
        if (T* ptr = std::exchange(ptr_, nullptr))
            count = ptr->Release();
        return count;
    }
    T* ptr_ = nullptr;
};

template <class T, class U> bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) noexcept {
    return a.Get() == b.Get();
}
template <class T> bool operator==(const ComPtr<T>& a, std::nullptr_t) noexcept {
    return a.Get() == nullptr;
}

} // namespace Microsoft::WRL
