/*
 * QUORZ_API marks what the library exports. Everything else in libquorz is
 * built with hidden visibility and stays private to the library.
 */
#ifndef QUORZ_EXPORT_H
#define QUORZ_EXPORT_H

#if defined(QUORZ_BUILDING_LIBRARY) && (defined(__GNUC__) || defined(__clang__))
#define QUORZ_API __attribute__((visibility("default")))
#else
#define QUORZ_API
#endif

#if defined(__GNUC__) || defined(__clang__)
#define QUORZ_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QUORZ_PRINTF(fmt, args)
#endif

#ifdef __cplusplus
#define QUORZ_BEGIN_DECLS extern "C" {
#define QUORZ_END_DECLS }
#else
#define QUORZ_BEGIN_DECLS
#define QUORZ_END_DECLS
#endif

#endif
