// The file round trips of the configuration store, each under the file's
// named lock (recursive for its owner, so Sync may run Import and Export).
#include "platform/config/bexa_config.h"
#include "platform/reg.h"

#include "platform/files.h"
#include "platform/config/ini_cache.h"
#include "platform/app_key.h"
#include "platform/config/ini_file.h"
#include "platform/config/mirror_match.h"
#include "platform/config/mirror_values.h"
#include "platform/config/name_set.h"
#include "platform/log.h"
#include "platform/named_lock.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr REGSAM kRead = KEY_READ;
constexpr DWORD kNameChars = 260;
// Above this many sections, an import reads the mirror's values at once.
constexpr int kSectionsForOneRead = 32;

void PrepareFile(FP& fp) {
    fp.m_strPath = g_szAgentIniPath;
    fp.m_bSafeMode = FP::IsSafeModeFile(g_szAgentIniPath);
}

// The values of one section key as lines of the same section of fp.
LONG ReadValues(HKEY key, const CString& section, FP& fp) {
    DWORD longest = 0;
    RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    &longest, nullptr, nullptr);
    std::vector<BYTE> data(std::max<DWORD>(longest + 4, 260) + sizeof(WCHAR));
    for (DWORD index = 0;; ++index) {
        WCHAR name[kNameChars + 1] = {};
        DWORD chars = kNameChars;
        DWORD type = 0;
        std::fill(data.begin(), data.end(), 0);
        // The last character stays a terminator.
        DWORD bytes = static_cast<DWORD>(data.size() - sizeof(WCHAR));
        LONG err = RegEnumValue(key, index, name, &chars, nullptr, &type, data.data(), &bytes);
        if (err == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (err != ERROR_SUCCESS) {
            LogError(u"Cfg: Error %d enumerating values", err);
            return err;
        }
        LPCWSTR string = reinterpret_cast<const WCHAR*>(data.data());
        if ((type == REG_SZ || type == REG_DWORD) &&
            IniHasLineBreak(section, name, type == REG_SZ ? string : nullptr)) {
            // The file holds a value as one line.
            LogError(u"Cfg: Value with a line break left out (%s/%s)", (LPCWSTR)section, name);
        } else if (type == REG_SZ) {
            fp.SetValue(section, name, string);
        } else if (type == REG_DWORD && bytes >= sizeof(DWORD)) {
            DWORD number = 0;
            std::memcpy(&number, data.data(), sizeof(number));
            CString text;
            text.Format(u"%u", number);
            fp.SetValue(section, name, text);
        } else {
            LogError(u"Cfg: Unsupported value type %d (%s/%s)", type, (LPCWSTR)section, name);
        }
    }
}

// The registry writes of one Sync or Import share one commit: the mirror of
// a large file is written at once, and other processes see it whole.
class WriteBatch {
  public:
    WriteBatch() : open_(CeRegBeginBatch() == ERROR_SUCCESS) {}
    ~WriteBatch() {
        if (open_) CeRegEndBatch();
    }
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;
    // Commits; err when it was already a failure, else the commit's result.
    LONG End(LONG err) {
        if (!open_) return err;
        open_ = false;
        LONG committed = CeRegEndBatch();
        if (committed != ERROR_SUCCESS) LogError(u"Cfg: Error %d committing", committed);
        return err != ERROR_SUCCESS ? err : committed;
    }

  private:
    bool open_;
};

// Whether key's value name already has this type and data; stored is a
// buffer kept between calls.
bool HoldsValue(HKEY key, LPCWSTR name, DWORD type, const void* data, size_t bytes,
                std::vector<BYTE>& stored) {
    // One byte more than the data: a longer value does not fit and differs.
    if (stored.size() < bytes + 1) stored.resize(bytes + 1);
    DWORD storedType = 0;
    DWORD storedBytes = static_cast<DWORD>(stored.size());
    if (RegQueryValueEx(key, name, nullptr, &storedType, stored.data(), &storedBytes) !=
        ERROR_SUCCESS)
        return false;
    return storedType == type && storedBytes == bytes &&
           std::memcmp(stored.data(), data, bytes) == 0;
}

// The mirror's values in memory; FALSE when they could not be read (the
// compare then asks the registry value by value). A mirror not made yet
// holds nothing. The file's sections and the characters of their headers
// tell the room to make; the values taker takes are not kept.
BOOL ReadMirror(CMirrorValues& mirror, size_t sections, size_t chars, CMirrorTaker* taker) {
    WCHAR path[MAX_PATH];
    BuildAgentAppKeyPath(path, u"ZDA");
    HKEY zda = nullptr;
    LONG err = RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, kRead, &zda);
    if (err == ERROR_FILE_NOT_FOUND) return TRUE;
    if (err != ERROR_SUCCESS) return FALSE;
    BOOL read = mirror.Read(zda, sections, chars, taker);
    RegCloseKey(zda);
    return read;
}

// The lines of one section that the mirror's read took, by key name (upper
// case, the first of a name), made when a line it did not take is first
// looked for: a repeat of a key whose first line was taken is held when it
// gives the same type and data, for the mirror's one value of that name is
// the first line's. Made once a section, a look costs no pass over its lines.
class TakenKeys {
  public:
    bool Holds(const FP& fp, const CMirrorMatch& match, int s, std::u16string_view key,
               const MirrorForm& form) {
        if (s != section_) Make(fp, match, s);
        Upper(key);
        auto found = lines_.find(upper_);
        if (found == lines_.end()) return false;
        std::u16string_view takenKey, takenValue;
        if (!fp.GetEntryViews(s, found->second, &takenKey, &takenValue)) return false;
        DWORD number = 0;
        MirrorForm taken = MirrorFormOf(takenValue, &number);
        return taken.type == form.type && taken.bytes == form.bytes &&
               std::memcmp(taken.data, form.data, form.bytes) == 0;
    }

  private:
    void Make(const FP& fp, const CMirrorMatch& match, int s) {
        section_ = s;
        lines_.clear();
        const CIniItemArray* lines = fp.GetLines(s);
        std::u16string_view key, value;
        for (int l = 0; lines && l < lines->GetCount(); ++l) {
            if (!match.Taken(s, l) || !fp.GetEntryViews(s, l, &key, &value)) continue;
            Upper(key);
            lines_.emplace(upper_, l);
        }
    }
    void Upper(std::u16string_view key) {
        upper_.resize(key.size());
        for (size_t i = 0; i < key.size(); ++i)
            upper_[i] = ce::UpperUnit(key[i]);
    }

    int section_ = -1;
    std::unordered_map<std::u16string, int> lines_;
    std::u16string upper_;
};

bool FileHasContent(WIN32_FIND_DATA* data) {
    HANDLE find = FindFirstFile(g_szAgentIniPath, data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return data->nFileSizeLow != 0 || data->nFileSizeHigh != 0;
}

} // namespace

LONG CBexaConfig::ReadSections(FP& fp, LPCWSTR onlySection) {
    CBexaConfig root;
    LONG err = root.OpenKey(nullptr, kRead);
    if (err != ERROR_SUCCESS) return err == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : err;
    for (DWORD index = 0;; ++index) {
        WCHAR name[kNameChars + 1] = {};
        DWORD chars = kNameChars;
        err = RegEnumKeyEx(root.Handle(), index, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (err == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (err != ERROR_SUCCESS) {
            LogError(u"Cfg: Error %d enumerating keys", err);
            return err;
        }
        if (onlySection && CString(name).CompareNoCase(onlySection) != 0) continue;
        CBexaConfig section;
        err = section.OpenKey(name, kRead);
        if (err == ERROR_FILE_NOT_FOUND) continue;
        if (err == ERROR_SUCCESS) err = ReadValues(section.Handle(), name, fp);
        if (err != ERROR_SUCCESS) return err;
    }
}

LONG CBexaConfig::WriteSections(const FP& fp) {
    const int count = fp.GetCount();
    // The sections that may be the first of their names (a header with a
    // name) and the characters of their headers, in one pass.
    std::vector<char> first(static_cast<size_t>(count), 0);
    size_t headerChars = 0;
    for (int s = 0; s < count; ++s) {
        const CIniItem* header = fp.GetAt(s);
        headerChars += header->text.str().size();
        first[static_cast<size_t>(s)] =
            header->type == kIniSection && !MirrorSectionName(header).empty();
    }
    // The reader takes the first section of a name and the first line of a
    // key in it; the mirror holds the same, so a later repeat is left out.
    // Which sections are the first of their names is made known only when a
    // section is to be written: a section whose every value the mirror
    // holds needs nothing written whether it is a first or a repeat, so an
    // import of a file the mirror holds whole looks at no name twice.
    bool firstKnown = false;
    auto knowFirst = [&fp, &first, &firstKnown, count] {
        firstKnown = true;
        // The set holds views of the names in the items, compared without
        // case.
        CNameSet sections;
        sections.Reserve(static_cast<size_t>(count));
        // The hashes of the next kSlotsAhead section names, each made that
        // many sections before the set is asked for it, whose slot is asked
        // for then: a large set's slots are not waited for one by one, and
        // no hash is kept for the whole file.
        constexpr int kSlotsAhead = 8;
        size_t ahead[kSlotsAhead] = {};
        auto hashAt = [&fp, &first](int s) {
            return first[static_cast<size_t>(s)] ? CNameSet::Hash(MirrorSectionName(fp.GetAt(s)))
                                                 : 0;
        };
        for (int s = 0; s < kSlotsAhead && s < count; ++s)
            ahead[s] = hashAt(s);
        for (int s = 0; s < count; ++s) {
            const size_t hash = ahead[s % kSlotsAhead];
            const bool named = first[static_cast<size_t>(s)] != 0;
            if (s + kSlotsAhead < count) {
                ahead[s % kSlotsAhead] = hashAt(s + kSlotsAhead);
                sections.Prefetch(ahead[s % kSlotsAhead]);
            }
            if (named)
                first[static_cast<size_t>(s)] =
                    sections.Insert(MirrorSectionName(fp.GetAt(s)), hash);
        }
    };
    // One set for the keys of every section, emptied before each.
    CNameSet keys;
    // The ZDA key stays open while the sections below it are written.
    CBexaConfig zda;
    bool zdaOpen = false;
    std::vector<BYTE> stored;
    // A line's key and value as views into it; the key with its terminator
    // for the registry calls, its room kept from line to line.
    std::u16string_view key, value;
    std::u16string keyText;
    // A few sections cost fewer look-ups than a read of the whole mirror,
    // whose values are met with the file's lines as they are read.
    const bool large = count > kSectionsForOneRead;
    if (!large) knowFirst();
    CMirrorValues mirror;
    std::unique_ptr<CMirrorMatch> match;
    if (large) match = std::make_unique<CMirrorMatch>(fp, first);
    const bool mirrorRead =
        large && ReadMirror(mirror, static_cast<size_t>(count), headerChars, match.get()) &&
        !mirror.IsEmpty();
    // Whether every value line of the section at s is held by the mirror as
    // it stands (a section of none is not: its key may be missing). An empty
    // mirror holds nothing, and is not asked.
    TakenKeys takenKeys;
    auto allHeld = [&](int s, std::u16string_view section) {
        if (!mirrorRead) return false;
        const CIniItemArray* lines = fp.GetLines(s);
        int held = 0;
        for (int l = 0; lines && l < lines->GetCount(); ++l) {
            if (lines->GetAt(l)->type != kIniKey) continue;
            if (match->Taken(s, l)) {
                ++held;
                continue;
            }
            if (!fp.GetEntryViews(s, l, &key, &value) || key.empty() || value.empty()) continue;
            DWORD number = 0;
            MirrorForm form = MirrorFormOf(value, &number);
            if (!mirror.Holds(section, key, form.type, form.data, form.bytes) &&
                !takenKeys.Holds(fp, *match, s, key, form))
                return false;
            ++held;
        }
        return held > 0;
    };
    for (int s = 0; s < count; ++s) {
        if (!first[static_cast<size_t>(s)]) continue;
        std::u16string_view name = MirrorSectionName(fp.GetAt(s));
        // A repeated key line must be held too, or the section goes the
        // long way, whose compare leaves the repeat out.
        if (allHeld(s, name)) continue;
        if (!firstKnown) {
            knowFirst();
            if (!first[static_cast<size_t>(s)]) continue;
        }
        CString section(name);
        CBexaConfig config;
        bool created = false;
        LONG err;
        if (!zdaOpen) {
            err = config.OpenKey(section, kKeyReadWrite);
            zdaOpen = err == ERROR_SUCCESS && zda.OpenKey(nullptr, kKeyReadWrite) == ERROR_SUCCESS;
        } else {
            err = config.CreateSectionBelow(zda, section, &created);
        }
        const CIniItemArray* lines = fp.GetLines(s);
        keys.Clear();
        for (int l = 0; err == ERROR_SUCCESS && lines && l < lines->GetCount(); ++l) {
            if (lines->GetAt(l)->type != kIniKey) continue;
            if (!fp.GetEntryViews(s, l, &key, &value) || key.empty()) continue;
            if (!keys.Insert(key) || value.empty()) continue;
            DWORD number = 0;
            MirrorForm form = MirrorFormOf(value, &number);
            keyText.assign(key);
            if (!created && HoldsValue(config.Handle(), keyText.c_str(), form.type, form.data,
                                       form.bytes, stored))
                continue;
            err = form.type == REG_DWORD ? config.SetDWORDValue(keyText.c_str(), number)
                                         : config.SetStringValue(keyText.c_str(), value.data());
        }
        if (err != ERROR_SUCCESS) {
            LogError(u"Cfg: Error %d importing", err);
            return err;
        }
    }
    return ERROR_SUCCESS;
}

LONG CBexaConfig::Sync() {
    LONG err = Init();
    if (err != ERROR_SUCCESS) return err;
    CNamedLock lock;
    lock.LockFile(g_szAgentIniPath, kLockTimeoutMs);
    WriteBatch batch;
    return batch.End(SyncLocked());
}

LONG CBexaConfig::SyncLocked() {
    LONG err = ERROR_SUCCESS;
    WIN32_FIND_DATA data = {};
    if (!FileHasContent(&data)) return Export(TRUE);

    BYTE stored[sizeof(FILETIME)] = {};
    DWORD bytes = sizeof(stored);
    DWORD type = 0;
    CBexaConfig root;
    err = root.OpenKey(nullptr, kRead);
    if (err == ERROR_SUCCESS)
        err = RegQueryValueEx(root.Handle(), u"ZdaTime", nullptr, &type, stored, &bytes);
    root.CloseKey();
    if (err == ERROR_SUCCESS && type != REG_BINARY)
        LogDebug(u"Reg: Value '%s' is not binary (%d)", u"ZdaTime", type);
    if (err == ERROR_SUCCESS && bytes == sizeof(FILETIME) &&
        std::memcmp(stored, &data.ftLastWriteTime, sizeof(FILETIME)) == 0)
        return ERROR_SUCCESS;
    return Import();
}

LONG CBexaConfig::Import() {
    if (Init() != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
    LogEvent(u"Cfg: Import from %s", g_szAgentIniPath);
    CNamedLock lock;
    lock.LockFile(g_szAgentIniPath, kLockTimeoutMs);
    // The file as the INI cache holds it when that is current (a safe-mode
    // file is read afresh: its load may mend it).
    CIniProfile* cached =
        FP::IsSafeModeFile(g_szAgentIniPath) ? nullptr : Ini::FindProfile(g_szAgentIniPath);
    FP fp;
    const FP* items = &fp;
    if (cached && Ini::IsCurrent(cached)) {
        items = &cached->m_fp;
    } else {
        PrepareFile(fp);
        if (!fp.LoadFile()) {
            if (cached) cached->Release();
            return ERROR_FILE_NOT_FOUND;
        }
    }
    WriteBatch batch;
    LONG err = WriteSections(*items);
    if (cached) cached->Release();
    if (err == ERROR_SUCCESS) SaveIniTime();
    return batch.End(err);
}

LONG CBexaConfig::Export(BOOL fromRegistryOnly) {
    if (Init() != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
    LogEvent(u"Cfg: Export to %s", g_szAgentIniPath);
    if (!IsAgentIniRootPresent()) {
        LogError(u"Cfg:Export: Root folder for '%s' not exists", g_szAgentIniPath);
        return ERROR_PATH_NOT_FOUND;
    }
    CNamedLock lock;
    lock.LockFile(g_szAgentIniPath, kLockTimeoutMs);
    FP fp;
    PrepareFile(fp);
    if (!fromRegistryOnly) fp.LoadFile();
    LONG err = ReadSections(fp, nullptr);
    if (err != ERROR_SUCCESS) return err;
    if (!fp.SaveFile()) {
        DWORD last = GetLastError();
        return last ? static_cast<LONG>(last) : ERROR_WRITE_FAULT;
    }
    SaveIniTime();
    return ERROR_SUCCESS;
}

LONG CBexaConfig::BackupSection() {
    FP fp;
    LONG err = ReadSections(fp, u"Connection");
    if (err != ERROR_SUCCESS) return err;
    if (fp.FindSection(u"Connection") < 0) return ERROR_SUCCESS;
    fp.DeleteSection(u"ConnBak");
    fp.RenameSection(u"Connection", u"ConnBak");
    err = WriteSections(fp);
    if (err != ERROR_SUCCESS) return err;
    return DeleteSection(u"Connection");
}
