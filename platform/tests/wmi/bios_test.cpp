#include <cstdlib>
#include <cstring>
#include <optional>

#include <gtest/gtest.h>
#include <wrl/client.h>

#include "child_process.h"
#include "comutil.h"
#include "machine_builder.h"
#include "objbase.h"
#include "platform/bios.h"
#include "wbemidl.h"

using Microsoft::WRL::ComPtr;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using Reply = std::vector<BYTE>;

namespace {

// Calls the OEM method as a WMI client would; nullopt when any step of the call fails.
std::optional<Reply> CallBios(const std::vector<BYTE>& request) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return std::nullopt;
    struct Uninit {
        ~Uninit() { CoUninitialize(); }
    } uninit;
    ComPtr<IWbemLocator> locator;
    ComPtr<IWbemServices> wmi;
    ComPtr<IWbemClassObject> cls, signature, in, out;
    if (FAILED(
            CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, &locator)) ||
        FAILED(locator->ConnectServer(_bstr_t(L"ROOT\\WMI"), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                      &wmi)) ||
        FAILED(wmi->GetObject(_bstr_t(L"OemWMIMethod"), 0, nullptr, &cls, nullptr)) ||
        FAILED(cls->GetMethod(L"OemWMIfun", 0, &signature, nullptr)) ||
        FAILED(signature->SpawnInstance(0, &in)))
        return std::nullopt;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, 64);
    std::memcpy(v.parray->pvData, request.data(), std::min<size_t>(request.size(), 64));
    HRESULT hr = in->Put(L"u8Input", 0, &v, 0);
    VariantClear(&v);
    if (FAILED(hr) ||
        FAILED(wmi->ExecMethod(_bstr_t(L"OemWMIMethod.InstanceName='ACPI\\PNP0C14\\QRMI_0'"),
                               _bstr_t(L"OemWMIfun"), 0, nullptr, in.Get(), &out, nullptr)) ||
        !out || FAILED(out->Get(L"u8Output", 0, &v, nullptr, nullptr)))
        return std::nullopt;
    Reply reply;
    if (v.vt == (VT_ARRAY | VT_UI1) && v.parray) {
        auto* bytes = static_cast<const BYTE*>(v.parray->pvData);
        reply.assign(bytes, bytes + v.parray->rgsabound[0].cElements);
    }
    VariantClear(&v);
    return reply;
}

} // namespace

// A BIOS whose reply is shorter than an answer gives the answer's first bytes, and no more.
TEST(SimulatedBios, AReplyShorterThanTheAnswerKeepsItsFirstBytes) {
    struct Case {
        const char* what;
        std::vector<BYTE> request;
    } cases[] = {
        {"thermal statistics", {0x04, 0x01}},
        {"memory training data", {0x06, 0x13}},
        {"boot logo area", {0x06, 0x02}},
        {"PD firmware of a port", {0x06, 0x25, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<Reply> whole;
        {
            ScopedMachine machine;
            whole = CallBios(c.request);
        }
        ASSERT_TRUE(whole);
        ASSERT_EQ(whole->size(), 256u);
        for (int length : {1, 3, 8, 16, 29}) {
            ScopedMachine machine(MachineBuilder().Fact("/bios/replyLength", length));
            auto reply = CallBios(c.request);
            ASSERT_TRUE(reply) << length;
            EXPECT_EQ(*reply, Reply(whole->begin(), whole->begin() + length)) << length;
        }
    }
}

// The other process of the machine: turns one setting on and reads back one it was given.
TEST(SimulatedBiosOtherProcess, ChangesASetting) {
    const char* expected = std::getenv("RELOCRA_BIOS_CHILD");
    if (!platform::testing::RunsAsChild() || !expected)
        GTEST_SKIP() << "runs as the second process of another test";
    auto seen = CallBios({0x04, 0x06}); // the setting of 0x0704, as the parent left it
    ASSERT_TRUE(seen);
    EXPECT_EQ((*seen)[1], std::atoi(expected));
    ASSERT_TRUE(CallBios({0x04, 0x0F, 1}));
}

TEST(SimulatedBios, SettingsHoldBetweenTheProcessesOfAMachine) {
    ScopedMachine machine;
    ASSERT_TRUE(CallBios({0x04, 0x07, 0}));
    auto before = CallBios({0x04, 0x0E});
    ASSERT_TRUE(before);
    EXPECT_EQ((*before)[1], 0);
    ASSERT_EQ(platform::testing::RunSelf("SimulatedBiosOtherProcess.ChangesASetting",
                                         {{"RELOCRA_BIOS_CHILD", "0"}}),
              0);
    auto after = CallBios({0x04, 0x0E});
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)[1], 1);

    // Another machine keeps its own settings.
    ScopedMachine other;
    auto elsewhere = CallBios({0x04, 0x0E});
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ((*elsewhere)[1], 0);
}
