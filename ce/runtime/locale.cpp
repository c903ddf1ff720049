#include "ce/runtime/locale.h"

#include "ce/device/root.h"
#include "ce/runtime/errors.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Four hexadecimal digits, lower case as the device writes them.
std::string LanguageText() {
    std::string text = ce::ProfileGet("Device", "Locale", "0409");
    char* end = nullptr;
    unsigned long id = std::strtoul(text.c_str(), &end, 16);
    if (text.empty() || (end && *end) || id > 0xFFFF) id = 0x0409;
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04lx", id);
    return buffer;
}

} // namespace

int GetLocaleInfo(LCID, LCTYPE type, LPWSTR buffer, int size) {
    if ((type & 0xFFFF) != LOCALE_ILANGUAGE) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    std::string text = LanguageText();
    int needed = static_cast<int>(text.size()) + 1;
    if (size == 0) return needed;
    if (!buffer || size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (size_t i = 0; i < text.size(); ++i)
        buffer[i] = static_cast<WCHAR>(text[i]);
    buffer[text.size()] = 0;
    return needed;
}
