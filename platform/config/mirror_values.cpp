#include "platform/config/mirror_values.h"

#include <cstring>

BOOL CMirrorValues::Read(HKEY zda) {
    m_held.clear();
    m_keys.clear();
    m_data.clear();
    m_byKey.clear();
    m_indexed = false;
    m_next = 0;
    if (CeRegEnumSubKeyValues(zda, &CMirrorValues::Visit, this) != ERROR_SUCCESS) {
        m_held.clear();
        return FALSE;
    }
    return TRUE;
}

std::u16string_view CMirrorValues::KeyOf(size_t index) const {
    return std::u16string_view(m_keys).substr(m_held[index].key, m_held[index].keyChars);
}

const CMirrorValues::Held* CMirrorValues::Find(std::u16string_view key) const {
    size_t index = m_next;
    if (index >= m_held.size() || KeyOf(index) != key) {
        if (!m_indexed) {
            m_indexed = true;
            m_byKey.reserve(m_held.size());
            // The store keeps one value of a name a key: no key comes twice.
            for (size_t i = 0; i < m_held.size(); ++i)
                m_byKey.emplace(KeyOf(i), i);
        }
        auto found = m_byKey.find(key);
        if (found == m_byKey.end()) return nullptr;
        index = found->second;
    }
    m_next = index + 1;
    return &m_held[index];
}

void CMirrorValues::AppendKey(std::u16string& text, std::u16string_view section,
                              std::u16string_view name) {
    size_t at = text.size();
    text.resize(at + section.size() + 1 + name.size());
    char16_t* out = text.data() + at;
    for (char16_t c : section)
        *out++ = ce::UpperUnit(c);
    *out++ = u'\\';
    for (char16_t c : name)
        *out++ = ce::UpperUnit(c);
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

bool CMirrorValues::Holds(std::u16string_view section, std::u16string_view name, DWORD type,
                          const void* data, size_t bytes) const {
    if (section.find(u'\\') != std::u16string_view::npos) return false;
    m_lookUp.clear();
    AppendKey(m_lookUp, section, name);
    const Held* held = Find(m_lookUp);
    return held && held->type == type && held->bytes == bytes &&
           (bytes == 0 || std::memcmp(m_data.data() + held->data, data, bytes) == 0);
}
