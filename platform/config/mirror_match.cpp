#include "platform/config/mirror_match.h"
#include "platform/config/unit_search.h"

#include "platform/decimal.h"

#include <cstring>

MirrorForm MirrorFormOf(std::u16string_view value, DWORD* number) {
    if (ParseDecimalStrict(number, value.data(), TRUE)) return {REG_DWORD, number, sizeof(*number)};
    return {REG_SZ, value.data(), (value.size() + 1) * sizeof(WCHAR)};
}

std::u16string_view MirrorSectionName(const CIniItem* header) {
    std::u16string_view text = header->text.str();
    if (text.size() < 2) return {};
    return text.substr(1, text.size() - 2);
}

CMirrorMatch::CMirrorMatch(const FP& fp, const std::vector<char>& first)
    : m_fp(fp), m_first(first) {
    size_t sections = static_cast<size_t>(fp.GetCount());
    m_base.resize(sections + 1);
    size_t lines = 0;
    for (size_t s = 0; s < sections; ++s) {
        m_base[s] = lines;
        const CIniItemArray* items = fp.GetLines(static_cast<int>(s));
        if (items) lines += static_cast<size_t>(items->GetCount());
    }
    m_base[sections] = lines;
    m_taken.assign(lines, 0);
    m_valid = Settle(&m_at);
}

bool CMirrorMatch::Settle(Place* place) const {
    for (; place->s < m_fp.GetCount(); ++place->s, place->l = 0) {
        const CIniItem* header = m_fp.GetAt(place->s);
        if (!m_first[static_cast<size_t>(place->s)] || header->type != kIniSection) continue;
        place->section = MirrorSectionName(header);
        // A section of several key levels holds its values below the key of
        // its first level: the mirror's walk does not hand them on.
        if (IniHoldsUnit(place->section.data(), place->section.size(), u'\\')) continue;
        // The header's own lines, split as FP::GetEntryViews splits them (a
        // line without "=" gives no value).
        const CIniItemArray& lines = header->children;
        for (; place->l < lines.GetCount(); ++place->l) {
            const CIniItem* line = lines.GetAt(place->l);
            if (line->type != kIniKey) continue;
            if (SplitKeyLineViews(line->text.str(), &place->key, &place->value) &&
                !place->key.empty() && !place->value.empty())
                return true;
        }
    }
    return false;
}

bool CMirrorMatch::NextSection(Place* place) const {
    ++place->s;
    place->l = 0;
    return Settle(place);
}

bool CMirrorMatch::Same(const Place& place, DWORD type, const BYTE* data, size_t bytes) const {
    DWORD number = 0;
    MirrorForm form = MirrorFormOf(place.value, &number);
    return form.type == type && form.bytes == bytes &&
           (bytes == 0 || std::memcmp(form.data, data, bytes) == 0);
}

bool CMirrorMatch::Take(std::u16string_view section, std::u16string_view name, DWORD type,
                        const BYTE* data, size_t bytes) {
    if (!m_valid) return false;
    if (!MirrorSameName(m_at.section, section)) {
        // The file's section that follows may be this one (the mirror lacks
        // the rest of the section at the place); else the value is of a
        // section the file does not hold here, and the place stays.
        Place next = m_at;
        if (!NextSection(&next) || !MirrorSameName(next.section, section)) return false;
        m_at = next;
    }
    // Another value of the section: the line is left for the compare by name.
    if (!MirrorSameName(m_at.key, name)) return false;
    bool same = Same(m_at, type, data, bytes);
    if (same) m_taken[m_base[static_cast<size_t>(m_at.s)] + static_cast<size_t>(m_at.l)] = 1;
    // The line met its value either way; one that differs is held for the
    // compare by name, which tells it differs.
    ++m_at.l;
    m_valid = Settle(&m_at);
    return same;
}
