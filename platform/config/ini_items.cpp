#include "platform/config/ini_items.h"

CIniItem* CIniItemArray::GetAt(int index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return &m_items[static_cast<size_t>(index)];
}

CIniItem* CIniItemArray::Add(int type, CString text) {
    m_items.emplace_back(type, std::move(text));
    return &m_items.back();
}

void CIniItemArray::RemoveAt(int index) {
    if (index < 0 || index >= GetCount()) return;
    m_items.erase(m_items.begin() + index);
}

bool SplitKeyLine(const CString& line, CString* key, CString* value) {
    int eq = line.Find(u'=');
    if (eq < 0) return false;
    if (key) {
        *key = line.Left(eq);
        key->TrimRight();
    }
    if (value) {
        *value = line.Mid(eq + 1);
        value->TrimLeft();
    }
    return true;
}

bool SplitKeyLineViews(const CString& line, std::u16string_view* key, std::u16string_view* value) {
    std::u16string_view text = line.str();
    size_t eq = text.find(u'=');
    if (eq == std::u16string_view::npos) return false;
    size_t end = eq;
    while (end && iswspace(text[end - 1]))
        --end;
    size_t start = eq + 1;
    while (start < text.size() && iswspace(text[start]))
        ++start;
    *key = text.substr(0, end);
    *value = text.substr(start);
    return true;
}
