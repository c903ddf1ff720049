#include "platform/config/ini_items.h"

CIniItem* CIniItemArray::GetAt(int index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return m_items[static_cast<size_t>(index)].get();
}

CIniItem* CIniItemArray::Add(int type, CString text) {
    auto item = std::make_unique<CIniItem>();
    item->type = type;
    item->text = std::move(text);
    if (type == kIniSection) item->children = std::make_unique<CIniItemArray>();
    m_items.push_back(std::move(item));
    return m_items.back().get();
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
