#include <thread>

#include <gtest/gtest.h>

#include "WmiExecute.h"
#include "WmiTestSupport.h"
#include "machine_builder.h"
#include "platform/testing.h"
#include "platform/wmi.h"
#include "platform/text.h"

using namespace QrSDK;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using Json = nlohmann::json;

namespace {

std::wstring Text(const VARIANT& v) {
    return v.vt == VT_BSTR && v.bstrVal ? v.bstrVal : L"<null>";
}

VARIANT Read(IWbemClassObject* object, const wchar_t* name) {
    VARIANT v;
    VariantInit(&v);
    object->Get(name, 0, &v, nullptr, nullptr);
    return v;
}

} // namespace

class WmiExecuteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::wmi::RegisterMethod(
            L"ROOT\\CIMV2", L"Relocra_Item", L"Rename",
            {{L"NewName", CIM_STRING},
             {L"Count", CIM_UINT32},
             {L"Delta", CIM_SINT32},
             {L"Tags", CIM_STRING | CIM_FLAG_ARRAY},
             {L"Force", CIM_BOOLEAN},
             {L"Raw", CIM_STRING}},
            {{L"ReturnValue", CIM_UINT32},
             {L"Echo", CIM_STRING},
             {L"Ok", CIM_BOOLEAN},
             {L"Signed", CIM_SINT32}},
            [this](IWbemClassObject* target, IWbemClassObject* in, IWbemClassObject* out) {
                ++seen_.calls;
                VARIANT v = Read(target, L"Name");
                seen_.target = Text(v);
                VariantClear(&v);
                v = Read(in, L"NewName");
                seen_.name = Text(v);
                seen_.nameType = v.vt;
                VariantClear(&v);
                v = Read(in, L"Raw");
                seen_.raw = Text(v);
                VariantClear(&v);
                v = Read(in, L"Count");
                seen_.count = v.lVal;
                v = Read(in, L"Delta");
                seen_.delta = v.lVal;
                v = Read(in, L"Force");
                seen_.force = v.vt == VT_BOOL && v.boolVal == VARIANT_TRUE;
                v = Read(in, L"Tags");
                seen_.tagsType = v.vt;
                seen_.tags.clear();
                if (v.vt == (VT_ARRAY | VT_BSTR))
                    for (LONG i = 0; i < static_cast<LONG>(v.parray->rgsabound[0].cElements); ++i) {
                        BSTR s = nullptr;
                        SafeArrayGetElement(v.parray, &i, &s);
                        seen_.tags.push_back(s ? s : L"<null>");
                        SysFreeString(s);
                    }
                VariantClear(&v);
                if (seen_.name == L"fail")
                    return WBEM_E_FAILED;
                VARIANT r;
                VariantInit(&r);
                r.vt = VT_I4;
                r.lVal = 42;
                out->Put(L"ReturnValue", 0, &r, 0);
                r.lVal = -7;
                out->Put(L"Signed", 0, &r, 0);
                r.vt = VT_BOOL;
                r.boolVal = VARIANT_TRUE;
                out->Put(L"Ok", 0, &r, 0);
                r.vt = VT_BSTR;
                r.bstrVal = SysAllocString((L"renamed " + seen_.name).c_str());
                out->Put(L"Echo", 0, &r, 0);
                VariantClear(&r);
                return WBEM_S_NO_ERROR;
            });
    }
    void TearDown() override {
        platform::wmi::ClearMethods();
        platform::testing::ClearFailures();
    }

    ScopedMachine machine_{MachineBuilder().Fact(
        "/wmi/ROOT\\CIMV2/Relocra_Item",
        Json::array({{{"Name", "first"}, {"Count", 1}}, {{"Name", "second"}, {"Count", 2}}}))};
    // What the provider saw of the last call.
    struct Seen {
        int calls = 0;
        std::wstring target, name, raw;
        VARTYPE nameType = VT_EMPTY;
        LONG count = 0, delta = 0;
        bool force = false;
        std::vector<std::wstring> tags;
        VARTYPE tagsType = VT_EMPTY;
    };
    Seen seen_;
    WmiExecute execute_{L"ROOT\\CIMV2"};
    const std::wstring second_ = L"SELECT * FROM Relocra_Item WHERE Name = 'second'";
};

TEST_F(WmiExecuteTest, NamedParametersTravelBothWays) {
    VARIANT raw;
    VariantInit(&raw);
    raw.vt = VT_BSTR;
    raw.bstrVal = SysAllocString(L"as is");
    std::pair<std::wstring, unsigned int> ret{L"ReturnValue", 0};
    std::pair<std::wstring, int> sign{L"Signed", 0};
    std::pair<std::wstring, bool> ok{L"Ok", false};
    std::pair<std::wstring, std::wstring> echo{L"Echo", L""};
    std::pair<std::wstring, std::wstring> ignored{L"", L"untouched"};
    int result = execute_.ExecuteMethod(
        L"Relocra_Item", L"Rename", second_,
        std::make_tuple(std::make_pair(std::wstring(L"NewName"), std::wstring(L"third")),
                        std::make_pair(std::wstring(L"Count"), 5u),
                        std::make_pair(std::wstring(L"Delta"), -3),
                        std::make_pair(std::wstring(L"Tags"), std::vector<std::wstring>{L"x", L"y"}),
                        std::make_pair(std::wstring(L"Force"), true),
                        std::make_pair(std::wstring(L"Raw"), static_cast<void*>(&raw))),
        std::tie(ret, sign, ok, echo, ignored));
    VariantClear(&raw);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(seen_.calls, 1);
    EXPECT_EQ(seen_.target, L"second");
    EXPECT_EQ(seen_.name, L"third");
    EXPECT_EQ(seen_.count, 5);
    EXPECT_EQ(seen_.delta, -3);
    EXPECT_EQ(seen_.tags, (std::vector<std::wstring>{L"x", L"y"}));
    EXPECT_TRUE(seen_.force);
    EXPECT_EQ(seen_.raw, L"as is");
    EXPECT_EQ(ret.second, 42u);
    EXPECT_EQ(sign.second, -7);
    EXPECT_TRUE(ok.second);
    EXPECT_EQ(echo.second, L"renamed third");
    EXPECT_EQ(ignored.second, L"untouched"); // an empty name reads nothing and is no failure
}

TEST_F(WmiExecuteTest, EmptyTextAndEmptyListAreWrittenAsNull) {
    std::pair<std::wstring, std::wstring> echo{L"Echo", L""};
    EXPECT_EQ(execute_.ExecuteMethod(
                  L"Relocra_Item", L"Rename", second_,
                  std::make_tuple(std::make_pair(std::wstring(L"NewName"), std::wstring()),
                                  std::make_pair(std::wstring(L"Tags"), std::vector<std::wstring>())),
                  std::tie(echo)),
              0);
    EXPECT_EQ(seen_.nameType, VT_NULL);
    EXPECT_EQ(seen_.tagsType, VT_NULL);
}

TEST_F(WmiExecuteTest, AnEmptyParameterNameIsRefusedForEveryType) {
    int dummy = 0;
    VARIANT v;
    VariantInit(&v);
    auto call = [&](auto value) {
        return execute_.ExecuteMethod(L"Relocra_Item", L"Rename", second_,
                                      std::make_tuple(std::make_pair(std::wstring(), value)), std::tie());
    };
    EXPECT_EQ(call(std::wstring(L"x")), BIOS_WMI_PARAM_FAILED);
    EXPECT_EQ(call(std::wstring()), BIOS_WMI_PARAM_FAILED);
    EXPECT_EQ(call(1u), BIOS_WMI_PARAM_FAILED);
    EXPECT_EQ(call(-1), BIOS_WMI_PARAM_FAILED);
    EXPECT_EQ(call(static_cast<void*>(&v)), BIOS_WMI_PARAM_FAILED);
    EXPECT_EQ(call(std::vector<std::wstring>{L"a"}), BIOS_WMI_PARAM_FAILED);
    EXPECT_EQ(call(true), BIOS_WMI_PARAM_FAILED);
    EXPECT_EQ(seen_.calls, dummy); // no method ran
}

TEST_F(WmiExecuteTest, EachFailingStepGivesItsOwnCode) {
    std::pair<std::wstring, int> missingOut{L"NoSuchOut", 0};
    std::pair<std::wstring, unsigned int> ret{L"ReturnValue", 0};
    auto name = [](const wchar_t* n) {
        return std::make_tuple(std::make_pair(std::wstring(L"NewName"), std::wstring(n)));
    };

    wmitest::Counter counter(1, L"ROOT\\CIMV2:Relocra_Item:Rename:" + second_);
    // No instance selected: no method is called.
    EXPECT_EQ(execute_.ExecuteMethod(L"Relocra_Item", L"Rename",
                                     L"SELECT * FROM Relocra_Item WHERE Name = 'x'", name(L"a"),
                                     std::tie(ret)),
              WMI_QUERY_NO_RESULT);
    EXPECT_EQ(execute_.ExecuteMethod(L"Relocra_Item", L"Rename", L"SELECT", name(L"a"), std::tie(ret)),
              WMI_QUERY_EXEC_FAILED);
    EXPECT_EQ(execute_.ExecuteMethod(L"Relocra_Item", L"Nope", second_, name(L"a"), std::tie(ret)),
              WMI_GET_METHOD_FAILED);
    EXPECT_EQ(execute_.ExecuteMethod(L"Relocra_Item", L"Rename", second_,
                                     std::make_tuple(std::make_pair(std::wstring(L"NoSuchIn"), 1)),
                                     std::tie(ret)),
              BIOS_WMI_PARAM_FAILED);
    EXPECT_EQ(seen_.calls, 0);
    EXPECT_EQ(WmiExecute(L"ROOT\\Nowhere")
                  .ExecuteMethod(L"Relocra_Item", L"Rename", second_, name(L"a"), std::tie(ret)),
              WMI_CONNECT_FAILED);

    // The method ran but failed, or its out-parameter cannot be read.
    EXPECT_EQ(execute_.ExecuteMethod(L"Relocra_Item", L"Rename", second_, name(L"fail"), std::tie(ret)),
              BIOS_WMI_EXEC_FAILED);
    EXPECT_EQ(execute_.ExecuteMethod(L"Relocra_Item", L"Rename", second_, name(L"a"), std::tie(missingOut)),
              BIOS_WMI_OUTPUT_FAILED);
    EXPECT_EQ(seen_.calls, 2);

    EXPECT_EQ(counter.Added(), (wmitest::Pair{3, 3}));
}

TEST_F(WmiExecuteTest, AStringThatCannotBeAllocatedRaisesComErrorAndKeepsComBalanced) {
    std::thread([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        platform::testing::FailNext("SysAllocString", ERROR_OUTOFMEMORY);
        std::pair<std::wstring, unsigned int> ret{L"ReturnValue", 0};
        try {
            execute_.ExecuteMethod(
                L"Relocra_Item", L"Rename", second_,
                std::make_tuple(std::make_pair(std::wstring(L"NewName"), std::wstring(L"a"))), std::tie(ret));
            ADD_FAILURE() << "no _com_error";
        } catch (const _com_error& e) {
            EXPECT_EQ(e.Error(), E_OUTOFMEMORY);
        }
        CoUninitialize();
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    }).join();
}
