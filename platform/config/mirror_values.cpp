#include "platform/config/mirror_values.h"

#include <cstring>

BOOL CMirrorValues::Read(HKEY zda) {
    m_values.clear();
    m_data.clear();
    m_subKey.clear();
    m_prefix.clear();
    if (CeRegEnumSubKeyValues(zda, &CMirrorValues::Visit, this) == ERROR_SUCCESS) return TRUE;
    m_values.clear();
    return FALSE;
}

BOOL CMirrorValues::Visit(void* context, LPCWSTR subKey, DWORD subKeyChars, LPCWSTR valueName,
                          DWORD valueNameChars, DWORD type, const BYTE* data, DWORD dataBytes) {
    auto* self = static_cast<CMirrorValues*>(context);
    std::u16string_view sub(subKey, subKeyChars);
    if (self->m_prefix.empty() || sub != self->m_subKey) {
        self->m_subKey.assign(sub);
        self->m_prefix = ce::UpperName(sub);
        self->m_prefix += u'\\';
    }
    std::u16string key = self->m_prefix;
    key += ce::UpperName(std::u16string_view(valueName, valueNameChars));
    Held held{type, self->m_data.size(), dataBytes};
    // The store keeps one value of a name a key; the first is the one.
    if (self->m_values.emplace(std::move(key), held).second)
        self->m_data.insert(self->m_data.end(), data, data + dataBytes);
    return TRUE;
}

bool CMirrorValues::Holds(const CString& section, const CString& name, DWORD type, const void* data,
                          size_t bytes) const {
    if (section.Find(u'\\') >= 0) return false;
    std::u16string key = ce::UpperName(section.str());
    key += u'\\';
    key += ce::UpperName(name.str());
    auto found = m_values.find(key);
    if (found == m_values.end()) return false;
    const Held& held = found->second;
    return held.type == type && held.bytes == bytes &&
           (bytes == 0 || std::memcmp(m_data.data() + held.offset, data, bytes) == 0);
}
