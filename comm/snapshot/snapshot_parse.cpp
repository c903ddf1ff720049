#include "comm/snapshot/device_snapshot.h"
#include "comm/snapshot/snapshot_keys.h"

#include <string>

namespace {

void ReplaceAll(std::u16string& s, const std::u16string& from, const std::u16string& to) {
    for (size_t p = 0; (p = s.find(from, p)) != std::u16string::npos; p += to.size())
        s.replace(p, from.size(), to);
}

std::u16string DecodeNested(std::u16string s) {
    for (WCHAR& c : s) {
        if (c == u'|')
            c = u';';
        else if (c == u':')
            c = u'=';
    }
    return s;
}

std::u16string DecodePrograms(std::u16string s) {
    ReplaceAll(s, u"|program", u";program");
    for (WCHAR& c : s)
        if (c == u':') c = u'=';
    ReplaceAll(s, u"||", u";;");
    if (!s.empty() && s.back() == u'|') s.pop_back();
    return s;
}

using namespace snapshot_keys;

template <class T> void ReadSmall(const CWireNameValueList& l, const char16_t* name, T& out) {
    DWORD v;
    if (l.GetDWORD(name, v)) out = T(v);
}

void ReadList(const CWireNameValueList& l, const char16_t* name, CWireNameValueList& out,
              bool programs) {
    std::u16string v;
    if (l.Get(name, v)) out.Parse(programs ? DecodePrograms(v) : DecodeNested(v));
}

void Read(const CWireNameValueList& l, const Key& key, CDeviceSnapshot& s) {
    const char16_t* name = key.name;
    std::visit(Overloaded{
                   [&](const Text& v) {
                       std::u16string text;
                       if (l.Get(name, text)) s.*v.m = CString(std::move(text));
                   },
                   [&](const UInt& v) { l.GetDWORD(name, s.*v.m); },
                   [&](const Int& v) { l.GetInt(name, s.*v.m); },
                   [&](const Size& v) { l.GetUInt64(name, s.*v.m); },
                   [&](const Byte& v) { ReadSmall(l, name, s.*v.m); },
                   [&](const Word& v) { ReadSmall(l, name, s.*v.m); },
                   [&](const Flag& v) {
                       ReadSmall(l, name, s.*v.m);
                       s.*v.m = s.*v.m ? 1 : 0;
                   },
                   [&](const Nested& v) { ReadList(l, name, s.*v.m, false); },
                   [&](const Programs& v) { ReadList(l, name, s.*v.m, true); },
                   [&](const Version&) {
                       DWORD version;
                       if (l.GetDWORD(name, version)) {
                           s.m_bVersionMajor = BYTE(version >> 8);
                           s.m_bVersionMinor = BYTE(version);
                       }
                   },
                   [&](const DeviceTime&) { l.GetInt64(name, s.m_llDeviceTime); },
                   [&](const Certs&) {
                       for (int n = 1;; ++n) {
                           std::string k = "CERT" + std::to_string(n);
                           std::u16string certKey(k.begin(), k.end()), value;
                           if (!l.Get(certKey, value)) break;
                           s.m_certs.Set(certKey, value, true);
                       }
                   },
               },
               key.value);
}

} // namespace

bool CDeviceSnapshot::ParseList(MB& in) {
    std::u16string text;
    if (!in.PopString(text)) return false;
    CWireNameValueList l(u'"');
    l.Parse(text);
    Reset();
    // A text without an ID counts as the first snapshot.
    m_dwSnapshotID = 1;
    // Type comes before every key that only a full device's text carries.
    for (const Key& key : All())
        if (key.scope == Scope::Any || m_nType == 1) Read(l, key, *this);
    return true;
}
