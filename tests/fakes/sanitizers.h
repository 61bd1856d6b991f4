// Whether this test build runs under a sanitizer whose shadow memory reserves terabytes of
// address space (ASan, TSan): there an address-space limit (RLIMIT_AS) refuses every allocation,
// so a test that bounds memory that way cannot run and skips, saying why.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QX70_TEST_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QX70_TEST_SHADOW_MEMORY 1
#endif
#endif

#ifdef QX70_TEST_SHADOW_MEMORY
inline constexpr bool kAddressSpaceLimitHolds = false;
#else
inline constexpr bool kAddressSpaceLimitHolds = true;
#endif
inline constexpr const char* kNoAddressSpaceLimitUnderSanitizer =
    "the sanitizer's shadow memory takes more address space than the limit allows";
