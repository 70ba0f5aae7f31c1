#pragma once
// Compiling single functions for instruction sets beyond the build's baseline.
//
// A vector kernel is written as ordinary functions carrying a target attribute, which GCC and
// Clang both honour (Clang ignores `#pragma GCC target`). Nothing else in the library, and no
// inline function from a standard header, is compiled for those instructions, so the library
// still loads and runs its plain loops on any processor of its architecture; the registry
// calls a kernel only after the processor probe has found its features.
//
// RUVEL_X86 is 1 when building for x86 (32 or 64 bits); every x86 kernel file and every probe of
// x86 features sits under it, so other architectures build the portable loops alone.

#if defined(__x86_64__) || defined(__i386__)
#define RUVEL_X86 1
#else
#define RUVEL_X86 0
#endif

#define RUVEL_TARGET(features) __attribute__((target(features)))

// For a file whose functions, templates shared between instruction sets among them, are all
// compiled for `features`: RUVEL_TARGET_REGION_BEGIN("avx2,bmi") before them (after every
// standard header), RUVEL_TARGET_REGION_END after.
#define RUVEL_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define RUVEL_TARGET_REGION_BEGIN(features) \
    RUVEL_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define RUVEL_TARGET_REGION_END RUVEL_PRAGMA(clang attribute pop)
#else
#define RUVEL_TARGET_REGION_BEGIN(features) RUVEL_PRAGMA(GCC push_options) RUVEL_PRAGMA(GCC target(features))
#define RUVEL_TARGET_REGION_END RUVEL_PRAGMA(GCC pop_options)
#endif
