// One parsed XML document over tinyxml2. The tinyxml2 document object is made only when an
// operation first needs it; names, texts and paths pass through as narrow strings, byte for byte.
#pragma once

#include <string>

#include <tinyxml2.h>

#include "Bedrock_export.h"
#include "QrXmlAttribute.h"
#include "QrXmlElement.h"
#include "QrXmlError.h"

class BEDROCK_EXPORT QrXMLDocument {
  public:
    QrXMLDocument();
    ~QrXMLDocument();
    QrXMLDocument(const QrXMLDocument&) = delete;
    QrXMLDocument& operator=(const QrXMLDocument&) = delete;

    bool IsDocumentNull() const;
    QrXmlError Parse(const std::string& text);
    // The path is a Windows path in the ANSI code page, opened through the machine's path mapping.
    QrXmlError LoadFile(const std::string& path);
    QrXmlError SaveFile(const std::string& path);

    QrXmlElement RootElement();
    QrXmlElement FirstNode(const std::string& name);
    QrXmlElement NewElement(const std::string& name);
    tinyxml2::XMLText* NewText(const std::string& text);
    void InsertEndChild(QrXmlElement* element);
    void InsertDeclaration();
    QrXmlError InsertDeclaration(const std::string& path);
    void Print(std::string& out);
    QrXmlError CreateNewXmlFile(const std::string& path, std::string text);

  private:
    void InitXmlDocument();

    tinyxml2::XMLDocument* document_;
};
