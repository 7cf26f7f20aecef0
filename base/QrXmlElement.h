// A light handle on one element of a QrXMLDocument. Navigation never fails: a missing node is a
// null handle, and reading from a null handle yields an empty string.
#pragma once

#include <cstddef>
#include <string>

#include <tinyxml2.h>

#include "Bedrock_export.h"
#include "QrXmlAttribute.h"

class QrXMLDocument;

class BEDROCK_EXPORT QrXmlElement {
  public:
    QrXmlElement();
    QrXmlElement(tinyxml2::XMLElement* element);
    QrXmlElement(const QrXmlElement& other) = default;
    ~QrXmlElement() = default;
    QrXmlElement& operator=(const QrXmlElement& other);

    bool IsElementNull() const;
    std::string Name() const;
    size_t NameSize();
    std::string Value() const;
    std::string GetText() const;
    size_t ValueSize();
    void SetName(const std::string& name);
    void SetNodeValue(const std::string& text);

    std::string Attribute(const std::string& name) const;
    QrXmlAttribute FirstAttribute(const std::string& name);
    void AppendAttribute(const std::string& name, const std::string& value);
    void DeleteAttribute(const std::string& name);

    QrXmlElement FirstNode(const std::string& name);
    QrXmlElement LastNode(const std::string& name);
    QrXmlElement NextSiblingElement(const std::string& name);

    void AppendNode(QrXmlElement* element);
    void AppendNode(QrXMLDocument& document, const std::string& name, const std::string& text);
    void InsertNode(QrXmlElement after, QrXmlElement element);
    void RemoveNode(QrXmlElement& child);
    void RemoveAllChildNode();

  private:
    friend class QrXMLDocument;

    QrXmlElement FirstChildElement(const std::string& name);
    QrXmlElement LastChildElement(const std::string& name);
    int InsertNewChildElement(const std::string& name);
    void InsertEndChild(QrXMLDocument& document, QrXmlElement* element, const std::string& text);
    void InsertFirstChild(QrXMLDocument& document, QrXmlElement* element, const std::string& text);

    tinyxml2::XMLElement* element_;
};
