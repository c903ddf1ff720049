#include "enrol/startup/agent_installed.h"

namespace {

struct AgentKey {
    LPCWSTR firm;
    LPCWSTR product;
    LPCWSTR suffix;
};

const AgentKey kAgentKeys[] = {
    {u"Bexa", u"Fleetwarden", u"Device Agent"},
    {u"Darvo", u"Field Device Overseer", u"Device Agent"},
    {u"Quillfern", u"Remote Tidewarden", u"Agent"},
};

bool FileFound(LPCWSTR path) {
    WIN32_FIND_DATA found;
    HANDLE search = FindFirstFile(path, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

} // namespace

BOOL IsAgentInstalled() {
    for (const AgentKey& agent : kAgentKeys) {
        WCHAR path[MAX_PATH] = {};
        _snwprintf(path, MAX_PATH - 1, u"%s%s %s %s", u"SOFTWARE\\Apps\\", agent.firm,
                   agent.product, agent.suffix);
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
        RegCloseKey(key);
        if (FileFound(u"\\Windows\\Startup\\Linkstarter.exe")) return TRUE;
    }
    return FALSE;
}
