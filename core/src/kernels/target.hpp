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
