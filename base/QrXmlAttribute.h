// A light handle on one attribute of a QrXMLDocument; a null handle reads as empty.
#pragma once

#include <cstddef>
#include <string>

#include <tinyxml2.h>

#include "Bedrock_export.h"

class BEDROCK_EXPORT QrXmlAttribute {
  public:
    QrXmlAttribute(tinyxml2::XMLAttribute* attribute);
    QrXmlAttribute(const QrXmlAttribute& other) = default;
    ~QrXmlAttribute() = default;
    QrXmlAttribute& operator=(const QrXmlAttribute& other);

    bool IsAttributeNull() const;
    std::string Name() const;
    size_t NameSize();
    std::string Value() const;
    size_t ValueSize();
    void SetAttribute(const std::string& value);
    QrXmlAttribute NextAttribute();

  private:
    tinyxml2::XMLAttribute* attribute_;
};
