#include "SettingBase.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "DEHelpers.h"
#include "SettingAttributes.h"

namespace Model::Setting {

SettingBase::SettingBase() : resultType_(SETTING_RESULT_NONE) {}

SettingBase::SettingBase(const SettingBase& other) = default;

SettingBase& SettingBase::operator=(const SettingBase& other) {
    if (this != &other) {
        resultType_ = other.resultType_;
        name_ = other.name_;
        transferFiles_ = other.transferFiles_;
    }
    return *this;
}

SettingBase::~SettingBase() = default;

int32_t SettingBase::GetResultType() {
    return resultType_;
}

void SettingBase::SetResultType(int32_t type) {
    if (type > resultType_)
        resultType_ = type;
}

std::wstring SettingBase::GetName() {
    return name_;
}

void SettingBase::SetName(const std::wstring& name) {
    name_ = name;
}

std::vector<std::wstring> SettingBase::GetTransferFiles() {
    return transferFiles_;
}

void SettingBase::SetTransferFiles(const std::vector<std::wstring>& files) {
    if (&files != &transferFiles_)
        transferFiles_ = files;
}

namespace detail {

bool HasAttribute(QrXmlElement& element, const std::string& name) {
    return !element.FirstAttribute(name).IsAttributeNull();
}

int32_t IntegerValue(const std::string& text) {
    long long value = 0;
    if (!DE::StollS(text, value) || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max())
        return 0;
    return static_cast<int32_t>(value);
}

std::optional<uint32_t> UnsignedValue(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        return std::nullopt;
    size_t end = i;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
        ++end;
    std::string digits = text.substr(i, end - i);
    errno = 0;
    unsigned long long magnitude = std::strtoull(digits.c_str(), nullptr, 10);
    if (errno == ERANGE || magnitude > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    uint32_t value = static_cast<uint32_t>(magnitude);
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

} // namespace detail

} // namespace Model::Setting
