#include "QrXMLDocument.h"

#include <cstdio>
#include <new>

#include "DEConversions.h"
#include "DEString.h"
#include "crt_wide.h"

// tinyxml2 reads and writes through the C runtime's streams: the wide open takes the Windows path
// through the machine's mapping, and refuses a folder as Windows does.
namespace {

FILE* OpenWide(const std::string& ansiPath, const wchar_t* mode) {
    return _wfopen(DE::AnsiToWString(ansiPath).c_str(), mode);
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
    FILE* file = OpenWide(path, L"rb");
    if (!file) {
        // As tinyxml2's own failed open: the old content is gone either way.
        document_->Clear();
        return XML_ERROR_FILE_NOT_FOUND;
    }
    auto result = static_cast<QrXmlError>(document_->LoadFile(file));
    std::fclose(file);
    // tinyxml2 keeps what it built before a parse error of a file (its Parse of a text does not):
    // a refused file must not leave half a document for the caller to read.
    if (result != XML_SUCCESS)
        document_->DeleteChildren();
    return result;
}

QrXmlError QrXMLDocument::SaveFile(const std::string& path) {
    if (path.empty() || !document_)
        return EmptyArgument;
    FILE* file = OpenWide(path, L"w");
    if (!file)
        return SaveFailed;
    bool saved = document_->SaveFile(file, false) == tinyxml2::XML_SUCCESS;
    // tinyxml2 does not look at the stream's state: a write that failed (a full disk) shows here.
    saved = !std::ferror(file) && saved;
    saved = std::fclose(file) == 0 && saved;
    return saved ? XML_SUCCESS : SaveFailed;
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
