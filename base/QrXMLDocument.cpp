#include "QrXMLDocument.h"

#include <filesystem>
#include <new>
#include <system_error>

#include "platform/paths.h"

namespace {

// Windows paths reach the file system only through the machine's mapping.
bool MappedPath(const std::string& path, std::string& linuxPath) {
    auto mapped = platform::MapPathA(path);
    if (!mapped)
        return false;
    linuxPath = mapped->string();
    return true;
}

} // namespace

QrXMLDocument::QrXMLDocument() : document_(nullptr) {}

QrXMLDocument::~QrXMLDocument() {
    delete document_;
}

bool QrXMLDocument::IsDocumentNull() const {
    return document_ == nullptr;
}

void QrXMLDocument::InitXmlDocument() {
    if (!document_)
        document_ = new (std::nothrow) tinyxml2::XMLDocument(true, tinyxml2::PRESERVE_WHITESPACE);
}

QrXmlError QrXMLDocument::Parse(const std::string& text) {
    if (text.empty())
        return EmptyArgument;
    InitXmlDocument();
    if (!document_)
        return DocumentNotCreated;
    return static_cast<QrXmlError>(document_->Parse(text.c_str()));
}

QrXmlError QrXMLDocument::LoadFile(const std::string& path) {
    if (path.empty())
        return EmptyArgument;
    InitXmlDocument();
    if (!document_)
        return DocumentNotCreated;
    std::string linuxPath;
    std::error_code ec;
    // A folder cannot be opened as a file on Windows; here fopen would take it.
    if (!MappedPath(path, linuxPath) || std::filesystem::is_directory(linuxPath, ec)) {
        // As a failed open would: the old content is gone either way.
        document_->Clear();
        return XML_ERROR_FILE_NOT_FOUND;
    }
    return static_cast<QrXmlError>(document_->LoadFile(linuxPath.c_str()));
}

QrXmlError QrXMLDocument::SaveFile(const std::string& path) {
    if (path.empty() || !document_)
        return EmptyArgument;
    std::string linuxPath;
    if (!MappedPath(path, linuxPath))
        return SaveFailed;
    return document_->SaveFile(linuxPath.c_str(), false) == tinyxml2::XML_SUCCESS ? XML_SUCCESS : SaveFailed;
}

QrXmlElement QrXMLDocument::RootElement() {
    return QrXmlElement(document_ ? document_->RootElement() : nullptr);
}

QrXmlElement QrXMLDocument::FirstNode(const std::string& name) {
    if (!document_)
        return QrXmlElement();
    return QrXmlElement(document_->FirstChildElement(name.empty() ? nullptr : name.c_str()));
}

QrXmlElement QrXMLDocument::NewElement(const std::string& name) {
    InitXmlDocument();
    if (!document_ || name.empty())
        return QrXmlElement();
    return QrXmlElement(document_->NewElement(name.c_str()));
}

tinyxml2::XMLText* QrXMLDocument::NewText(const std::string& text) {
    if (!document_ || text.empty())
        return nullptr;
    return document_->NewText(text.c_str());
}

void QrXMLDocument::InsertEndChild(QrXmlElement* element) {
    if (document_ && element && element->element_)
        document_->InsertEndChild(element->element_);
}

void QrXMLDocument::InsertDeclaration() {
    InitXmlDocument();
    if (document_)
        document_->InsertFirstChild(document_->NewDeclaration());
}

QrXmlError QrXMLDocument::InsertDeclaration(const std::string& path) {
    if (path.empty())
        return DeclarationNotInserted;
    InitXmlDocument();
    if (LoadFile(path) != XML_ERROR_EMPTY_DOCUMENT || !document_)
        return DeclarationNotInserted;
    document_->InsertFirstChild(document_->NewDeclaration());
    return XML_SUCCESS;
}

void QrXMLDocument::Print(std::string& out) {
    if (!document_)
        return;
    tinyxml2::XMLPrinter printer(nullptr, false, 0);
    document_->Print(&printer);
    // The printer's buffer ends with its NUL; callers rely on that length.
    out.assign(printer.CStr(), static_cast<size_t>(printer.CStrSize()));
}

QrXmlError QrXMLDocument::CreateNewXmlFile(const std::string& path, std::string text) {
    if (Parse(text) != XML_SUCCESS)
        return DeclarationNotInserted;
    if (path.empty() || !document_)
        return EmptyArgument;
    return SaveFile(path);
}
