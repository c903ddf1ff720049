// SHA-256 (FIPS 180-4) of a named object's name: the digest that names the
// object's file below the device root. Computed here, so that naming an
// object loads no cryptographic library's configuration.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ce::detail {

std::array<std::uint8_t, 32> NameDigest(std::string_view bytes);

} // namespace ce::detail
