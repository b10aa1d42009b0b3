/* SPDX-License-Identifier: MIT */
#ifndef ZABREL_ZABREL_H
#define ZABREL_ZABREL_H
/*
 * ZABREL's C interface: an MPEG Layer III (MP3) encoder, the same one as <zabrel/encoder.h>
 * and the zabrel tool, with the same bytes for the same samples and options.
 *
 *     zabrel_encoder* enc;
 *     const char* options[] = {"-v"};
 *     if (zabrel_encoder_create(1, options, 44100, 2, &enc) != 0) {
 *       fprintf(stderr, "%s\n", zabrel_last_error(NULL));
 *       ...
 *     }
 *     const uint8_t* data;
 *     size_t size;
 *     zabrel_encode_int16(enc, samples, count, &data, &size);   (as often as there are samples)
 *     zabrel_finish(enc, &data, &size);                          (the last frames)
 *     zabrel_encoder_destroy(enc);
 *
 * Every function returns 0 on success or a negative ZABREL_ERROR_ code, and never lets a C++
 * exception out. After a failure zabrel_last_error(encoder) gives its message. The bytes a call
 * produced are at *data (*size of them); they stay valid until the next call on the same
 * encoder. One encoder is used by one thread at a time; different encoders are independent.
 *
 * ABI: the interface only grows within a major version (the shared library's SONAME,
 * libzabrel.so.MAJOR): functions, codes and the layout of zabrel_statistics stay as they are,
 * and new statistics fields come at the end, read only by a caller whose size says so.
 */

#include <stddef.h>
#include <stdint.h>

#include <zabrel/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes: 0 for success, negative for a failure. */
enum {
  ZABREL_OK = 0,
  ZABREL_ERROR_USAGE = -1,            /* an option list is wrong: unknown option, missing value,
                                         value out of range */
  ZABREL_ERROR_CONVERSION = -2,       /* an option's value cannot be read as a number */
  ZABREL_ERROR_INVALID_ARGUMENT = -3, /* a rate, channel count or setting out of range, or a
                                         call out of order (after finish, after a failure) */
  ZABREL_ERROR_INTERNAL = -4,         /* an internal consistency check failed */
  ZABREL_ERROR_INPUT_OUTPUT = -5,     /* a read or write failed */
  ZABREL_ERROR_NULL_POINTER = -6,     /* a pointer argument that must not be NULL is NULL */
  ZABREL_ERROR_OUT_OF_MEMORY = -7     /* memory ran out */
};

/* Samples per channel that a decoder's output carries before the first input sample (its own
 * 529 included): the delay that finish flushes with -xing. At the coded rates below 32000 Hz
 * the stream starts with 480 zero samples before the input: 480 more there. */
#define ZABREL_DELAY_SAMPLES 577
/* The most threads an encoder uses (-threads above it uses this many). */
#define ZABREL_MAX_THREADS 256

typedef struct zabrel_encoder zabrel_encoder;

/* The library's version, "major.minor.patch". */
ZABREL_API const char* zabrel_version(void);

/* Makes an encoder for sample_rate (8000 to 384000 Hz; rates other than the nine coded ones,
 * 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 and 48000, are resampled to the coded
 * rate, as zabrel::encoder does, and -resample forces it) and
 * channels (1, or 2 interleaved left/right). options: option_count strings, the command line's encoding options
 * with each value a separate string, e.g. {"-v", "-b", "5", "-threads", "4"}; options may be
 * NULL when option_count is 0. On success *encoder is the new encoder; on failure *encoder is
 * NULL and zabrel_last_error(NULL), on the same thread, gives the message. */
ZABREL_API int zabrel_encoder_create(int option_count, const char* const* options,
                                     int sample_rate, int channels, zabrel_encoder** encoder);

/* Takes count samples (all channels: interleaved for stereo, any count, also 0 or a split
 * stereo pair) and gives the bytes of every frame they complete. Float samples have full scale
 * at -1.0 and 1.0: the 16-bit value v and the float v / 32768 give the same bytes, and the two
 * kinds may follow each other on one encoder; a float beyond full scale is clipped to it and NaN
 * taken as 0 (counted by zabrel_clipped_samples), never an error. On a failure
 * the bytes given are those of the frames before the one that failed, and the encoder takes no more
 * samples. interleaved may be NULL when count is 0. */
ZABREL_API int zabrel_encode_int16(zabrel_encoder* encoder, const int16_t* interleaved,
                                   size_t count, const uint8_t** data, size_t* size);
ZABREL_API int zabrel_encode_float(zabrel_encoder* encoder, const float* interleaved,
                                   size_t count, const uint8_t** data, size_t* size);

/* Like encode, but returns without waiting for the frames other threads are still coding: gives
 * the frames that are done and leaves the rest to later calls and to finish, so that the
 * threads code on while the caller fetches its next samples. The stream's bytes are the same. */
ZABREL_API int zabrel_feed_int16(zabrel_encoder* encoder, const int16_t* interleaved,
                                 size_t count, const uint8_t** data, size_t* size);
ZABREL_API int zabrel_feed_float(zabrel_encoder* encoder, const float* interleaved,
                                 size_t count, const uint8_t** data, size_t* size);

/* Ends the stream and gives its last frames. Encode, feed or finish after it fail
 * (ZABREL_ERROR_INVALID_ARGUMENT). */
ZABREL_API int zabrel_finish(zabrel_encoder* encoder, const uint8_t** data, size_t* size);

/* With -xing, the first bytes the encoder gives are zero bytes as long as the tag frame; after
 * finish, this gives the Xing (VBR) or Info (CBR) frame to write over them at offset 0. Fails
 * without -xing, before finish and after a failure. */
ZABREL_API int zabrel_info_frame(zabrel_encoder* encoder, const uint8_t** data, size_t* size);

/* Frees the encoder; NULL is ignored. */
ZABREL_API void zabrel_encoder_destroy(zabrel_encoder* encoder);

/* The audio frames given so far (the -xing tag frame not counted), or a negative code. */
ZABREL_API int64_t zabrel_frames(const zabrel_encoder* encoder);
/* Threads coding frames, the calling one included (-threads 0: one per processor), or a
 * negative code. */
ZABREL_API int zabrel_threads(const zabrel_encoder* encoder);
/* The sampling rate the stream is coded at in Hz, or a negative code. */
ZABREL_API int zabrel_coded_rate(const zabrel_encoder* encoder);
/* The bit rate in kbit/s of bitrate_index 1..14 (as the statistics' bitrate_histogram counts
 * them) in a stream coded at coded_rate Hz: 32 to 320 from 32000 Hz up, 8 to 160 below; for
 * another index ZABREL_ERROR_INVALID_ARGUMENT, and zabrel_last_error(NULL) gives the message. */
ZABREL_API int zabrel_bitrate_kbps(int coded_rate, int bitrate_index);
/* Float samples taken so far that were beyond full scale or NaN, or a negative code. */
ZABREL_API int64_t zabrel_clipped_samples(const zabrel_encoder* encoder);

/* The run's counters over the frames given so far: block types, stereo modes, scalefactors,
 * Huffman tables, bit rates. The caller sets size to sizeof(zabrel_statistics) before the
 * call; the fields that fit in size are filled. */
typedef struct zabrel_statistics {
  size_t size;                 /* set by the caller */
  int32_t blocks_long;         /* granules (per channel) of each block type */
  int32_t blocks_short;
  int32_t blocks_mixed;
  int32_t blocks_type1;        /* start blocks */
  int32_t blocks_type3;        /* stop blocks */
  int32_t stereo_ms;           /* frames coded mid/side */
  int32_t stereo_ns1;          /* frames coded left/right by the first rule */
  int32_t stereo_ns2;          /* ... and by the second */
  int32_t switch_count_a;      /* transients seen in the low subbands */
  int32_t switch_count_b;      /* ... and in the high subbands */
  int32_t long_sf_granules;    /* granules with a non-zero long scalefactor */
  int32_t short_sf_granules;   /* granules with a non-zero short scalefactor */
  double long_sf_sum[21];      /* [band 0..20] */
  double short_sf_sum[3][12];  /* [window 0..2][band 0..11] */
  int32_t preflag_count;
  int32_t scalefac_scale_count;
  int32_t subblock_gain_count;
  double max_distortion;
  int32_t table_select_histogram[32]; /* [Huffman table 0..31] */
  int32_t count1_table_histogram[2];  /* [0 = table A, 1 = table B] */
  int32_t bitrate_histogram[14];      /* [bitrate_index - 1] */
} zabrel_statistics;

/* Fills *statistics up to its size; ZABREL_ERROR_INVALID_ARGUMENT for a size below
 * sizeof(size_t). */
ZABREL_API int zabrel_get_statistics(const zabrel_encoder* encoder,
                                     zabrel_statistics* statistics);

/* A short text for a code, such as "invalid argument"; "unknown error code" for others. */
ZABREL_API const char* zabrel_strerror(int code);

/* The message of the encoder's last failure ("" when none has failed). For NULL: the message of
 * the last failure on this thread of a call that had no encoder to keep it in: a failed
 * zabrel_encoder_create, or a call given a NULL encoder. Valid until the next call on the same
 * encoder (for NULL: the next such failure on this thread). */
ZABREL_API const char* zabrel_last_error(const zabrel_encoder* encoder);

#ifdef __cplusplus
}
#endif

#endif /* ZABREL_ZABREL_H */
