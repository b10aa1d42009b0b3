/* SPDX-License-Identifier: MIT */
#ifndef ZABREL_TEST_C_API_CALLS_H
#define ZABREL_TEST_C_API_CALLS_H
/* A whole encode through the C interface, in C. */

#include <zabrel/zabrel.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct c_stream {
  uint8_t* bytes; /* malloc'ed; c_stream_free frees it */
  size_t size;
  int64_t frames;
  char message[256]; /* zabrel_last_error after a failure */
} c_stream;

/* Creates an encoder, gives it the samples in pieces of `piece` through encode (or feed), ends
 * the stream and, when there is one, writes the tag frame over its placeholder. Returns the
 * first failing call's code (0 for none), with its message in stream->message. */
int c_encode(int option_count, const char* const* options, int sample_rate, int channels,
             const int16_t* samples, size_t count, size_t piece, int feed, c_stream* stream);

void c_stream_free(c_stream* stream);

#ifdef __cplusplus
}
#endif

#endif
