#include "QrXmlElement.h"

#include "QrXMLDocument.h"

namespace {

// tinyxml2 takes a null name as "any element".
const char* NameFilter(const std::string& name) {
    return name.empty() ? nullptr : name.c_str();
}

bool Holds(const QrXmlElement* element) {
    return element != nullptr && !element->IsElementNull();
}

} // namespace

QrXmlElement::QrXmlElement() : element_(nullptr) {}

QrXmlElement::QrXmlElement(tinyxml2::XMLElement* element) : element_(element) {}

QrXmlElement& QrXmlElement::operator=(const QrXmlElement& other) {
    if (this != &other)
        element_ = other.element_;
    return *this;
}

bool QrXmlElement::IsElementNull() const {
    return element_ == nullptr;
}

std::string QrXmlElement::Name() const {
    return element_ ? std::string(element_->Name()) : std::string();
}

size_t QrXmlElement::NameSize() {
    return Name().size();
}

std::string QrXmlElement::Value() const {
    if (!element_)
        return std::string();
    // A comment in front of the text must not hide it.
    const tinyxml2::XMLNode* child = element_->FirstChild();
    while (child && child->ToComment())
        child = child->NextSibling();
    if (child && child->ToText())
        return std::string(child->Value());
    return std::string();
}

std::string QrXmlElement::GetText() const {
    return Value();
}

size_t QrXmlElement::ValueSize() {
    return Value().size();
}

void QrXmlElement::SetName(const std::string& name) {
    if (element_ && !name.empty())
        element_->SetName(name.c_str());
}

void QrXmlElement::SetNodeValue(const std::string& text) {
    if (element_ && !text.empty())
        element_->SetText(text.c_str());
}

std::string QrXmlElement::Attribute(const std::string& name) const {
    if (!element_ || name.empty())
        return std::string();
    const char* value = element_->Attribute(name.c_str());
    return value ? std::string(value) : std::string();
}

QrXmlAttribute QrXmlElement::FirstAttribute(const std::string& name) {
    if (!element_)
        return QrXmlAttribute(nullptr);
    const tinyxml2::XMLAttribute* found =
        name.empty() ? element_->FirstAttribute() : element_->FindAttribute(name.c_str());
    return QrXmlAttribute(const_cast<tinyxml2::XMLAttribute*>(found));
}

void QrXmlElement::AppendAttribute(const std::string& name, const std::string& value) {
    if (element_ && !name.empty() && !value.empty())
        element_->SetAttribute(name.c_str(), value.c_str());
}

void QrXmlElement::DeleteAttribute(const std::string& name) {
    if (element_ && !name.empty())
        element_->DeleteAttribute(name.c_str());
}

QrXmlElement QrXmlElement::FirstNode(const std::string& name) {
    return FirstChildElement(name);
}

QrXmlElement QrXmlElement::FirstChildElement(const std::string& name) {
    return QrXmlElement(element_ ? element_->FirstChildElement(NameFilter(name)) : nullptr);
}

QrXmlElement QrXmlElement::LastNode(const std::string& name) {
    return LastChildElement(name);
}

QrXmlElement QrXmlElement::LastChildElement(const std::string& name) {
    return QrXmlElement(element_ ? element_->LastChildElement(NameFilter(name)) : nullptr);
}

QrXmlElement QrXmlElement::NextSiblingElement(const std::string& name) {
    return QrXmlElement(element_ ? element_->NextSiblingElement(NameFilter(name)) : nullptr);
}

void QrXmlElement::AppendNode(QrXmlElement* element) {
    if (element_ && Holds(element))
        element_->InsertEndChild(element->element_);
}

void QrXmlElement::AppendNode(QrXMLDocument& document, const std::string& name, const std::string& text) {
    if (name.empty())
        return;
    QrXmlElement created = document.NewElement(name);
    if (created.IsElementNull())
        return;
    if (!text.empty()) {
        tinyxml2::XMLText* textNode = document.NewText(text);
        if (textNode)
            created.element_->InsertEndChild(textNode);
    }
    if (element_)
        element_->InsertEndChild(created.element_);
}

void QrXmlElement::InsertNode(QrXmlElement after, QrXmlElement element) {
    if (element_ && after.element_ && element.element_)
        element_->InsertAfterChild(after.element_, element.element_);
}

void QrXmlElement::RemoveNode(QrXmlElement& child) {
    // Only a child of this element may be deleted here; anything else would corrupt the tree.
    if (element_ && child.element_ && child.element_->Parent() == element_)
        element_->DeleteChild(child.element_);
}

void QrXmlElement::RemoveAllChildNode() {
    if (element_)
        element_->DeleteChildren();
}

int QrXmlElement::InsertNewChildElement(const std::string& name) {
    if (!element_ || name.empty())
        return 0;
    return element_->InsertNewChildElement(name.c_str()) ? 1 : 0;
}

void QrXmlElement::InsertEndChild(QrXMLDocument& document, QrXmlElement* element, const std::string& text) {
    if (!element_ || !Holds(element))
        return;
    if (!text.empty()) {
        tinyxml2::XMLText* textNode = document.NewText(text);
        if (textNode)
            element->element_->InsertEndChild(textNode);
    }
    element_->InsertEndChild(element->element_);
}

void QrXmlElement::InsertFirstChild(QrXMLDocument& document, QrXmlElement* element, const std::string& text) {
    if (!element_ || !Holds(element))
        return;
    if (!text.empty()) {
        tinyxml2::XMLText* textNode = document.NewText(text);
        if (textNode)
            element->element_->InsertFirstChild(textNode);
    }
    element_->InsertFirstChild(element->element_);
}
