/* SPDX-License-Identifier: MIT */
/* The C interface's test: a whole encode written in C (this file is compiled as C11, so the
 * header is checked as C too), called from the C++ test. */

#include "encoder/c_api_calls.h"

#include <stdlib.h>
#include <string.h>

/* Appends size bytes to the stream; 0 when memory ran out. */
static int append(c_stream* stream, const uint8_t* data, size_t size) {
  if (size == 0) return 1;
  uint8_t* grown = (uint8_t*)realloc(stream->bytes, stream->size + size);
  if (grown == NULL) return 0;
  memcpy(grown + stream->size, data, size);
  stream->bytes = grown;
  stream->size += size;
  return 1;
}

int c_encode(int option_count, const char* const* options, int sample_rate, int channels,
             const int16_t* samples, size_t count, size_t piece, int feed, c_stream* stream) {
  zabrel_encoder* encoder = NULL;
  const uint8_t* data = NULL;
  size_t size = 0;
  size_t at = 0;
  int code = zabrel_encoder_create(option_count, options, sample_rate, channels, &encoder);
  stream->bytes = NULL;
  stream->size = 0;
  stream->frames = 0;
  memset(stream->message, 0, sizeof stream->message); /* strncpy below leaves the last 0 */
  if (code != ZABREL_OK) {
    strncpy(stream->message, zabrel_last_error(NULL), sizeof stream->message - 1);
    return code;
  }
  while (code == ZABREL_OK && at < count) {
    const size_t n = count - at < piece ? count - at : piece;
    code = feed ? zabrel_feed_int16(encoder, samples + at, n, &data, &size)
                : zabrel_encode_int16(encoder, samples + at, n, &data, &size);
    if (!append(stream, data, size)) code = ZABREL_ERROR_OUT_OF_MEMORY;
    at += n;
  }
  if (code == ZABREL_OK) {
    code = zabrel_finish(encoder, &data, &size);
    if (!append(stream, data, size)) code = ZABREL_ERROR_OUT_OF_MEMORY;
  }
  /* With -xing the tag frame goes over the placeholder at the start. */
  if (code == ZABREL_OK && zabrel_info_frame(encoder, &data, &size) == ZABREL_OK) {
    if (size <= stream->size) {
      memcpy(stream->bytes, data, size);
    } else {
      code = ZABREL_ERROR_INTERNAL;
    }
  }
  stream->frames = zabrel_frames(encoder);
  if (code != ZABREL_OK) {
    strncpy(stream->message, zabrel_last_error(encoder), sizeof stream->message - 1);
  }
  zabrel_encoder_destroy(encoder);
  return code;
}

void c_stream_free(c_stream* stream) {
  free(stream->bytes);
  stream->bytes = NULL;
  stream->size = 0;
}
