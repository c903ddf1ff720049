#include "enrol/startup/agent_installed.h"

#include "platform/app_key.h"
#include "platform/log.h"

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

// The install-state record ("Script\Install" below the application key) is
// written before a package entry is installed and deleted once its result
// is logged: still there, an install was cut short (power lost, process
// killed) and the agent's files, key and [ExecList] entry may be partial.
bool InstallInterrupted() {
    WCHAR path[MAX_PATH] = {};
    BuildAgentAppKeyPath(path, u"Script\\Install");
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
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
        if (!FileFound(u"\\Windows\\Startup\\Linkstarter.exe")) continue;
        if (!InstallInterrupted()) return TRUE;
        LogEvent(u"An install did not finish, the agent does not count as installed.");
        return FALSE;
    }
    return FALSE;
}
