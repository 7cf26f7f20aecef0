#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "QrXMLDocument.h"
#include "fileapi.h"
#include "machine_builder.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

class XmlFiles : public ::testing::Test {
  protected:
    XmlFiles() : machine_(MachineBuilder().CodePage(936)) {
        std::filesystem::create_directories(machine_.Map(L"C:\\data"));
    }
    void Put(const std::wstring& windowsPath, const std::string& bytes) {
        std::ofstream(machine_.Map(windowsPath), std::ios::binary) << bytes;
    }
    std::string Get(const std::wstring& windowsPath) {
        std::ifstream in(machine_.Map(windowsPath), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool Exists(const std::wstring& windowsPath) {
        return std::filesystem::exists(machine_.Map(windowsPath));
    }

    ScopedMachine machine_;
};

TEST(QrXMLDocument, EmptyArgumentsCreateNothing) {
    QrXMLDocument doc;
    EXPECT_EQ(doc.Parse(""), EmptyArgument);
    EXPECT_EQ(doc.LoadFile(""), EmptyArgument);
    EXPECT_EQ(doc.SaveFile("C:\\x.xml"), EmptyArgument);
    EXPECT_EQ(doc.NewText("t"), nullptr);
    EXPECT_TRUE(doc.RootElement().IsElementNull());
    EXPECT_TRUE(doc.IsDocumentNull());
    std::string untouched = "keep";
    doc.Print(untouched);
    EXPECT_EQ(untouched, "keep");
}

TEST(QrXMLDocument, PrintHandsBackTheBufferWithItsNul) {
    QrXMLDocument doc;
    doc.NewElement("x");
    std::string out;
    doc.Print(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], '\0');

    ASSERT_EQ(doc.Parse("<a><b>t</b></a>"), XML_SUCCESS);
    doc.Print(out);
    const std::string printed = "<a>\n    <b>t</b>\n</a>\n";
    ASSERT_EQ(out.size(), printed.size() + 1);
    EXPECT_EQ(out.substr(0, printed.size()), printed);
    EXPECT_EQ(out.back(), '\0');

    // The printed text parses back as it stands.
    QrXMLDocument again;
    ASSERT_EQ(again.Parse(out), XML_SUCCESS);
    EXPECT_EQ(again.RootElement().FirstNode("b").GetText(), "t");
}

TEST(QrXMLDocument, ParseKeepsWhiteSpaceAndResolvesEntities) {
    QrXMLDocument doc;
    ASSERT_EQ(doc.Parse("<r><t>  a &amp; b  </t></r>"), XML_SUCCESS);
    EXPECT_EQ(doc.FirstNode("r").FirstNode("t").Value(), "  a & b  ");
    EXPECT_EQ(doc.Parse("<r><t></r>"), XML_ERROR_MISMATCHED_ELEMENT);
    EXPECT_EQ(doc.Parse("   "), XML_ERROR_EMPTY_DOCUMENT);
}

TEST(QrXmlElement, NavigationAndReading) {
    QrXMLDocument doc;
    ASSERT_EQ(doc.Parse("<r><!--c--><a id=\"1\" k=\"v\"><!--note-->text</a><b/><a id=\"2\"><x/>tail</a></r>"),
              XML_SUCCESS);
    QrXmlElement root = doc.FirstNode("");
    EXPECT_EQ(root.Name(), "r");
    EXPECT_EQ(root.FirstNode("").Name(), "a");
    EXPECT_EQ(root.FirstNode("b").Name(), "b");
    EXPECT_EQ(root.LastNode("a").Attribute("id"), "2");
    EXPECT_EQ(root.LastNode("").Name(), "a");
    EXPECT_EQ(root.FirstNode("a").NextSiblingElement("a").Attribute("id"), "2");
    EXPECT_EQ(root.FirstNode("a").NextSiblingElement("").Name(), "b");
    EXPECT_TRUE(root.FirstNode("missing").IsElementNull());

    // A leading comment does not hide the text; an element child in front does.
    QrXmlElement first = root.FirstNode("a");
    EXPECT_EQ(first.GetText(), "text");
    EXPECT_EQ(first.ValueSize(), 4u);
    EXPECT_EQ(root.LastNode("a").Value(), "");

    EXPECT_EQ(first.FirstAttribute("").Name(), "id");
    EXPECT_EQ(first.FirstAttribute("").NextAttribute().Value(), "v");
    EXPECT_TRUE(first.FirstAttribute("").NextAttribute().NextAttribute().IsAttributeNull());
    EXPECT_EQ(first.FirstAttribute("k").Value(), "v");
    EXPECT_TRUE(first.FirstAttribute("none").IsAttributeNull());
    EXPECT_EQ(first.Attribute(""), "");
}

TEST(QrXmlElement, NullHandlesReadEmptyAndIgnoreChanges) {
    QrXmlElement none;
    QrXmlAttribute noAttribute(nullptr);
    EXPECT_EQ(none.Name(), "");
    EXPECT_EQ(none.NameSize(), 0u);
    EXPECT_EQ(none.Value(), "");
    EXPECT_EQ(none.ValueSize(), 0u);
    EXPECT_EQ(none.Attribute("a"), "");
    EXPECT_TRUE(none.FirstNode("").IsElementNull());
    EXPECT_TRUE(none.LastNode("").IsElementNull());
    EXPECT_TRUE(none.NextSiblingElement("").IsElementNull());
    EXPECT_TRUE(none.FirstAttribute("").IsAttributeNull());
    EXPECT_EQ(noAttribute.Name(), "");
    EXPECT_EQ(noAttribute.NameSize(), 0u);
    EXPECT_EQ(noAttribute.ValueSize(), 0u);
    EXPECT_TRUE(noAttribute.NextAttribute().IsAttributeNull());
    none.SetName("x");
    none.SetNodeValue("x");
    none.AppendAttribute("a", "b");
    none.RemoveAllChildNode();
    noAttribute.SetAttribute("x");
    EXPECT_TRUE(none.IsElementNull());
}

TEST(QrXmlElement, ChangingElementsAndAttributes) {
    QrXMLDocument doc;
    ASSERT_EQ(doc.Parse("<r a=\"1\"><c/></r>"), XML_SUCCESS);
    QrXmlElement root = doc.RootElement();

    root.AppendAttribute("a", "");
    EXPECT_EQ(root.Attribute("a"), "1");
    root.AppendAttribute("a", "2");
    root.AppendAttribute("b", "3");
    EXPECT_EQ(root.FirstAttribute("").NextAttribute().Name(), "b");
    QrXmlAttribute a = root.FirstAttribute("a");
    a.SetAttribute("");
    EXPECT_EQ(root.Attribute("a"), "");
    EXPECT_FALSE(root.FirstAttribute("a").IsAttributeNull());
    root.DeleteAttribute("a");
    EXPECT_TRUE(root.FirstAttribute("a").IsAttributeNull());

    // With an element first, the new text goes in front of it.
    root.SetNodeValue("hello");
    EXPECT_EQ(root.GetText(), "hello");
    EXPECT_EQ(root.FirstNode("").Name(), "c");
    root.SetNodeValue("");
    EXPECT_EQ(root.GetText(), "hello");
    root.SetNodeValue("again");
    EXPECT_EQ(root.GetText(), "again");

    root.SetName("");
    EXPECT_EQ(root.Name(), "r");
    root.SetName("renamed");
    EXPECT_EQ(root.NameSize(), 7u);
}

TEST(QrXmlElement, BuildingATree) {
    QrXMLDocument doc;
    QrXmlElement root = doc.NewElement("root");
    EXPECT_TRUE(doc.NewElement("").IsElementNull());
    doc.InsertEndChild(&root);
    root.AppendNode(doc, "first", "1");
    root.AppendNode(doc, "", "ignored");
    root.AppendNode(doc, "empty", "");
    QrXmlElement middle = doc.NewElement("middle");
    root.InsertNode(root.FirstNode("first"), middle);
    QrXmlElement last = doc.NewElement("last");
    root.AppendNode(&last);
    QrXmlElement none;
    root.AppendNode(&none);
    root.AppendNode(nullptr);

    std::string out;
    doc.Print(out);
    EXPECT_STREQ(out.c_str(),
                 "<root>\n    <first>1</first>\n    <middle/>\n    <empty/>\n    <last/>\n</root>\n");

    // A node of another document is not linked.
    QrXMLDocument other;
    QrXmlElement stranger = other.NewElement("stranger");
    root.AppendNode(&stranger);
    EXPECT_TRUE(root.FirstNode("stranger").IsElementNull());

    // Only a child of this element is removed.
    QrXmlElement grand = root.FirstNode("first");
    QrXmlElement emptyNode = root.FirstNode("empty");
    grand.RemoveNode(emptyNode);
    EXPECT_FALSE(root.FirstNode("empty").IsElementNull());
    root.RemoveNode(emptyNode);
    EXPECT_TRUE(root.FirstNode("empty").IsElementNull());
    root.RemoveAllChildNode();
    EXPECT_TRUE(root.FirstNode("").IsElementNull());
}

TEST_F(XmlFiles, LoadFileCodes) {
    Put(L"C:\\data\\empty.xml", "");
    Put(L"C:\\data\\blank.xml", " \r\n\t ");
    Put(L"C:\\data\\good.xml", "<a><b>x</b></a>");
    Put(L"C:\\data\\bad.xml", "<a><b></a>");
    struct Case {
        const char* path;
        QrXmlError result;
    } cases[] = {
        {"C:\\data\\missing.xml", XML_ERROR_FILE_NOT_FOUND},
        {"C:\\nowhere\\x.xml", XML_ERROR_FILE_NOT_FOUND},
        {"C:\\data\\empty.xml", XML_ERROR_EMPTY_DOCUMENT},
        {"C:\\data\\blank.xml", XML_ERROR_EMPTY_DOCUMENT},
        {"C:\\DATA\\Good.XML", XML_SUCCESS},
        {"C:\\data\\bad.xml", XML_ERROR_MISMATCHED_ELEMENT},
        {"C:\\data", XML_ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        QrXMLDocument doc;
        EXPECT_EQ(doc.LoadFile(c.path), c.result) << c.path;
        EXPECT_FALSE(doc.IsDocumentNull());
    }
    QrXMLDocument doc;
    ASSERT_EQ(doc.LoadFile("C:\\data\\good.xml"), XML_SUCCESS);
    EXPECT_EQ(doc.RootElement().FirstNode("b").Value(), "x");
    // A failed load leaves nothing of the earlier content.
    EXPECT_EQ(doc.LoadFile("C:\\data\\missing.xml"), XML_ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(doc.RootElement().IsElementNull());
    // Nor does a file refused halfway: the elements read before the error are gone too.
    Put(L"C:\\data\\half.xml", "<a><b>x</b><c>");
    for (const char* path : {"C:\\data\\bad.xml", "C:\\data\\half.xml"}) {
        QrXMLDocument half;
        EXPECT_NE(half.LoadFile(path), XML_SUCCESS) << path;
        EXPECT_TRUE(half.RootElement().IsElementNull()) << path;
        std::string printed;
        half.Print(printed);
        EXPECT_EQ(printed, std::string(1, '\0')) << path;
    }
}

TEST_F(XmlFiles, NonAsciiPathsAreReadInTheAnsiCodePage) {
    // "数据.xml" in code page 936.
    const std::string ansiName = "C:\\data\\\xCA\xFD\xBE\xDD.xml";
    Put(L"C:\\data\\\x6570\x636E.xml", "<z/>");
    QrXMLDocument doc;
    ASSERT_EQ(doc.LoadFile(ansiName), XML_SUCCESS);
    EXPECT_EQ(doc.RootElement().Name(), "z");
}

TEST_F(XmlFiles, SaveFile) {
    QrXMLDocument doc;
    doc.NewElement("unlinked");
    EXPECT_EQ(doc.SaveFile("C:\\data\\empty-out.xml"), XML_SUCCESS);
    EXPECT_TRUE(Exists(L"C:\\data\\empty-out.xml"));
    EXPECT_EQ(Get(L"C:\\data\\empty-out.xml"), "");

    ASSERT_EQ(doc.Parse("<a><b/></a>"), XML_SUCCESS);
    EXPECT_EQ(doc.SaveFile("C:\\data\\out.xml"), XML_SUCCESS);
    EXPECT_EQ(Get(L"C:\\data\\out.xml"), "<a>\n    <b/>\n</a>\n");
    EXPECT_EQ(doc.SaveFile("C:\\no such folder\\out.xml"), SaveFailed);
    EXPECT_EQ(doc.SaveFile(""), EmptyArgument);
}

// What Windows refuses to write, or what never reached the disk, is not reported as saved.
TEST_F(XmlFiles, SaveFailuresAreReported) {
    QrXMLDocument doc;
    ASSERT_EQ(doc.Parse("<a/>"), XML_SUCCESS);
    Put(L"C:\\data\\locked.xml", "<old/>");
    ASSERT_TRUE(SetFileAttributesW(L"C:\\data\\locked.xml", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(doc.SaveFile("C:\\data\\locked.xml"), SaveFailed);
    EXPECT_EQ(Get(L"C:\\data\\locked.xml"), "<old/>");
    QrXMLDocument loaded;
    EXPECT_EQ(loaded.LoadFile("C:\\data\\LOCKED.xml"), XML_SUCCESS) << "a read-only file still loads";

    // A disk with no room left.
    std::filesystem::create_symlink("/dev/full", machine_.Map(L"C:\\data\\full.xml"));
    EXPECT_EQ(doc.SaveFile("C:\\data\\full.xml"), SaveFailed);
    EXPECT_EQ(doc.SaveFile("C:\\data"), SaveFailed) << "a folder";
}

TEST_F(XmlFiles, InsertDeclarationWithAPath) {
    Put(L"C:\\data\\empty.xml", "");
    Put(L"C:\\data\\full.xml", "<kept/>");

    QrXMLDocument fromEmpty;
    EXPECT_EQ(fromEmpty.InsertDeclaration("C:\\data\\empty.xml"), XML_SUCCESS);
    std::string out;
    fromEmpty.Print(out);
    EXPECT_STREQ(out.c_str(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    EXPECT_EQ(Get(L"C:\\data\\empty.xml"), ""); // the file itself is not written

    QrXMLDocument fromFull;
    EXPECT_EQ(fromFull.InsertDeclaration("C:\\data\\full.xml"), DeclarationNotInserted);
    EXPECT_EQ(fromFull.RootElement().Name(), "kept");
    fromFull.Print(out);
    EXPECT_EQ(std::string(out.c_str()).find("<?xml"), std::string::npos);

    QrXMLDocument fromMissing;
    EXPECT_EQ(fromMissing.InsertDeclaration("C:\\data\\missing.xml"), DeclarationNotInserted);
    EXPECT_EQ(fromMissing.InsertDeclaration(""), DeclarationNotInserted);

    QrXMLDocument plain;
    plain.InsertDeclaration();
    QrXmlElement root = plain.NewElement("r");
    plain.InsertEndChild(&root);
    plain.Print(out);
    EXPECT_STREQ(out.c_str(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r/>\n");
}

TEST_F(XmlFiles, CreateNewXmlFile) {
    QrXMLDocument doc;
    EXPECT_EQ(doc.CreateNewXmlFile("C:\\data\\new.xml", "<a><b></a>"), DeclarationNotInserted);
    EXPECT_FALSE(Exists(L"C:\\data\\new.xml"));
    EXPECT_EQ(doc.CreateNewXmlFile("C:\\data\\new.xml", ""), DeclarationNotInserted);
    EXPECT_EQ(doc.CreateNewXmlFile("", "<a/>"), EmptyArgument);
    EXPECT_EQ(doc.CreateNewXmlFile("C:\\data\\new.xml", "<a>x</a>"), XML_SUCCESS);
    EXPECT_EQ(Get(L"C:\\data\\new.xml"), "<a>x</a>\n");
    EXPECT_EQ(doc.CreateNewXmlFile("C:\\missing\\new.xml", "<a/>"), SaveFailed);
}

} // namespace
