// XML documents (QrXMLDocument): the input is a text parsed directly and a file loaded from the
// machine. Parsing and loading must agree; a refused text leaves no document behind, and an accepted
// one of the shape writers make, printed, parses again to the same print.
#include <algorithm>
#include <fstream>
#include <string>

#include <tinyxml2.h>

#include "FuzzSupport.h"
#include "QrXMLDocument.h"

namespace {

constexpr const char* NAME = "xml_document";

bool Empty(QrXMLDocument& document) {
    return document.RootElement().IsElementNull();
}

// Whether the document is one a writer makes: a root element and no text beside it. tinyxml2 also
// accepts text and stray end tags at the top level and may print such a document in a form it then
// refuses; that leniency is the library's, and no writer of the system produces it.
bool Written(const std::string& text) {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(text.c_str()) != tinyxml2::XML_SUCCESS || !document.RootElement())
        return false;
    for (auto* node = document.FirstChild(); node; node = node->NextSibling())
        if (node->ToText())
            return false;
    return true;
}

std::string WithoutLayout(std::string text) {
    std::erase_if(text, [](char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; });
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    const std::string text(reinterpret_cast<const char*>(data), size);

    QrXMLDocument parsed;
    QrXmlError parseResult = parsed.Parse(text);
    fuzz::Check(parseResult >= XML_SUCCESS && parseResult <= XML_ELEMENT_DEPTH_EXCEEDED, NAME,
                "a parse result outside the documented codes");
    if (parseResult != XML_SUCCESS)
        fuzz::Check(Empty(parsed), NAME, "a refused text left a document behind");

    static const std::filesystem::path file = fuzz::Map(L"C:\\fuzz\\document.xml");
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<std::streamsize>(size));
    QrXMLDocument loaded;
    QrXmlError loadResult = loaded.LoadFile("C:\\fuzz\\document.xml");
    if (loadResult != XML_SUCCESS)
        fuzz::Check(Empty(loaded), NAME, "a refused file left a document behind");
    if (!text.empty())
        fuzz::Check((loadResult == XML_SUCCESS) == (parseResult == XML_SUCCESS), NAME,
                    "the text and the file of the same bytes were judged differently");

    if (parseResult == XML_SUCCESS && Written(text)) {
        std::string printed;
        parsed.Print(printed);
        std::string loadedPrint;
        loaded.Print(loadedPrint);
        fuzz::Check(printed == loadedPrint, NAME, "the text and the file gave different documents");
        QrXMLDocument again;
        // The print ends with its terminator; the text is what precedes it.
        std::string body = printed.substr(0, printed.find('\0'));
        if (!body.empty()) {
            fuzz::Check(again.Parse(body) == XML_SUCCESS, NAME, "a printed document does not parse again");
            std::string reprinted;
            again.Print(reprinted);
            // Only the layout may differ: the printer indents and breaks lines.
            fuzz::Check(WithoutLayout(reprinted) == WithoutLayout(printed), NAME,
                        "a printed document prints differently when parsed again");
        }
    }
    return 0;
}
