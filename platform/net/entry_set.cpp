#include "platform/net/entry_set.h"

void EntrySet::Clear() {
    for (int i = 0; i < m_count; ++i)
        *m_defs[i].slot = nullptr;
}

bool EntrySet::Acquire() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_refs == 0) {
        Clear();
        m_module = LoadLibrary(m_library);
        if (!m_module) return false;
        bool complete = true;
        for (int i = 0; i < m_count && complete; ++i)
            if (m_defs[i].required) {
                *m_defs[i].slot = GetProcAddress(m_module, m_defs[i].name);
                complete = *m_defs[i].slot != nullptr;
            }
        if (!complete) {
            Clear();
            FreeLibrary(m_module);
            m_module = nullptr;
            return false;
        }
        // Optional entries are looked up only once the required ones are there.
        for (int i = 0; i < m_count; ++i)
            if (!m_defs[i].required) *m_defs[i].slot = GetProcAddress(m_module, m_defs[i].name);
    }
    ++m_refs;
    return true;
}

void EntrySet::Release() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_refs == 0 || --m_refs > 0) return;
    Clear();
    FreeLibrary(m_module);
    m_module = nullptr;
}

long EntrySet::References() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_refs;
}
