// Two PCs in one test process: the old PC collects a setting into a settings XML, the new PC applies
// that XML, and the test reads back either machine's state. COM is initialised on the test thread, as
// the settings service's threads do.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "QrXMLDocument.h"
#include "SettingBase.h"
#include "machine_builder.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/testing.h"
#include "scoped_air.h"
#include "windows.h"

namespace settings_test {

class TwoPcs : public ::testing::Test {
  protected:
    void SetUp() override {
        air_ = std::make_unique<platform::testing::ScopedAir>();
        oldPc_ = OldPc().Build();
        newPc_ = NewPc().Build();
        UseOld();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        platform::testing::ClearCaptured("logger");
    }
    void TearDown() override {
        CoUninitialize();
        platform::testing::ClearFailures();
        std::error_code ec;
        std::filesystem::remove_all(oldPc_, ec);
        std::filesystem::remove_all(newPc_, ec);
    }

    virtual platform::testing::MachineBuilder OldPc() { return platform::testing::MachineBuilder(); }
    virtual platform::testing::MachineBuilder NewPc() { return platform::testing::MachineBuilder(); }

    void UseOld() { platform::Machine::Use(oldPc_); }
    void UseNew() { platform::Machine::Use(newPc_); }
    // The Linux path of a Windows path on the current machine.
    static std::filesystem::path Map(const std::wstring& path) { return platform::MapPath(path).value(); }

    // The settings XML with one model's element, as the old PC's service prints it.
    static std::string Collect(Model::Setting::SettingBase& model) {
        QrXMLDocument document;
        document.InsertDeclaration();
        QrXmlElement root = document.NewElement("settings");
        document.InsertEndChild(&root);
        model.GetSettings(document, root);
        std::string text;
        document.Print(text);
        return text;
    }

    // Applies a settings XML text as the new PC's service does: the model gets the root "settings".
    static bool Apply(Model::Setting::SettingBase& model, const std::string& xml) {
        QrXMLDocument document;
        EXPECT_EQ(document.Parse(xml), 0);
        return model.SetSettings(document.FirstNode("settings"));
    }

    // The attribute of the model's element in a printed settings XML; nullopt when absent.
    static std::optional<std::string> AttributeOf(const std::string& xml, const std::string& element,
                                                  const std::string& name) {
        QrXMLDocument document;
        if (document.Parse(xml) != 0)
            return std::nullopt;
        QrXmlElement e = document.FirstNode("settings").FirstNode(element);
        if (e.FirstAttribute(name).IsAttributeNull())
            return std::nullopt;
        return e.Attribute(name);
    }

    static bool Logged(const std::wstring& text) {
        for (const auto& line : platform::testing::Captured("logger"))
            if (line.text.find(text) != std::wstring::npos)
                return true;
        return false;
    }

    std::unique_ptr<platform::testing::ScopedAir> air_;
    std::filesystem::path oldPc_;
    std::filesystem::path newPc_;
};

} // namespace settings_test
