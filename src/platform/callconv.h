// The host calls every export, handler and table entry with the C calling
// convention; on the 32-bit target that is spelled out, natively it is the only one.
#pragma once

#if defined(_WIN32) && !defined(_WIN64)
#define PM_CDECL __cdecl
#else
#define PM_CDECL
#endif

// The three entry points are the only names the plugin exports.
#if defined(_WIN32)
#define PM_EXPORT
#else
#define PM_EXPORT __attribute__((visibility("default")))
#endif
