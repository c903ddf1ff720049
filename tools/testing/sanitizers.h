// Whether the test runs under AddressSanitizer, whose quarantine keeps freed
// memory: a peak taken there says nothing about what the program holds.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TAGSTAGE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAGSTAGE_UNDER_ASAN 1
#endif
#endif

#ifdef TAGSTAGE_UNDER_ASAN
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
