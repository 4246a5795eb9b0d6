#pragma once
// Marks a function that asks for memory ahead of its use, so that its calls
// stay. GCC's interprocedural analysis judges a function that only loads and
// prefetches free of effects, and drops a call to it as dead; noipa keeps it
// out of that analysis (and out of line). Clang keeps such calls as they are.

#if defined(__GNUC__) && !defined(__clang__)
#define PLOVIK_PREFETCHER [[gnu::noipa]]
#else
#define PLOVIK_PREFETCHER
#endif
