/* SPDX-License-Identifier: MIT */
/* Encodes raw 16-bit PCM (the machine's byte order) into an MP3 file with ZABREL's C interface:
 *     encode_raw_c RATE CHANNELS input.raw output.mp3 [options...]   (options: -v, -b 5, -xing...) */
#include <stdio.h>
#include <stdlib.h>
#include <zabrel/zabrel.h>

int main(int argc, char** argv) {
  zabrel_encoder* enc;
  FILE *in = argc > 4 ? fopen(argv[3], "rb") : NULL, *out = argc > 4 ? fopen(argv[4], "wb") : NULL;
  if (!in || !out) return fprintf(stderr, "usage: encode_raw_c RATE CHANNELS in.raw out.mp3 [options...]\n"), 2;
  if (zabrel_encoder_create(argc - 5, (const char* const*)argv + 5, atoi(argv[1]), atoi(argv[2]), &enc))
    return fprintf(stderr, "encode_raw_c: %s\n", zabrel_last_error(NULL)), 1;
  int16_t samples[4096];
  const uint8_t* mp3;
  size_t got, size;
  int code = 0;
  while (!code && (got = fread(samples, sizeof samples[0], 4096, in)) > 0) {
    code = zabrel_feed_int16(enc, samples, got, &mp3, &size);  /* the frames done so far */
    fwrite(mp3, 1, size, out);
  }
  if (!code && !(code = zabrel_finish(enc, &mp3, &size))) fwrite(mp3, 1, size, out);
  if (!code && zabrel_info_frame(enc, &mp3, &size) == 0) {  /* -xing: the tag frame at offset 0 */
    fseek(out, 0, SEEK_SET);
    fwrite(mp3, 1, size, out);
  }
  if (code) fprintf(stderr, "encode_raw_c: %s\n", zabrel_last_error(enc));
  else printf("%lld frames\n", (long long)zabrel_frames(enc));
  zabrel_encoder_destroy(enc);
  return fclose(out) || code ? 1 : 0;
}
