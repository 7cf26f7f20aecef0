#include <thread>

#include <gtest/gtest.h>
#include <wrl/client.h>

#include "comutil.h"
#include "objbase.h"
#include "platform/testing.h"
#include "wbemidl.h"

using Microsoft::WRL::ComPtr;

namespace {

// Runs body on a thread of its own, so the test starts from an uninitialised apartment.
template <class F> void OnFreshThread(F body) {
    std::thread(body).join();
}

class Counted : public IUnknown {
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid != IID_IUnknown)
            return E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    ULONG refs = 1;
};

} // namespace

TEST(ComTest, ApartmentsAreCountedPerThread) {
    OnFreshThread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
        OnFreshThread([] { EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); });
        CoUninitialize();
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE); // one still open
        CoUninitialize();
        CoUninitialize(); // unbalanced: no effect
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        CoUninitialize();
    });
}

TEST(ComTest, CreatingObjectsNeedsComAndAKnownClass) {
    OnFreshThread([] {
        ComPtr<IWbemLocator> locator;
        EXPECT_EQ(
            CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, &locator),
            CO_E_NOTINITIALIZED);
        EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 3, nullptr, EOAC_NONE, nullptr),
                  CO_E_NOTINITIALIZED);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        HRESULT first =
            CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 3, nullptr, EOAC_NONE, nullptr);
        EXPECT_TRUE(first == S_OK || first == RPC_E_TOO_LATE);
        EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 3, nullptr, EOAC_NONE, nullptr),
                  RPC_E_TOO_LATE);

        CLSID unknown = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
        EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_ALL, IID_IUnknown, &locator),
                  REGDB_E_CLASSNOTREG);
        EXPECT_EQ(
            CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_LOCAL_SERVER, IID_IWbemLocator, &locator),
            REGDB_E_CLASSNOTREG);
        ComPtr<IWbemServices> wrong;
        EXPECT_EQ(
            CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemServices, &wrong),
            E_NOINTERFACE);
        ASSERT_EQ(
            CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, &locator),
            S_OK);

        // Only a service proxy takes a blanket.
        EXPECT_EQ(CoSetProxyBlanket(locator.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                    RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
                  E_NOINTERFACE);
        ComPtr<IWbemServices> service;
        ASSERT_EQ(locator->ConnectServer(_bstr_t(L"ROOT\\CIMV2"), nullptr, nullptr, nullptr, 0, nullptr,
                                         nullptr, &service),
                  S_OK);
        EXPECT_EQ(CoSetProxyBlanket(service.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                    RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
                  S_OK);
        CoUninitialize();
    });
}

TEST(ComTest, BstrKeepsItsLength) {
    const wchar_t text[] = {L'a', 0, L'b'};
    BSTR b = SysAllocStringLen(text, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(SysStringByteLen(b), 3 * sizeof(WCHAR));
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[3], 0);
    SysFreeString(b);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);

    platform::testing::FailNext("SysAllocString", ERROR_OUTOFMEMORY);
    EXPECT_THROW(_bstr_t(L"x"), _com_error);
    _bstr_t copy(L"copy");
    _bstr_t other = copy;
    EXPECT_NE(static_cast<const wchar_t*>(copy), static_cast<const wchar_t*>(other));
    EXPECT_EQ(std::wstring(other), L"copy");
}

TEST(ComTest, SafeArraysOwnTheirElements) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 1, 2);
    ASSERT_NE(psa, nullptr);
    LONG lower = 0, upper = 0;
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(psa, 1, &upper), S_OK);
    EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
    EXPECT_EQ(lower, 1);
    EXPECT_EQ(upper, 2);
    EXPECT_EQ(vt, VT_BSTR);

    BSTR text = SysAllocString(L"one");
    LONG index = 1;
    EXPECT_EQ(SafeArrayPutElement(psa, &index, text), S_OK);
    SysFreeString(text); // the array keeps its own copy
    index = 0;
    EXPECT_EQ(SafeArrayPutElement(psa, &index, text), DISP_E_BADINDEX);
    index = 3;
    EXPECT_EQ(SafeArrayPutElement(psa, &index, text), DISP_E_BADINDEX);

    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    a.vt = VT_ARRAY | VT_BSTR;
    a.parray = psa;
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_NE(b.parray, a.parray);
    BSTR got = nullptr;
    index = 1;
    ASSERT_EQ(SafeArrayGetElement(b.parray, &index, &got), S_OK);
    EXPECT_EQ(std::wstring(got), L"one");
    SysFreeString(got);

    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    EXPECT_EQ(VariantClear(&a), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);
    EXPECT_EQ(VariantClear(&a), S_OK);
    EXPECT_EQ(a.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&b), S_OK);
}

TEST(ComTest, VariantsAndComPtrKeepReferencesBalanced) {
    Counted object;
    {
        VARIANT a, b;
        VariantInit(&a);
        VariantInit(&b);
        a.vt = VT_UNKNOWN;
        a.punkVal = &object;
        object.AddRef();
        ASSERT_EQ(VariantCopy(&b, &a), S_OK);
        EXPECT_EQ(object.refs, 3u);
        VariantClear(&a);
        VariantClear(&b);
        EXPECT_EQ(object.refs, 1u);
    }
    {
        ComPtr<IUnknown> first(&object);
        ComPtr<IUnknown> second = first;
        EXPECT_EQ(object.refs, 3u);
        ComPtr<IUnknown> asked;
        EXPECT_EQ(first.As(&asked), S_OK);
        EXPECT_EQ(object.refs, 4u);
        IUnknown** slot = &second; // releases what it held
        EXPECT_EQ(*slot, nullptr);
        EXPECT_EQ(object.refs, 3u);
    }
    EXPECT_EQ(object.refs, 1u);
}
