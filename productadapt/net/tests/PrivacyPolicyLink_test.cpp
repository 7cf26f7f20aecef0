#include <string>

#include <gtest/gtest.h>

#include "SystemEnvironment.h"
#include "child_process.h"
#include "machine_builder.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

// In a process of its own: the product's links are read once per process.
TEST_IN_A_PROCESS_OF_ITS_OWN(PrivacyPolicyLink, TakesTheUsersLanguageCode) {
    struct Case {
        const wchar_t* locale;
        const wchar_t* link;
    } cases[] = {
        {L"zh-CN", L"/legal/relocra/cn/privacy-policy"},
        {L"zh-HK", L"/legal/relocra/cn/privacy-policy"},
        {L"de-DE", L"/legal/relocra/de/privacy-policy"},
        {L"pt-BR", L"/legal/relocra/privacy-policy"},
        {L"ar-SA", L"/legal/relocra/ae/privacy-policy"},
        {L"ko-KR", L"/legal/relocra/kr/privacy-policy"},
        {L"ja-JP", L"/legal/relocra/jp/privacy-policy"},
        {L"ru-RU", L"/legal/relocra/ru/privacy-policy"},
        {L"es-ES", L"/legal/relocra/es/privacy-policy"},
        {L"it-IT", L"/legal/relocra/it/privacy-policy"},
        {L"fr-FR", L"/legal/relocra/fr/privacy-policy"},
        {L"en-GB", L"/legal/relocra/en/privacy-policy"},
        {L"DE-at", L"/legal/relocra/de/privacy-policy"}, // lower-cased first
        {L"de", L"/legal/relocra/privacy-policy"},       // a code needs the "_" after it
        {L"zh-Hans-SG", L"/legal/relocra/cn/privacy-policy"},
    };
    // Without a device name the routing client does not start, so the base is the entry's path.
    for (const Case& c : cases) {
        ScopedMachine m(MachineBuilder().Locale(c.locale, L"US"));
        EXPECT_EQ(SystemEnvironment().GetPrivacyPolicyLinkStr(), c.link) << std::wstring(c.locale);
    }
}

} // namespace
