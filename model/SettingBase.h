// The base of the setting models: each model reads its system setting into one element of the
// settings XML on the old PC and applies that element on the new PC, keeping a result type that only
// ever rises.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Model_export.h"
#include "QrXMLDocument.h"
#include "QrXmlElement.h"
#include "SettingResult.h"

namespace Model::Setting {

class MODEL_EXPORT SettingBase {
  public:
    SettingBase();
    SettingBase(const SettingBase& other);
    SettingBase& operator=(const SettingBase& other);
    virtual ~SettingBase();

    // Creates the model's element under parent at once (so it is there even when every read fails),
    // then adds the values it could read.
    virtual void GetSettings(QrXMLDocument& document, QrXmlElement parent) = 0;
    // Applies the model's element, the first child of parent with the model's name; false when it is
    // missing or when a value could not be applied.
    virtual bool SetSettings(QrXmlElement parent) = 0;
    virtual int32_t GetResultType();
    // Raises the result type; a smaller type changes nothing.
    virtual void SetResultType(int32_t type);
    virtual std::wstring GetName();
    virtual void SetName(const std::wstring& name);
    virtual std::vector<std::wstring> GetTransferFiles();
    virtual void SetTransferFiles(const std::vector<std::wstring>& files);

  protected:
    int32_t resultType_;
    std::wstring name_;
    std::vector<std::wstring> transferFiles_;
};

} // namespace Model::Setting
