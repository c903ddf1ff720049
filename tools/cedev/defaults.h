// What `cedev init` writes into profile.ini: the facts of a plain device.
#pragma once

#include <span>

namespace cedev {

struct ProfileDefault {
    const char* section;
    const char* key;
    const char* value;
};

std::span<const ProfileDefault> PlainDeviceProfile();

} // namespace cedev
