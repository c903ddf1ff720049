#include "platform/config/mirror_values.h"

#include <cstring>

BOOL CMirrorValues::Read(HKEY zda) {
    m_held.clear();
    m_keys.clear();
    m_data.clear();
    m_byKey.clear();
    if (CeRegEnumSubKeyValues(zda, &CMirrorValues::Visit, this) != ERROR_SUCCESS) {
        m_held.clear();
        return FALSE;
    }
    m_byKey.reserve(m_held.size());
    for (size_t i = 0; i < m_held.size(); ++i)
        // The store keeps one value of a name a key, so no key comes twice.
        m_byKey.emplace(std::u16string_view(m_keys).substr(m_held[i].key, m_held[i].keyChars), i);
    return TRUE;
}

void CMirrorValues::AppendKey(std::u16string& text, std::u16string_view section,
                              std::u16string_view name) {
    for (char16_t c : section)
        text += ce::UpperUnit(c);
    text += u'\\';
    for (char16_t c : name)
        text += ce::UpperUnit(c);
}

BOOL CMirrorValues::Visit(void* context, LPCWSTR subKey, DWORD subKeyChars, LPCWSTR valueName,
                          DWORD valueNameChars, DWORD type, const BYTE* data, DWORD dataBytes) {
    auto* self = static_cast<CMirrorValues*>(context);
    Held held;
    held.key = self->m_keys.size();
    AppendKey(self->m_keys, std::u16string_view(subKey, subKeyChars),
              std::u16string_view(valueName, valueNameChars));
    held.keyChars = self->m_keys.size() - held.key;
    held.type = type;
    held.data = self->m_data.size();
    held.bytes = dataBytes;
    self->m_data.insert(self->m_data.end(), data, data + dataBytes);
    self->m_held.push_back(held);
    return TRUE;
}

bool CMirrorValues::Holds(const CString& section, const CString& name, DWORD type, const void* data,
                          size_t bytes) const {
    if (section.Find(u'\\') >= 0) return false;
    m_lookUp.clear();
    AppendKey(m_lookUp, section.str(), name.str());
    auto found = m_byKey.find(m_lookUp);
    if (found == m_byKey.end()) return false;
    const Held& held = m_held[found->second];
    return held.type == type && held.bytes == bytes &&
           (bytes == 0 || std::memcmp(m_data.data() + held.data, data, bytes) == 0);
}
