#include "platform/config/mirror_values.h"
#include "platform/config/unit_search.h"

#include <cstring>

BOOL CMirrorValues::Read(HKEY zda, size_t values, size_t chars, CMirrorTaker* taker) {
    m_held.clear();
    m_read = 0;
    m_taker = taker;
    m_names.clear();
    m_data.clear();
    // Room for a few values a section, of the data a short text takes.
    constexpr size_t kValuesPer = 2, kDataPer = 64;
    m_held.reserve(values * kValuesPer);
    m_names.reserve(chars * kValuesPer);
    m_data.reserve(values * kValuesPer * kDataPer);
    m_keys.clear();
    m_byKey.clear();
    m_indexed = false;
    m_next = 0;
    // Looked up by name, the values may come in any order: none is held back
    // to be sorted.
    LONG err = CeRegEnumSubKeyValuesAnyOrder(zda, &CMirrorValues::Visit, this);
    m_taker = nullptr;
    if (err != ERROR_SUCCESS) {
        m_held.clear();
        m_read = 0;
        return FALSE;
    }
    return TRUE;
}

std::u16string_view CMirrorValues::Text(size_t at, size_t chars) const {
    return std::u16string_view(m_names).substr(at, chars);
}

const CMirrorValues::Held* CMirrorValues::Find(std::u16string_view section,
                                               std::u16string_view name) const {
    size_t index = m_next;
    if (index >= m_held.size() ||
        !MirrorSameName(Text(m_held[index].section, m_held[index].sectionChars), section) ||
        !MirrorSameName(Text(m_held[index].name, m_held[index].nameChars), name)) {
        if (!m_indexed) {
            m_indexed = true;
            // Every key first, so that the views into them stay put.
            std::vector<size_t> starts;
            starts.reserve(m_held.size() + 1);
            for (const Held& held : m_held) {
                starts.push_back(m_keys.size());
                AppendKey(m_keys, Text(held.section, held.sectionChars),
                          Text(held.name, held.nameChars));
            }
            starts.push_back(m_keys.size());
            m_byKey.reserve(m_held.size());
            // The store keeps one value of a name a key: no key comes twice.
            for (size_t i = 0; i < m_held.size(); ++i)
                m_byKey.emplace(
                    std::u16string_view(m_keys).substr(starts[i], starts[i + 1] - starts[i]), i);
        }
        m_lookUp.clear();
        AppendKey(m_lookUp, section, name);
        auto found = m_byKey.find(m_lookUp);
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
    ++self->m_read;
    if (self->m_taker &&
        self->m_taker->Take(std::u16string_view(subKey, subKeyChars),
                            std::u16string_view(valueName, valueNameChars), type, data, dataBytes))
        return TRUE;
    // Past 32 bits of place the rest is not held: those values are asked of
    // the registry one by one.
    constexpr size_t kMost = UINT32_MAX;
    if (self->m_names.size() + subKeyChars + valueNameChars > kMost ||
        self->m_data.size() + dataBytes > kMost)
        return FALSE;
    Held held;
    // The values of one subkey come one after another: its name is kept once.
    std::u16string_view section(subKey, subKeyChars);
    if (!self->m_held.empty() &&
        self->Text(self->m_held.back().section, self->m_held.back().sectionChars) == section) {
        held.section = self->m_held.back().section;
    } else {
        held.section = static_cast<std::uint32_t>(self->m_names.size());
        self->m_names.append(section);
    }
    held.sectionChars = subKeyChars;
    held.name = static_cast<std::uint32_t>(self->m_names.size());
    held.nameChars = valueNameChars;
    self->m_names.append(valueName, valueNameChars);
    held.type = type;
    held.data = static_cast<std::uint32_t>(self->m_data.size());
    held.bytes = dataBytes;
    self->m_data.insert(self->m_data.end(), data, data + dataBytes);
    self->m_held.push_back(held);
    return TRUE;
}

bool CMirrorValues::Holds(std::u16string_view section, std::u16string_view name, DWORD type,
                          const void* data, size_t bytes) const {
    if (IniHoldsUnit(section.data(), section.size(), u'\\')) return false;
    const Held* held = Find(section, name);
    return held && held->type == type && held->bytes == bytes &&
           (bytes == 0 || std::memcmp(m_data.data() + held->data, data, bytes) == 0);
}
