// The install controller's walk over any "master.ini" text, with any
// [PendingInstall] entries and any "info.ini" of an installed package; the
// install and uninstall are recorded, and a package file or information
// folder outside the controller's own folders ends the run.
#include "enrol/install/install_controller.h"
#include "enrol/registry_batch.h"

#include "platform/testing/fuzz_device.h"
#include "platform/agent_ini_path.h"
#include "platform/config/bexa_config.h"
#include "platform/config/bootstrap_settings.h"
#include "platform/config/ini_cache.h"
#include "platform/decimal.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A file directly in the folder, by a name with no way out of it.
bool DirectlyIn(const CString& path, const std::u16string& folder) {
    std::u16string text = path.str();
    if (text.compare(0, folder.size(), folder) != 0) return false;
    std::u16string name = text.substr(folder.size());
    return !name.empty() && name != u"." && name != u".." &&
           name.find_first_of(u"\\/:") == std::u16string::npos;
}

class Recorder : public CInstallController {
  public:
    explicit Recorder(SessionContext* context) : CInstallController(context) {}
    void OnReset(DWORD, BOOL) override {}
    int InstallPackage(LPCWSTR file, int, CPackageRecord* record) override {
        if (!DirectlyIn(file, u"\\temp\\")) std::abort();
        if (record) {
            record->kind = kRecordPackage;
            CopyRecordText(record->name, file + 6);
        }
        return (file[6] & 1) ? 0 : -3;
    }
    int Uninstall(LPCWSTR name, int) override {
        CString info;
        if (GetPackageInfoDir(info, name) && !DirectlyIn(info, u"\\ZdaInfo\\")) std::abort();
        m_strCurrentPackage = name;
        int rc = RemoveFiles();
        m_strCurrentPackage.Empty();
        return rc;
    }
};

// The host paths of the files and folders an input writes, made once: a
// path joined and a stream opened for each input cost more than the writes.
struct DevicePaths {
    std::string master, info, infoFolder, infoParent, log;
};

DevicePaths PrepareDevice() {
    fs::path root = platform_testing::UseFuzzDevice();
    fs::path files = root / "fs";
    fs::create_directories(files / "IPSM");
    fs::create_directories(files / "temp");
    g_bootstrapSettings.ZdaDir = u"\\IPSM";
    g_bootstrapSettings.Loaded = 1;
    wcscpy(g_szAgentIniPath, u"\\IPSM\\zda.ini");
    // "zda.ini" alone is the package list's lock, apart from the file's own.
    for (LPCWSTR file : {u"\\IPSM\\zda.ini", u"\\temp\\master.ini", u"\\ZdaInfo\\P\\info.ini",
                         u"\\IPSM\\Remote Tidewarden.log", u"zda.ini"})
        platform_testing::KeepFileLockRecord(file);
    return {(files / "temp" / "master.ini").string(),
            (files / "ZdaInfo" / "P" / "info.ini").string(), (files / "ZdaInfo" / "P").string(),
            (files / "ZdaInfo").string(), (files / "IPSM" / "Remote Tidewarden.log").string()};
}

// The file holds the bytes and nothing else afterwards.
void WriteHostFile(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
}

// FNV-1a of the input's bytes: a choice made from it runs an input the same
// way each time.
uint32_t InputHash(std::string_view bytes) {
    uint32_t hash = 2166136261u;
    for (char c : bytes)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
}

// The install log an input begins with: none (the first result's path, which
// makes the file in two saves) or one that holds no line yet, where each
// result costs one save, as on a device that has logged before. Its bytes are
// written again only when the last input changed the file.
void PrepareLog(const std::string& path, bool none) {
    static constexpr char16_t kEmptyLog[] = u"\uFEFF[General]\r\nItems=0\r\n";
    // The file as the last write of the empty log left it.
    static struct stat written {};
    static bool kept = false;
    struct stat now {};
    bool present = ::stat(path.c_str(), &now) == 0;
    if (none) {
        if (present) ::unlink(path.c_str());
        kept = false;
        return;
    }
    if (kept && present && now.st_ino == written.st_ino && now.st_size == written.st_size &&
        now.st_mtim.tv_sec == written.st_mtim.tv_sec &&
        now.st_mtim.tv_nsec == written.st_mtim.tv_nsec)
        return;
    std::string bytes;
    for (char16_t c : std::u16string_view(kEmptyLog)) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    WriteHostFile(path, bytes);
    kept = ::stat(path.c_str(), &written) == 0;
}

// The input's parts: master.ini, then [PendingInstall] lines, then the
// info.ini of a package named "P", split at lines "====".
std::string_view Part(std::string_view all, int index) {
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        size_t at = all.find("\n====\n", start);
        if (at == std::string_view::npos) return {};
        start = at + 6;
    }
    size_t end = all.find("\n====\n", start);
    return all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// How often a master.ini text holds "Pc" in any case, in 8-bit or UTF-16
// letters: at least as often as it names an entry ("Pck<n>").
int EntryNames(std::string_view text) {
    int names = 0;
    for (size_t at = 0; at + 1 < text.size(); ++at) {
        if ((text[at] | 0x20) != 'p') continue;
        size_t next = at + 1 + (text[at + 1] == 0 ? 1 : 0);
        if (next < text.size() && (text[next] | 0x20) == 'c') ++names;
    }
    return names;
}

// One value of [PendingInstall] as CBexaConfig::WriteProfileString stores
// it (a strict decimal text as a number), through a key opened once for all
// of an input's values instead of once for each.
void WritePending(CBexaConfig& section, LPCWSTR name, LPCWSTR text) {
    if (section.OpenKey(u"PendingInstall", kKeyReadWrite) != ERROR_SUCCESS) return;
    DWORD number = 0;
    if (ParseDecimalStrict(&number, text, TRUE))
        section.SetDWORDValue(name, number);
    else
        section.SetStringValue(name, text);
}

// Whether the configuration store holds the section: a read costs less than
// the batch that deleting a missing section would begin and commit.
bool SectionPresent(LPCWSTR name) {
    CBexaConfig section;
    return section.OpenKey(name, KEY_READ) == ERROR_SUCCESS;
}

// The walk's work grows with the entries it reaches: each is installed,
// logged and listed, about a millisecond and a half. The seeds name at most
// six; an input naming more is passed over, as it runs nothing that fewer
// entries would not.
constexpr int kMostEntries = 8;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const DevicePaths paths = PrepareDevice();
    static SessionContext context;
    static Recorder controller(&context);
    std::string_view all(reinterpret_cast<const char*>(data), size);

    std::string_view master = Part(all, 0);
    if (EntryNames(master) > kMostEntries) return 0;
    PrepareLog(paths.log, (InputHash(all) & 7) == 0);
    WriteHostFile(paths.master, master);
    // The list of earlier entries, as one commit: its own work is no part of
    // the walk under test. An input without one, after an input that left
    // none, has nothing to write.
    std::string_view pending = Part(all, 1);
    if (!pending.empty() || SectionPresent(u"PendingInstall")) {
        RegistryBatch batch;
        CBexaConfig::DeleteSection(u"PendingInstall");
        CBexaConfig section;
        int n = 0;
        for (size_t start = 0; start < pending.size() && n < 20;) {
            size_t end = pending.find('\n', start);
            std::string line(
                pending.substr(start, end == std::string_view::npos ? end : end - start));
            std::u16string key = u"Pck" + ce::Utf8ToUtf16(std::to_string(++n));
            WritePending(section, key.c_str(), ce::Utf8ToUtf16(line).c_str());
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }
    // An uninstall may have removed the folders.
    ::mkdir(paths.infoParent.c_str(), 0755);
    ::mkdir(paths.infoFolder.c_str(), 0755);
    WriteHostFile(paths.info, Part(all, 2));

    controller.ProcessAll(u"\\temp");
    // The input's package list and profiles go with it: an input that left
    // its allocations to the next would be taken for a possible leak and run
    // twice.
    controller.Packages().Clear();
    // No file of that name is kept in safe mode, so it has no registry copy
    // to delete (asking would look up the file's folder).
    Ini::RemoveProfile(u"\\ZdaInfo\\P\\info.ini", FALSE);
    Ini::RemoveProfile(u"\\IPSM\\zda.ini", FALSE);
    Ini::RemoveProfile(u"\\IPSM\\Remote Tidewarden.log", TRUE);
    return 0;
}
