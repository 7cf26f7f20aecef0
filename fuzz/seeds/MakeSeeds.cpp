// Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/seed-*: valid examples made
// by the system's own writers (frames, streams, item lists, containers, archives, the task
// database) and the product's shipped XML files, plus a few hostile shapes the tests also use.
// Run through fuzz/make-seeds.sh; the files are kept in the repository.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <minizip/zip.h>
#include <sqlite3.h>
#include <zlib.h>

#include "BasicApi.h"
#include "CryptBase.h"
#include "DDProtocol.h"
#include "DEMemoryrStream.h"
#include "DESimpleFileItem.h"
#include "DEStreamSerialize.h"
#include "DEStreamWriter.h"
#include "DataBaseManager.h"
#include "FuzzSupport.h"
#include "PrefsyncExports.h"
#include "ProtocolHead.h"
#include "FileStreamFormat.h"
#include "QotaAnalysis.h"
#include "EngineMessages.h"
#include "TlvFrame.h"
#include "ZoChainBaseManager.h"

namespace fs = std::filesystem;

namespace {

fs::path Root() {
    return fs::path(RELOCRA_FUZZ_DIR) / "corpus";
}

void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
    fs::path folder = Root() / target;
    fs::create_directories(folder);
    std::ofstream(folder / ("seed-" + name), std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Str(const std::vector<char>& v) {
    return std::string(v.begin(), v.end());
}

std::string Be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string WithTerminator(const char* text) {
    return std::string(text, std::strlen(text) + 1);
}

void TlvSeeds() {
    std::string json = R"({"taskID":3,"session":"0123456789abcdef"})";
    std::string check = Str(TlvFrame::BuildValue(MSG_CHANNEL_CHECK));
    std::string data =
        Str(TlvFrame::BuildData(MSG_BASIC_INFO_REPORT, json.data(), static_cast<uint32_t>(json.size())));
    std::string empty = Str(TlvFrame::BuildData(MSG_TASK_SESSION, "", 0));
    Seed("tlv_parser", "value", std::string("\x05\x03", 2) + check);
    Seed("tlv_parser", "data", std::string("\x00\x00", 2) + data);
    Seed("tlv_parser", "mixed",
         std::string("\x06\x11", 2) + check + data + empty + check + data.substr(0, 9));
    Seed("tlv_parser", "unknown-type",
         std::string("\x01\x01", 2) + check + std::string("\x00\x00\x00\x00\x00\x00", 6) + data);
    std::string oversize = Str(TlvFrame::BuildValue(MSG_DISK_INFO));
    oversize[2] = oversize[3] = oversize[4] = '\x7f';
    Seed("tlv_parser", "oversize", std::string("\xff\x00", 2) + oversize);
}

void HeadSeeds() {
    std::string head = WithTerminator(ProtocolHead::PROTOCOL_HEAD);
    Seed("protocol_head", "agree", std::string(1, '\0') + head + Be32(80));
    Seed("protocol_head", "older-peer", std::string(1, '\0') + head + Be32(79));
    Seed("protocol_head", "newer-peer", std::string(1, '\0') + head + Be32(81) + Be32(80));
    Seed("protocol_head", "wrong-head",
         std::string(1, '\0') + "QuarionRelocrb" + std::string(1, '\0') + Be32(80));
    Seed("protocol_head", "cmd", std::string(1, '\1') + WithTerminator(ProtocolHead::CMD_CHANNEL_HEAD));
    Seed("protocol_head", "data", std::string(1, '\2') + WithTerminator(ProtocolHead::DATA_CHANNEL_HEAD));
    Seed("protocol_head", "short", std::string(1, '\2') + "QuarionRelocra.Data");
}

void ChannelSeeds() {
    std::string head = WithTerminator(ProtocolHead::PROTOCOL_HEAD);
    Seed("mtp_channel", "head", std::string(1, '\x03') + head + Be32(80));
    Seed("mtp_channel", "wait-all", std::string(1, '\x8f') + std::string(300, 'x'));
    Seed("mtp_channel", "nothing", std::string(1, '\0'));
}

void StreamSeeds() {
    DE::MemoryrStream stream;
    DE::StreamWriter w(stream);
    w.WriteString("C:\\Users\\me\\Documents");
    w.WriteWString(L"\x00E9t\x00E9\xD83D\xDE00");
    w.WriteInt32(-5);
    w.WriteUInt32(7);
    w.WriteInt64(-1234567890123LL);
    w.WriteUInt64(0xFEDCBA9876543210ULL);
    w.WriteIntVector(std::vector<int32_t>{1, -2, 3});
    w.WriteIntVector(std::vector<uint32_t>{4, 5});
    w.WriteStringVector(std::vector<std::string>{"a", "", "bc"});
    w.WriteStringVector(std::vector<std::wstring>{L"x", L"\x4E2D\x6587"});
    w.WriteStringMap(std::map<std::string, std::string>{{"k", "v"}, {"", "e"}});
    w.WriteStringMap(std::map<std::wstring, std::wstring>{{L"w", L"\x00FC"}});
    w.WriteFileTime({0x11223344u, 0x01D70000u});
    w.WriteFloat(1.5f);
    std::string ops;
    for (int i = 0; i < 8; ++i)
        ops += static_cast<char>(i);
    Seed("stream_reader", "every-kind-a", ops + stream.ToString());
    std::string more;
    for (int i = 8; i < 16; ++i)
        more += static_cast<char>(i % 14);
    Seed("stream_reader", "every-kind-b", more + stream.ToString());
    Seed("stream_reader", "huge-counts",
         ops + std::string("\x7f\xff\xff\xff\xff\xff\xff\xff\x80\x00\x00\x00", 12));
}

void SerializeSeeds() {
    Seed("unserialize", "strings", std::string(1, '\0') + DE::SerializeStringVector({"one", "", "three"}));
    Seed("unserialize", "wstrings",
         std::string(1, '\1') + DE::SerializeWStringVector({L"\x00E9", L"\xD83D\xDE00"}));
    Seed("unserialize", "map", std::string(1, '\2') + DE::SerializeStringMap({{"a", "1"}, {"b", "2"}}));
    Seed("unserialize", "wmap", std::string(1, '\3') + DE::SerializeWStringMap({{L"Desktop", L"D:\\Desk"}}));
    Seed("unserialize", "hostile-count",
         std::string(1, '\0') + std::string("\xff\xff\xff\xff\x00\x00\x00\x01x", 9));
}

void ItemSeeds() {
    DE::SimpleFileItem file;
    file.IsFile = 1;
    file.RootPath = L"C:\\Users\\me\\";
    file.RelativePath = L"Documents\\\x00E9t\x00E9.txt";
    file.Size = 12345;
    file.Attributes = 0x20;
    file.ListStatus[0] = file.ListStatus[1] = 0;
    file.CreationTime = file.LastAccessTime = file.LastWriteTime = {0x11223344u, 0x01D70000u};
    file.Descend = 1;
    DE::SimpleFileItem folder = file;
    folder.IsFile = 0;
    folder.RelativePath = L"Pictures";
    folder.Size = 0;
    folder.Attributes = 0x10;
    folder.ListStatus[0] = folder.ListStatus[1] = -1;
    DE::MemoryrStream stream;
    DE::StreamWriter(stream).WriteUInt32(2);
    file.SaveToStream(stream);
    folder.SaveToStream(stream);
    std::string list = stream.ToString();
    Seed("item_list", "two", list);
    Seed("item_list", "cut", list.substr(0, list.size() - 9));
    Seed("item_list", "hostile-count", std::string("\xff\xff\xff\xff", 4) + list.substr(4));
}

std::string Container(const std::string& plain) {
    unsigned char* out = nullptr;
    unsigned int length = 0;
    DDProtocol::Encode(plain.data(), static_cast<unsigned int>(plain.size()), out, length);
    std::string bytes(reinterpret_cast<char*>(out), length);
    delete[] out;
    return bytes;
}

void ContainerSeeds(const fs::path& config) {
    std::string xml = Read(config / "LanguageConfig.xml").substr(0, 600);
    Seed("ddprotocol", "container", std::string(1, '\1') + Container(xml));
    Seed("ddprotocol", "container-16", std::string(1, '\1') + Container(std::string(16, 'a')));
    Seed("ddprotocol", "plain", std::string("\0\0\0", 3) + xml.substr(0, 100));
    Seed("ddprotocol", "plain-cut", std::string("\0\x10\x05", 3) + xml.substr(0, 40));
}

struct ZipEntry {
    std::string name;
    std::string content;
    const char* password = nullptr;
};

std::string Archive(const std::vector<ZipEntry>& entries) {
    fs::path file = fuzz::Map(L"C:\\seeds\\a.zip");
    fs::create_directories(file.parent_path());
    fs::remove(file);
    zipFile zip = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
    for (const auto& e : entries) {
        zip_fileinfo info{};
        uLong crc =
            crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(e.content.size()));
        zipOpenNewFileInZip3(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0,
                             -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, e.password, crc);
        if (!e.content.empty())
            zipWriteInFileInZip(zip, e.content.data(), static_cast<unsigned>(e.content.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    return Read(file);
}

void ZipSeeds() {
    Seed("zip_archive", "plain",
         std::string(1, '\0') +
             Archive(
                 {{"a.txt", "hello"}, {"sub/", ""}, {"sub/b.txt", std::string(200, 'b')}, {".hidden", "h"}}));
    Seed("zip_archive", "password", std::string(1, '\1') + Archive({{"secret.txt", "inside", "relocra"}}));
    Seed("zip_archive", "climbing",
         std::string(1, '\0') + Archive({{"../escape.txt", "x"}, {"a\\..\\..\\b.txt", "y"}}));
    Seed("zip_archive", "rooted",
         std::string(1, '\0') + Archive({{"/abs.txt", "x"}, {"C:\\drive.txt", "y"}}));
}

void JsonSeeds() {
    Seed("json_sdk", "pairs", R"({"name":"Relocra","id":"7","value":"x"})");
    Seed("json_sdk", "array",
         R"({"list":[{"name":"a","id":1,"value":true},{"name":"b","id":2,"value":false}],"id":3})");
    Seed("json_sdk", "ints", R"({"list":[1,2,3],"value":[{"id":4}],"name":["s","t"]})");
    Seed("json_sdk", "nested", R"({"value":{"list":[1,{"id":2}]},"id":-2147483649})");
    Seed("json_sdk", "not-object", R"([1,2,"x"])");
}

void XmlSeeds(const fs::path& config) {
    for (const char* name : {"LanguageConfig.xml", "DeviceFuncSwitchConf.xml", "AppUpdateStatus.xml",
                             "product_adapter_version.xml", "device_repair_version.xml"}) {
        std::string text = Read(config / name);
        if (text.size() > 4000)
            text = text.substr(0, 4000);
        if (!text.empty())
            Seed("xml_document", fs::path(name).stem().string(), text);
    }
    Seed("xml_document", "declaration",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a b=\"c\">t<![CDATA[x]]><!--c--></a>");
}

// The task database as the manager leaves it, and as an older version left it.
void DatabaseSeeds() {
    fs::path file = fuzz::Map(L"C:\\ProgramData\\Vaved\\Relocra\\relocra.db");
    DataBaseManager* db = DataBaseManager::GetInstance();
    db->InitInstance();
    const unsigned char session[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (int i = 0; i < 5; ++i)
        db->InsertOneTask(10 + i, session, 2);
    db->UpdateTaskCompleteInfoById(5, 3, 4096, 1);
    db->UpdateTaskStatusById(5, 2);
    Seed("task_db", "current", Read(file));

    fs::path old = fuzz::Map(L"C:\\seeds\\old.db");
    fs::create_directories(old.parent_path());
    fs::remove(old);
    sqlite3* handle = nullptr;
    sqlite3_open(old.c_str(), &handle);
    sqlite3_exec(
        handle,
        "CREATE TABLE TransferTask (taskID INTEGER PRIMARY KEY AUTOINCREMENT,startTime integer,endTime "
        "integer,transferFileNums INTEGER NOT NULL,completeNums INTEGER NOT NULL,transferSize INTEGER NOT "
        "NULL,completeSize INTEGER NOT NULL,status INTEGER NOT NULL,transferAppNums INTEGER NOT NULL,"
        "transferSucAppNums INTEGER NOT NULL,macAddr TEXT);"
        "create table TransferFileInfo (taskID integer not null,fileName text,sendFilePath text,errCode "
        "integer DEFAULT -1);"
        "INSERT INTO TransferTask VALUES (NULL,100,200,1,1,10,10,1,0,0,' ');"
        "INSERT INTO TransferTask VALUES (NULL,300,250,2,1,10,5,0,0,0,' ');",
        nullptr, nullptr, nullptr);
    sqlite3_close(handle);
    Seed("task_db", "older-schema", Read(old));
    Seed("task_db", "not-a-database", "SQLite format 3");

    // Rows a damaged file can hold: times whose span fits no number, and identifiers at the lowest
    // 32-bit number, with more rows than the history keeps.
    auto damaged = [&](const char* name, const char* sql) {
        fs::path copy = fuzz::Map(L"C:\\seeds\\damaged.db");
        fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
        sqlite3* h = nullptr;
        sqlite3_open(copy.c_str(), &h);
        sqlite3_exec(h, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
        sqlite3_exec(h, sql, nullptr, nullptr, nullptr);
        sqlite3_close(h);
        Seed("task_db", name, Read(copy));
    };
    damaged("damaged-times",
            "UPDATE TransferTask SET startTime=-9223372036854775808,endTime=9223372036854775807");
    damaged("lowest-ids", "UPDATE TransferTask SET taskID=taskID-2147483653");
}

// The update service's answers: a version query with two packages and without one, a file list, a
// change log with languages and paths, and the flat package record QotaAnalysis writes.
void UpdateSeeds() {
    Seed("update_response", "query",
         R"({"status":"0","components":[{"name":"pkg1","version":"2.0","versionID":"v1","versionType":"1",)"
         R"("createTime":"2026-01-01","description":"fixes","url":"https://files.example/pkg/",)"
         R"("reserveUrl":"reserve.example","size":"1234","componentID":1},{"name":"pkg2","version":"2.1",)"
         R"("versionType":"2","url":"https://files.example/two/","componentID":2}]})");
    Seed("update_response", "no-new-version", R"({"status":"1"})");
    Seed("update_response", "file-list",
         "<list><files><file><spath>other.bin</spath><size>1</size></file><file><spath>update.zip</spath>"
         "<size>2048</size><md5>0123456789abcdef0123456789abcdef</md5><sha256>ab</sha256>"
         "<url>https://cdn.example/u.zip</url><urlOversea>https://cdn.example/o.zip</urlOversea></file>"
         "</files><remotefiles><remotefile><spath>UPDATE.ZIP</spath></remotefile></remotefiles></list>");
    Seed("update_response", "change-log",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><needReboot>1</needReboot><forceUpdate> 1"
         "</forceUpdate><component level=\"3\" version=\"2.1\"/><default-language name=\"de-de\"/>"
         "<language name=\"EN-US\"><list><f>English one</f><f type=\"warn\">English two</f></list>"
         "</language><language name=\"de-de\"><list><f type=\"\">Deutsch</f></list></language>"
         "<fullpaths><fullpath>C:\\Windows\\a.txt</fullpath></fullpaths><userpaths><userpath>Documents\\"
         "b.txt</userpath><userpath>..\\c.txt</userpath></userpaths><userdirs><userdir>Music</userdir>"
         "</userdirs></root>");
    PackageInfo package;
    package.name = "pkg1";
    package.version = "2.0 & <beta>";
    package.url = "https://files.example/pkg/";
    package.reserveUrl = "reserve.example";
    package.filelistSubPath = "full/filelist.xml";
    package.changelogSubPath = "full/changelog.xml";
    package.size = "1234";
    package.componentID = "1";
    std::string record;
    QotaAnalysis().TransToMemory(package, record);
    Seed("update_response", "package-record", record.substr(0, record.find('\0')));
}

// Route cache files as the client writes them: a current one, an expired one, one whose rule is
// another country's and one without its blank line.
void RouteCacheSeeds() {
    const std::string rule = "Rule:issue_country=CN&reg_country=DE&ser_country=FR\r\n";
    const std::string body = R"({"resultCode":0,"services":{"svcA":{"ROOT":"https://a.example/root",)"
                             R"("UP":"https://up.example"},"svcB":{"ROOT":"https://b.example"}}})";
    auto file = [&](const std::string& ruleLine, const std::string& time) {
        return ruleLine + "Cache-time:" + time + "\r\nHTTP/1.1 200 OK\r\nCache-Control: max-age=86400\r\n" +
               "Content-Type: application/json\r\n\r\n" + body + std::string(1, '\0');
    };
    Seed("route_cache", "current", file(rule, "4102444800"));
    Seed("route_cache", "expired", file(rule, "1700000000"));
    Seed("route_cache", "other-rule",
         file("Rule:issue_country=US&reg_country=DE&ser_country=FR\r\n", "4102444800"));
    Seed("route_cache", "no-blank-line", rule + "Cache-Control: max-age=60\r\n" + body);
}

// Envelopes as TransmitGmCb writes them, one whole, two joined, and odd lengths; the first byte sets
// the receive buffer's room.
void EnvelopeSeeds() {
    auto envelope = [](const std::string& pake) {
        return ZoChainBaseManager::BuildEnvelope(ZoChainBaseManager::REQUEST_ID, pake.data(),
                                                 static_cast<uint32_t>(pake.size()));
    };
    std::string one = envelope(R"({"message":1,"payload":{"salt":"00ff","epk":"0a0b"}})");
    std::string two = envelope(R"({"message":2,"payload":{"kcfData":"abcd"}})");
    Seed("zochain_envelope", "one", std::string(1, '\xff') + one);
    Seed("zochain_envelope", "joined", std::string(1, '\x04') + one + two);
    Seed("zochain_envelope", "empty-first", std::string(1, '\x10') + std::string(1, '\0') + two);
    Seed("zochain_envelope", "odd-lengths",
         std::string(1, '\xff') + R"({"dataLength":12.5,"pakeData":"{}"})" + std::string(1, '\0') +
             R"({"dataLength":-1,"pakeData":"[1e5,\"\\u00e9\"]"})" + std::string(1, '\0') +
             R"({"dataLength":2147483648,"pakeData":"{}"})");
}

// The settings exchange: frames as the old PC's client writes them (need flag, file map, files,
// settings XML) for the new PC's side, and the new PC's result for the old PC's side.
std::string Frame(uint16_t type, const std::string& payload) {
    uint32_t n = static_cast<uint32_t>(payload.size());
    std::string h = {static_cast<char>(type),   static_cast<char>(type >> 8), static_cast<char>(n),
                     static_cast<char>(n >> 8), static_cast<char>(n >> 16),   static_cast<char>(n >> 24)};
    return h + payload;
}

std::string Nul(const std::string& text) {
    return text + std::string(1, '\0');
}

void SettingsExchangeSeeds() {
    std::string map;
    BasicApi::SettingMapToJson(
        {{L"wallpaper", {L"C:\\Users\\User\\Pictures\\img.jpg", L"C:\\Slides\\b.png"}}}, map);
    auto& service = SettingsService::Prefsync::GetInstance();
    service.GetSystemSettings({L"mouse", L"keyboard", L"power_plan"});
    std::string xml = service.settingAttribute;
    service.Forget();
    std::string need = Frame(SETTING_NEED_TRANSFER, Nul("1"));
    Seed("settings_exchange", "new-pc-whole",
         std::string(1, '\0') + need + Frame(SETTING_FILE_MAP, Nul(map)) + Frame(SETTING_FILE, "jpeg bytes") +
             Frame(SETTING_FILE, "") + Frame(SETTING_ATTRIBUTE, Nul(xml)));
    Seed("settings_exchange", "new-pc-no-files",
         std::string(1, '\0') + need + Frame(SETTING_FILE_MAP, Nul("{}")) +
             Frame(SETTING_ATTRIBUTE, Nul(xml)));
    Seed("settings_exchange", "new-pc-nothing",
         std::string(1, '\0') + Frame(SETTING_NEED_TRANSFER, Nul("0")));
    std::string odd;
    BasicApi::SettingMapToJson({{L"printer", {L"C:\\a.txt"}}, {L"wallpaper", {L"C:\\x\\..", L"C:\\x\\CON"}}},
                               odd);
    Seed("settings_exchange", "new-pc-refused",
         std::string(1, '\0') + need + Frame(SETTING_FILE_MAP, Nul(odd)) + Frame(SETTING_FILE, "a") +
             Frame(SETTING_FILE, "b") + Frame(SETTING_FILE, "c") +
             Frame(SETTING_ATTRIBUTE, Nul("<settings/>")));
    std::string result;
    BasicApi::SettingResultMapToJson({{L"keyboard", 2}, {L"mouse", 3}}, result);
    Seed("settings_exchange", "old-pc-result",
         std::string(1, '\1') + Frame(SETTING_TRANSFER_RESULT, Nul(result)));
    Seed("settings_exchange", "old-pc-odd-values",
         std::string(1, '\1') + Frame(SETTING_TRANSFER_RESULT, Nul(R"({"mouse":99,"keyboard":-4})")));
}

// The pairing conversation's messages: plaintexts sealed by the target (first byte bit 1) on each side
// (bit 0 the old PC), several in a row split at 0xFF, and raw frames that do not open.
void PairFrameSeeds() {
    const std::string ssid = "Tessary-Fuzz-1234";
    Seed("pair_frames", "ability-5g", std::string(1, '\x02') + "1");
    Seed("pair_frames", "ability-then-reply", std::string(1, '\x02') + "0" + '\xff' + "1" + '\xff' + "11");
    Seed("pair_frames", "credentials", std::string(1, '\x03') + ssid + "012345678901");
    Seed("pair_frames", "credentials-bad-then-good",
         std::string(1, '\x03') + ssid + "01234567890x" + '\xff' + ssid + "987654321098");
    Seed("pair_frames", "raw-new", std::string(1, '\x00') + std::string(33, 'a') + std::string(10, 'b'));
    Seed("pair_frames", "raw-old", std::string(1, '\x01') + std::string(61, '\0') + "tail");
}

// The product-adaptation files as shipped, and small variants of their odd corners.
void AdapterSeeds(const fs::path& config) {
    const fs::path adapter = config / "product_adapter";
    std::string urls = Read(adapter / "urls_config.xml");
    Seed("urls_config", "shipped", urls);
    Seed("urls_config", "groups",
         "<urls><early value=\"/e\"/><url id=\"g\"/><a serviceName=\"s\" domainName=\"k\" "
         "value=\"/p\"/><b value=\"/v\" serviceName=\"s\"/><url value=\"/d\"/>"
         "<o><url id=\"n\"/><i value=\"+\"/></o></urls>");
    Seed("adapter_files", "monitor", std::string(1, '\0') + Read(adapter / "ServiceMonitor.xml"));
    Seed("adapter_files", "monitor-numbers",
         std::string(1, '\0') +
             "<m><services><service drivertype=\"x\"><item name=\"Spooler\" param=\"like\" "
             "repairtype=\"7x\" repairinterval=\"3000000000\" maxrepaircount=\"1\"/></service>"
             "</services><applications><applicationrepair><item path=\"C:\\Windows\\explorer.exe\" "
             "hiden=\"2\"/></applicationrepair></applications></m>");
    Seed("adapter_files", "tips", std::string(1, '\1') + Read(adapter / "UseTipsLanguage.xml"));
}

// The file stream as the old PC writes it: a folder, files of 0, 1 and 65537 bytes, an unreadable
// file, a non-ASCII name, and targets the receiver refuses.
void FileStreamSeeds() {
    using namespace cargoline;
    auto item = [](char type, const std::string& source, const std::string& target,
                   const std::string& content) {
        std::string bytes = Str(EncodeFileItemHeader(type, 0x20, source, target, content.size()));
        return bytes + (type == ITEM_TYPE_FILE ? content : "");
    };
    std::string big(65537, 'x');
    Seed("file_stream", "empty-folder", Str(EncodeTotalFileInfo(1, 0)) + item('0', "C:\\e", "C:\\fz\\e", ""));
    Seed("file_stream", "files",
         Str(EncodeTotalFileInfo(4, 65538)) + item('1', "C:\\a.txt", "C:\\fz\\a.txt", "a") +
             item('1', "C:\\zero", "C:\\fz\\zero", "") + item('2', "C:\\locked", "C:\\fz\\locked", "") +
             item('1', "C:\\big", "C:\\fz\\big", big));
    Seed("file_stream", "non-ascii",
         Str(EncodeTotalFileInfo(1, 3)) + item('1', "C:\\\xc3\xbc.txt", "C:\\fz\\\xc3\xbc.txt", "abc"));
    Seed("file_stream", "hostile-targets",
         Str(EncodeTotalFileInfo(3, 6)) + item('1', "C:\\a", "C:\\Windows\\evil.dll", "ab") +
             item('1', "C:\\b", "C:\\fz\\..\\..\\x", "cd") + item('0', "C:\\c", "\\\\?\\C:\\CON", ""));
    Seed("file_stream", "huge-count", Str(EncodeTotalFileInfo(0xFFFFFFFFu, ~0ull)) + item('1', "", "", ""));
}

// The driver catalogue as the server sends it: for this machine's model (named an Alder by the
// target), with an entry of each type, for another model, and the installed catalogue.
void DriverListSeeds(const fs::path& config) {
    auto item = [](const std::string& type, const std::string& id, const std::string& name,
                   const std::string& extra) {
        return "<driver><type>" + type + "</type><id>" + id + "</id><appname>" + name +
               "</appname><packagename>pkg" + id + "</packagename>" + extra + "</driver>";
    };
    std::string items = item("0", "15", "Wireless LAN Driver",
                             "<hwid>PCI\\VEN_8086&amp;DEV_2723</hwid><errorCode>1001;1002</errorCode>"
                             "<depends>21;22</depends><regpath>HKLM\\SOFTWARE\\x</regpath>") +
                        item("1", "21", "Bluetooth Driver", "<hwid>USB\\VID_8087</hwid>") +
                        item("x", "22", "\xc3\x9c Tool", "<productModel>A14</productModel>");
    Seed("driver_list", "server",
         "<list><device>Alder</device><version>2.0.0.1</version><Alder>" + items + "</Alder></list>");
    Seed("driver_list", "other-model",
         "<list><device>Birch</device><version>2.0.0.1</version><Birch>" + items + "</Birch></list>");
    Seed("driver_list", "no-version", "<list><device>Alder</device><Alder>" + items + "</Alder></list>");
    Seed("driver_list", "installed", Read(config / "product_adapter" / "DriverList.xml"));
}

// An update package's list: files to install, renamed, filtered, refused, and text edits of the
// three types.
void InstallUpdateSeeds() {
    Seed("install_update", "files",
         "<Update><File ModuleID=\"m1\" RemoteFileName=\"new.dll\" DestFileName=\"bin\\new.dll\"/>"
         "<File ModuleID=\"m2\" Version=\"1.0,2.0\" RemoteFileName=\"new.dll\" DestFileName=\"old.dll\" "
         "IsRename=\"1\"/><File MachineType=\"Birch\" RemoteFileName=\"sub/cfg.xml\" DestFileName=\"c.xml\"/>"
         "</Update>");
    Seed("install_update", "refused",
         "<Update><File RemoteFileName=\"..\\outside.xml\" DestFileName=\"x.xml\"/><File "
         "RemoteFileName=\"new.dll\" DestFileName=\"..\\outside.xml\"/><File RemoteFileName=\"new.dll\" "
         "DestFileName=\"C:\\fz\\outside.xml\"/><File RemoteFileName=\"new.dll\" "
         "DestFileName=\"/x\"/></Update>");
    Seed("install_update", "texts",
         "<Update><Text ModuleID=\"m1\" DestFileName=\"cfg.xml\" Type=\"1\" Search=\"a[name=x]\" "
         "Modify=\"v=2\"/>"
         "<Text DestFileName=\"cfg.xml\" Type=\"2\" Search=\"a,b\" Modify=\"new\"/>"
         "<Text DestFileName=\"cfg.xml\" Type=\"3\" Search=\"c\" Judge=\"n=k\" Modify=\"m=changed\"/>"
         "<Text DestFileName=\"..\\outside.xml\" Type=\"2\" Search=\"a\" Modify=\"x\"/></Update>");
    Seed("install_update", "odd-texts",
         "<Update><Text DestFileName=\"cfg.xml\" Type=\"3\" Search=\"\" Judge=\"n=k\" Modify=\"m=x\"/>"
         "<Text DestFileName=\"cfg.xml\" Type=\"1\" Search=\"a[\" Modify=\"=\"/>"
         "<Text DestFileName=\"cfg.xml\" Type=\"2\" Search=\",,\" Modify=\"\"/></Update>");
}

// Network names on the air, each a length byte and its bytes.
void WifiNameSeeds() {
    auto names = [](const std::vector<std::string>& list) {
        std::string bytes;
        for (const auto& name : list)
            bytes += static_cast<char>(name.size()) + name;
        return bytes;
    };
    Seed("wifi_names", "product",
         names({"QuarionRelocra-Model-0427", "Tessary-Model-0001", "Other-0427", "Tessary-Model-427",
                "xxQuarionRelocra-A-0002"}));
    Seed("wifi_names", "odd",
         names({std::string("Tessary-A-0001\0tail", 19), "Tessary-\n-0002", "", std::string(33, 'T'),
                "Tessary-Model-0427 ", "QuarionRelocra--1234", "Tessary-\xff\xfe-9999"}));
    std::vector<std::string> many;
    for (int i = 0; i < 70; ++i)
        many.push_back("Tessary-" + std::to_string(i) + "-" + std::to_string(1000 + i));
    Seed("wifi_names", "more-than-slots", names(many));
}

// The routing client's shipped local configuration and two small variants.
void NrsLocalConfigSeeds(const fs::path& config) {
    Seed("nrs_local_config", "shipped", Read(config / "local_config" / "nrsConfig.json"));
    Seed(
        "nrs_local_config", "custom",
        R"({"applications":[{"name":"orvane","cacheControl":{},"services":["com.quarion.cloud.qrid","svcA"],)"
        R"("customservices":[{"name":"svcA","routeBy":"ser_country","servings":[{"addresses":)"
        R"({"ROOT":"https://a.example"}}]}]}],"services":[{"name":"com.quarion.cloud.qrid","routeBy":)"
        R"("reg_country>>issue_country","countryOrAreaGroups":[{"id":"EU","countriesOrAreas":["DE"]}],)"
        R"("servings":[{"countryOrAreaGroup":"EU","addresses":{"ROOT":"https://eu.example","UP":"x"}}]}],)"
        R"("countryOrAreaGroups":[{"id":"CN","countriesOrAreas":["CN"]}]})");
    Seed("nrs_local_config", "odd-types",
         R"({"applications":[{"name":"orvane","cacheControl":1,"services":[1,"com.quarion.cloud.qota"]}],)"
         R"("services":{"name":"x"},"countryOrAreaGroups":7})");
}

// The update settings as shipped, one after the other (the target writes its input as both files).
void UpdateConfigSeeds(const fs::path& config) {
    Seed("update_config", "commoncfg", Read(config / "commoncfg.xml"));
    Seed("update_config", "qotacfg", Read(config / "qotacfg.xml"));
    Seed("update_config", "numbers",
         "<cfg><QueryNums>-2147483649</QueryNums><QueryPeriod>1e9</QueryPeriod><BatteryPrecent> 7x"
         "</BatteryPrecent><QOTAZocenterHostURL>com.quarion.cloud.qota</QOTAZocenterHostURL>"
         "<QOTACheckURL></QOTACheckURL><update><device name=\"*\"/></update></cfg>");
}

// Integrity lists vouching for the shipped CA bundle and the target's own file, and lists that only
// look as if they did.
void IntegritySeeds() {
    std::string ca =
        DE::GetFileSha256Hex(std::string("C:\\Program Files\\Quarion\\Relocra\\config\\cacert.pem"));
    fs::path own = fuzz::Map(L"C:\\Program Files\\Quarion\\Relocra\\config\\fuzz\\vouched.bin");
    fs::create_directories(own.parent_path());
    std::ofstream(own, std::ios::binary | std::ios::trunc) << "a plug-in the list vouches for\n";
    std::string mine =
        DE::GetFileSha256Hex(std::string("C:\\Program Files\\Quarion\\Relocra\\config\\fuzz\\vouched.bin"));
    Seed("integrity_list", "both",
         "<?xml version=\"1.0\"?><FileList><FileAttributes Path=\"config\\cacert.pem\" Sha256=\"" + ca +
             "\"/><FileAttributes Path=\"vouched.bin\" Sha256=\"" + mine + "\"/></FileList>");
    std::string upper = ca;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Seed("integrity_list", "near-misses",
         "<FileList><FileAttributes Path=\"cacert\" Sha256=\"" + ca +
             "\"/><FileAttributes Path=\"\" Sha256=\"" + mine +
             "\"/><FileAttributes Path=\"config\\cacert.pem\" Sha256=\"" + upper +
             "\"/><FileAttributes Path=\"vouched.bin\"/><Other Path=\"vouched.bin\" Sha256=\"" + mine +
             "\"/></FileList>");
}

// The enciphered identity files' plaintexts: the shipped model list and policy file, one naming this
// machine's firmware model, and odd numbers; the first byte 0 has the target encipher the rest.
void IdentitySeeds(const fs::path& config) {
    Seed("machine_type", "shipped",
         std::string(1, '\0') + Read(config / "product_adapter" / "MachineTypeList.dat.xml"));
    Seed("machine_type", "this-model",
         std::string(1, '\0') +
             "<MachineTypeList><machineType><signList>RLC-W00;RELOCRA REFERENCE "
             "PC</signList><type>Alder</type>"
             "<param><quarion><default><type>5</type><subtype>1A</subtype><nfc>0</nfc><nearby_pair_rssi>-50"
             "</nearby_pair_rssi><typename>Alder</typename></default><qrshare><type>99999999999</type>"
             "<subtype>FFFFFFFFF</subtype><nfc>x</nfc></qrshare></quarion></param></machineType></"
             "MachineTypeList>");
    Seed("machine_type", "raw", std::string(1, '\1') + "<MachineTypeList/>");
    Seed("policy_data", "shipped",
         std::string(1, '\0') + Read(config / "local_config" / "softshelf_version.dat.xml"));
    Seed("policy_data", "server",
         std::string(1, '\0') + Read(config / "server_config" / "softshelf_version.dat.xml"));
    Seed("policy_data", "matching",
         std::string(1, '\0') +
             "<softshelf><fileversion>2.0</fileversion><policies><policy><versionid>7</versionid><groupid>0</"
             "groupid>"
             "<product>Alder Birch</product></policy><policy><versionid>3</versionid></policy></policies>"
             "<versions><version id=\"3\"><plugin name=\"BigData\" prop=\"ITNo  global\"/><plugin prop=\"\"/>"
             "</version><version id=\"x\"/></versions></softshelf>");
    Seed("policy_data", "raw", std::string(1, '\1') + "<softshelf/>");
}

} // namespace

// The shipped application-migration configuration, small variants of it, and WeChat's data-folder
// file as it is written; version texts for the comparison, two joined by a zero byte.
void AppMigrationSeeds(const fs::path& config) {
    Seed("app_allow_list", "shipped", Read(config / "qr_pc_app_migration_config.xml"));
    Seed(
        "app_allow_list", "duplicates",
        "<r><pc_app_allow_migration_list><app appName=\"A\" supportDataMigration=\"true\" installCmd=\"/S\"/>"
        "<app appName=\"A\" installCmd=\"/x\"/><app/></pc_app_allow_migration_list>"
        "<tessary_url_list><url urlName=\"appServeraddr\" urlAddr=\"https://a\"/></tessary_url_list>"
        "<app_post_parameter value=\"a=1;b=2\"/></r>");
    Seed("app_allow_list", "wechat-folder", "D:\\Data");
    Seed("app_allow_list", "wechat-lines", "old\r\nMyDocument:\n");
    Seed(
        "app_migration_messages", "install-list",
        R"({"install_app_info_key":[{"appName":"Example App","installCmd":"/S"},{"appName":"CON","installCmd":""}]})");
    Seed("app_migration_messages", "install-none", "null");
    Seed(
        "app_migration_messages", "progress",
        R"({"appName":"Example App","downLoadIndex":2,"downLoadTotalCount":3,"downLoadProcess":50,"downLoadSpeed":1024})");
    Seed("app_migration_messages", "result",
         R"({"app_migration_result_key":[{"appName":"A","downLoadStatus":"0","installStatus":"-1"},)"
         R"({"appName":"B","downLoadStatus":"x","installStatus":"-1"}]})");
    Seed("app_migration_messages", "server-reply",
         R"({"list":[{"sha256":"AB12","size":1048576,"downurl":"https://dl.example/setup.exe"}]})");
    Seed("app_migration_messages", "server-reply-downUrl",
         R"({"list":[{"sha256":"ab","size":12.5,"downUrl":"https://dl.example/a.exe"}]})");
    Seed("app_migration_messages", "server-empty", R"({"list":[]})");
    Seed("migration_run_messages", "retransfer-record",
         R"({"isUserReTransfer":1,"lastTaskCompleteEmptyFolder":0,"lastTaskCompleteNum":3,)"
         R"("lastTaskFileNotFoundNum":1,"lastTaskSuccessNum":2,"lastTaskSuccessSize":70315})");
    Seed("migration_run_messages", "item-status",
         R"({"completeEmptyFolder":1,"curFileIndex":4,"errCode":2,"sendPath":"C:\\src\\gone.txt",)"
         R"("status":0,"totalRecvSize":70315})");
    Seed("migration_run_messages", "session", "0123456789abcdef");
    Seed("migration_run_messages", "record-wrong-types",
         R"({"isUserReTransfer":"1","lastTaskSuccessSize":1e300})");
    Seed("control_messages", "user-folders",
         R"({"DESKTOP":"D:\\Desktop","MUSIC":"E:\\Musik","PICTURES":"","VIDEOS":7})");
    Seed("control_messages", "basic-info",
         R"({"BRAND":"Quarion","CURRENT_STATUS":0,"MACHINE_TYPE":"Book","VERSION":"1.2.3"})");
    Seed("control_messages", "wifi-speed", R"({"IN_BOUND_MAX":866,"OUT_BOUND_MAX":1e12,"VERSION":1})");
    Seed("control_messages", "byte", "\xFF");
    const char* versions[][2] = {
        {"1.2.10", "1.2.9"}, {"1.0(SP1)", "1.0"}, {"2.0(beta)", "2.0(alpha)"},   {"V10", "V9"},
        {"1.2", "1.2.0"},    {"10a", "10b"},      {"1.0.123456789012", "1.0.99"}};
    for (size_t i = 0; i < std::size(versions); ++i)
        Seed("version_compare", std::to_string(i), std::string(versions[i][0]) + '\0' + versions[i][1]);
}

// The telemetry wrapper's two files: the shipped ones and the shapes its tests use.
void TelemetrySeeds(const fs::path& config) {
    std::string map = Read(config / "bigdata_map.xml");
    Seed("bigdata_map", "shipped", map);
    Seed("bigdata_map", "duplicates",
         "<bigdataMap><report><zoview id=\"3\"/><orvane id=\"B\"/><zasdkReport enable=\"TRUE\"/>"
         "<biReport/></report><event><zoview id=\"3\"/><orvane id=\"C\"/><zasdkReport enable=\"true\"/>"
         "<biReport enable=\"true\"/></event></bigdataMap>");
    Seed("bigdata_map", "bad-id",
         "<bigdataMap><report><zoview id=\"2147483648\"/><orvane id=\"A\"/><zasdkReport/><biReport/></report>"
         "</bigdataMap>");
    Seed("bigdata_map", "missing-node",
         "<bigdataMap><report><zoview id=\"12abc\"/><orvane id=\"A\"/>"
         "<biReport/></report></bigdataMap>");
    std::string classes = Read(config / "bigdata_event_id.xml");
    Seed("bigdata_event_id", "shipped", classes);
    Seed("bigdata_event_id", "second-table",
         "<bigdataEventId><firstTable/><secondTable><event id=\"7\" type=\"-3\" flags=\"4294967295\">"
         "<param key=\"k\" type=\"int\"/></event></secondTable></bigdataEventId>");
    Seed("bigdata_event_id", "bad-flags",
         "<bigdataEventId><firstTable><event id=\"1\" type=\"1\" "
         "flags=\"-1\"/></firstTable></bigdataEventId>");
}

int main() {
    fuzz::EnsureMachine();
    const fs::path config = fs::path(RELOCRA_FUZZ_DIR).parent_path() / "config";
    TlvSeeds();
    HeadSeeds();
    ChannelSeeds();
    StreamSeeds();
    SerializeSeeds();
    ItemSeeds();
    ContainerSeeds(config);
    ZipSeeds();
    JsonSeeds();
    XmlSeeds(config);
    DatabaseSeeds();
    UpdateSeeds();
    RouteCacheSeeds();
    AppMigrationSeeds(config);
    EnvelopeSeeds();
    SettingsExchangeSeeds();
    TelemetrySeeds(config);
    PairFrameSeeds();
    AdapterSeeds(config);
    FileStreamSeeds();
    DriverListSeeds(config);
    InstallUpdateSeeds();
    WifiNameSeeds();
    NrsLocalConfigSeeds(config);
    UpdateConfigSeeds(config);
    IntegritySeeds();
    IdentitySeeds(config);
    std::printf("seeds written to %s\n", Root().string().c_str());
    return 0;
}
