#include "QrXmlAttribute.h"

QrXmlAttribute::QrXmlAttribute(tinyxml2::XMLAttribute* attribute) : attribute_(attribute) {}

QrXmlAttribute& QrXmlAttribute::operator=(const QrXmlAttribute& other) {
    if (this != &other)
        attribute_ = other.attribute_;
    return *this;
}

bool QrXmlAttribute::IsAttributeNull() const {
    return attribute_ == nullptr;
}

std::string QrXmlAttribute::Name() const {
    return attribute_ ? std::string(attribute_->Name()) : std::string();
}

size_t QrXmlAttribute::NameSize() {
    return Name().size();
}

std::string QrXmlAttribute::Value() const {
    return attribute_ ? std::string(attribute_->Value()) : std::string();
}

size_t QrXmlAttribute::ValueSize() {
    return Value().size();
}

void QrXmlAttribute::SetAttribute(const std::string& value) {
    if (attribute_)
        attribute_->SetAttribute(value.c_str());
}

QrXmlAttribute QrXmlAttribute::NextAttribute() {
    if (!attribute_)
        return QrXmlAttribute(nullptr);
    return QrXmlAttribute(const_cast<tinyxml2::XMLAttribute*>(attribute_->Next()));
}
