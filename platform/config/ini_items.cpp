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
