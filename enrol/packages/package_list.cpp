#include "enrol/packages/package_list.h"
#include "enrol/registry_batch.h"

#include "platform/config/bexa_config.h"
#include "platform/config/name_value_list.h"
#include "platform/decimal.h"
#include "platform/log.h"
#include "platform/named_lock.h"

#include <string>

namespace {

constexpr WCHAR kSection[] = u"ExecList";

bool SameText(LPCWSTR a, LPCWSTR b) {
    return _wcsicmp(a ? a : u"", b ? b : u"") == 0;
}

// One value of the section as CBexaConfig::WriteProfileString stores it (a
// strict decimal text as a number), through a key opened at the first value
// and kept for the others instead of opened for each.
BOOL WriteListValue(CBexaConfig& section, LPCWSTR name, LPCWSTR text) {
    if (section.OpenKey(kSection, kKeyReadWrite) != ERROR_SUCCESS) return FALSE;
    DWORD number = 0;
    LONG err = ParseDecimalStrict(&number, text, TRUE) ? section.SetDWORDValue(name, number)
                                                       : section.SetStringValue(name, text);
    return err == ERROR_SUCCESS;
}

} // namespace

BOOL CopyRecordText(WCHAR* to, LPCWSTR text) {
    std::u16string value = text ? text : u"";
    BOOL whole = value.size() <= size_t(kRecordTextChars);
    value.resize(std::min(value.size(), size_t(kRecordTextChars)));
    std::copy(value.begin(), value.end(), to);
    to[value.size()] = 0;
    return whole;
}

CPackageRecord& CPackageRecord::operator=(const CPackageRecord& other) {
    if (this == &other) return *this;
    kind = other.kind;
    flags = other.flags;
    std::copy(std::begin(other.name), std::end(other.name), name);
    std::copy(std::begin(other.version), std::end(other.version), version);
    std::copy(std::begin(other.second), std::end(other.second), second);
    deviceId = other.deviceId;
    return *this;
}

CPackageRecord* CPackageList::Find(LPCWSTR name, LPCWSTR deviceId) {
    for (CPackageRecord& r : m_records)
        if (SameText(r.name, name) && SameText(r.deviceId, deviceId)) return &r;
    return nullptr;
}

BOOL CPackageList::Remove(LPCWSTR name, LPCWSTR deviceId) {
    for (auto it = m_records.begin(); it != m_records.end(); ++it)
        if (SameText(it->name, name) && SameText(it->deviceId, deviceId)) {
            m_records.erase(it);
            return TRUE;
        }
    return FALSE;
}

void CPackageList::Set(const CPackageRecord& record, LPCWSTR deviceId) {
    CPackageRecord* found = Find(record.name, deviceId);
    if (!found) found = &m_records.emplace_back();
    *found = record;
    found->deviceId = deviceId ? deviceId : u"";
}

BOOL CPackageList::Save(LPCWSTR order) {
    CNamedLock lock;
    lock.LockFile(u"zda.ini", INFINITE);
    // The section's deletion, its values and the file's time in one commit.
    RegistryBatch batch;
    CBexaConfig::DeleteSection(kSection);
    if (order && *order && !m_records.empty()) {
        std::u16string names = order;
        auto front = m_records.begin();
        for (size_t start = 0; start <= names.size() && front != m_records.end();) {
            size_t end = names.find(u',', start);
            std::u16string name =
                names.substr(start, end == std::u16string::npos ? end : end - start);
            if (name.size() <= size_t(kRecordTextChars) && !name.empty()) {
                for (auto it = front; it != m_records.end(); ++it) {
                    if (!SameText(it->name, name.c_str())) continue;
                    if (it != front)
                        m_records.splice(front, m_records, it);
                    else
                        ++front;
                    break;
                }
            }
            if (end == std::u16string::npos) break;
            start = end + 1;
        }
    }
    BOOL all = TRUE;
    int n = 0;
    CBexaConfig section;
    for (const CPackageRecord& r : m_records) {
        CNameValueList text(u'"');
        CString line = r.name;
        text.Parse(line);
        if (r.kind == kRecordPackage) {
            text.Set(u"Ver", r.version, FALSE);
            if (!r.deviceId.IsEmpty()) text.Set(u"DevId", r.deviceId, FALSE);
            if (r.flags & kRecordBck) text.SetInt(u"Bck", 1);
            if (r.flags & kRecordHide) text.SetInt(u"Hide", 1);
            if (r.flags & kRecordNoUninst) text.SetInt(u"NoUninst", 1);
        } else if (r.kind == kRecordProgram) {
            if (r.second[0]) text.Set(u"Prm", r.second, FALSE);
            if (r.flags & kRecordNoWait) text.SetInt(u"NoWait", 1);
        }
        WCHAR name[32];
        _snwprintf(name, 31, u"Exec%d", ++n);
        CString value = text.GetCount() ? text.ToString() : CString(r.name);
        if (!WriteListValue(section, name, value)) {
            all = FALSE;
            break;
        }
    }
    section.CloseKey();
    if (all) CBexaConfig::Export(TRUE);
    if (!batch.End()) all = FALSE;
    lock.Release();
    return all;
}

BOOL CPackageList::GetInstalledSummary(MB& buffer) const {
    buffer.Empty();
    BOOL written = FALSE;
    for (const CPackageRecord& r : m_records) {
        if (r.kind != kRecordPackage || (r.flags & kRecordHide)) continue;
        CNameValueList text(u'"');
        text.Set(u"Pck", r.name, FALSE);
        text.Set(u"Ver", r.version, FALSE);
        if (!r.deviceId.IsEmpty()) text.Set(u"DevId", r.deviceId, FALSE);
        buffer.PushString(text.ToString());
        written = TRUE;
    }
    return written;
}

const PackagePairList::Pair* PackagePairList::Find(const Pair& pair) const {
    for (const Pair& p : m_pairs)
        if (p == pair) return &p;
    return nullptr;
}

void PackagePairList::AddUnique(LPCWSTR name, LPCWSTR version) {
    Pair pair(CString(name ? name : u""), CString(version ? version : u""));
    if (!Find(pair)) m_pairs.push_back(pair);
}
