#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/bios.h"
#include "platform/wmi.h"
#include "wmi_fixture.h"

using namespace wmiservice;

namespace {

class RecordingSink : public IWbemObjectSink {
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid != IID_IUnknown && riid != IID_IWbemObjectSink)
            return E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP Indicate(LONG count, IWbemClassObject** objects) override {
        thread = std::this_thread::get_id();
        for (LONG i = 0; i < count; ++i) {
            VARIANT v;
            objects[i]->Get(L"Force", 0, &v, nullptr, nullptr);
            forces.push_back(v.lVal);
        }
        ++batches;
        return S_OK;
    }
    STDMETHODIMP SetStatus(LONG flags, HRESULT hr, BSTR, IWbemClassObject*) override {
        status = hr;
        statusFlags = flags;
        return S_OK;
    }
    std::atomic<ULONG> refs{1};
    std::vector<LONG> forces;
    int batches = 0;
    HRESULT status = S_OK;
    LONG statusFlags = -1;
    std::thread::id thread;
};

} // namespace

TEST_F(WmiServiceTest, EventsReachSubscribersOnTheirOwnThreadUntilCancelled) {
    ComPtr<IWbemLocator> locator;
    ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, &locator),
              S_OK);
    ComPtr<IWbemServices> wmi;
    ASSERT_EQ(
        locator->ConnectServer(_bstr_t(L"ROOT\\WMI"), nullptr, nullptr, nullptr, 0, nullptr, nullptr, &wmi),
        S_OK);
    RecordingSink sink;
    EXPECT_EQ(wmi->ExecNotificationQueryAsync(_bstr_t(L"WQL"), _bstr_t(L"SELECT * FROM NoSuchEvent"), 0,
                                              nullptr, &sink),
              WBEM_E_INVALID_CLASS);
    ASSERT_EQ(wmi->ExecNotificationQueryAsync(_bstr_t(L"WQL"), _bstr_t(L"SELECT * FROM OemWMIEvent"),
                                              WBEM_FLAG_SEND_STATUS, nullptr, &sink),
              S_OK);
    EXPECT_EQ(sink.refs, 2u);
    platform::bios::InjectEvents({1, 2});
    platform::bios::InjectEvents({3});
    platform::wmi::WaitEventsDelivered();
    EXPECT_EQ(sink.forces, (std::vector<LONG>{1, 2, 3}));
    EXPECT_EQ(sink.batches, 2);
    EXPECT_NE(sink.thread, std::this_thread::get_id());

    EXPECT_EQ(wmi->CancelAsyncCall(&sink), S_OK);
    EXPECT_EQ(sink.status, WBEM_E_CALL_CANCELLED);
    EXPECT_EQ(sink.statusFlags, WBEM_STATUS_COMPLETE);
    EXPECT_EQ(sink.refs, 1u);
    EXPECT_EQ(wmi->CancelAsyncCall(&sink), WBEM_E_NOT_FOUND);
    platform::bios::InjectEvents({4});
    platform::wmi::WaitEventsDelivered();
    EXPECT_EQ(sink.forces.size(), 3u);
}
