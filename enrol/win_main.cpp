#include "ce/ce.h"

#include <string>

int WINAPI_WinMain(const std::u16string&) { return 0; }
