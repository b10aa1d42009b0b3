/* SPDX-License-Identifier: MIT */
#ifndef ZABREL_EXPORT_H
#define ZABREL_EXPORT_H
/* ZABREL_API marks what the shared library exports: the C interface and the public C++ API.
 * The library is built with every other symbol hidden. */
#if defined(__GNUC__) || defined(__clang__)
#define ZABREL_API __attribute__((visibility("default")))
#else
#define ZABREL_API
#endif
#endif /* ZABREL_EXPORT_H */
