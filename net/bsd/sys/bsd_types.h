// The kernel types of the BSD-derived stack on i386 (32-bit long).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#ifdef PROM_BUILD_HOSTED
#include <sys/time.h>
#include <sys/types.h>
#endif

typedef unsigned char u_char;
typedef unsigned short u_short;
typedef unsigned int u_int;
typedef unsigned long u_long;
typedef char* caddr_t;
typedef int64_t quad_t;
typedef uint64_t u_quad_t;
typedef int64_t rlim_t;

#ifndef PROM_BUILD_HOSTED
// Under the host the C library's record is the same two longs.
struct timeval {
    long tv_sec;
    long tv_usec;
};
#endif

#if defined(__i386__)
static_assert(sizeof(struct timeval) == 8, "timeval is two words");
#endif

#define bcopy(from, to, len) memmove((to), (from), (len))
#define bzero(to, len) memset((to), 0, (len))
#ifndef min
static inline u_int min(u_int a, u_int b) { return a < b ? a : b; }
static inline u_int max(u_int a, u_int b) { return a > b ? a : b; }
#endif
static inline int imin(int a, int b) { return a < b ? a : b; }
