// SPDX-License-Identifier: MIT
// The C interface: a zabrel::encoder behind an opaque handle. Every call catches whatever the
// C++ side throws and returns a code, keeping the message with the handle.

#include <zabrel/zabrel.h>

#include <zabrel/encoder.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "encoder/encoder_access.h"

namespace zabrel {
namespace {

// A call's last failure: its code and message.
struct failure_record {
  // Successful calls don't reset it, so it keeps describing the latest failure until another one
  // replaces it.
  int code = ZABREL_OK;
  std::string message;  // empty when it could not be allocated: the code's text stands in

  // Before the first failure this is an empty string. The pointer may go stale once another
  // failure is kept in the same record.
  const char* text() const noexcept {
    return message.empty() && code != ZABREL_OK ? zabrel_strerror(code) : message.c_str();
  }
};

}  // namespace
}  // namespace zabrel

// Stands outside namespace zabrel because the C functions name it as their handle type.
struct zabrel_encoder {
  zabrel_encoder(const zabrel::settings& s, int sample_rate, int channels)
      : encoder(s, sample_rate, channels) {}

  zabrel::encoder encoder;
  // Callers get pointers into this buffer, which hold until the next encode, feed or finish call
  // on the handle, or its destruction.
  std::vector<std::uint8_t> out;  // the bytes of the last call
  // Kept apart from out, so fetching the info frame leaves the bytes returned by zabrel_finish in
  // place.
  std::vector<std::uint8_t> tag;  // the last info frame
  // Mutable because zabrel_get_statistics takes a const handle and still has to record its
  // failures.
  mutable zabrel::failure_record failure;  // also kept by the calls that only read
};

namespace {

// Where a failure's message goes: the handle's, or for a call without one the thread's.
zabrel::failure_record& thread_failure() {
  // One record per thread, so a failed create must be looked up with zabrel_last_error(NULL) on
  // the thread that made the call.
  thread_local zabrel::failure_record failure;
  return failure;
}

int code_of(zabrel::error_kind kind) {
  switch (kind) {
    case zabrel::error_kind::usage: return ZABREL_ERROR_USAGE;
    case zabrel::error_kind::conversion: return ZABREL_ERROR_CONVERSION;
    case zabrel::error_kind::invalid_argument: return ZABREL_ERROR_INVALID_ARGUMENT;
    case zabrel::error_kind::internal: return ZABREL_ERROR_INTERNAL;
    case zabrel::error_kind::input_output: return ZABREL_ERROR_INPUT_OUTPUT;
  }
  // Reached only by a kind outside the cases above, which is then reported as internal.
  return ZABREL_ERROR_INTERNAL;
}

// Keeps code and text as the last failure; returns code.
int fail(zabrel::failure_record& failure, int code, const char* text) noexcept {
  // Set before the assignment that may allocate, so the code is right even when the message is
  // lost.
  failure.code = code;
  try {
    failure.message = text;
  } catch (...) {
    // A failed assignment leaves the previous message in the string. Clearing it keeps old text
    // from being paired with the new code and lets text() fall back to zabrel_strerror.
    failure.message.clear();
  }
  return code;
}

// Runs call, turning an exception into a code and a message.
template <typename Call>
int guarded(zabrel::failure_record& failure, Call&& call) noexcept {
  try {
    call();
    return ZABREL_OK;
  } catch (const zabrel::error& e) {
    return fail(failure, code_of(e.kind()), e.what());
  } catch (const std::bad_alloc&) {
    // Must come before the std::exception handler, which would also match bad_alloc and report it
    // as an internal error.
    return fail(failure, ZABREL_ERROR_OUT_OF_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return fail(failure, ZABREL_ERROR_INTERNAL, e.what());
  } catch (...) {
    return fail(failure, ZABREL_ERROR_INTERNAL, "unknown failure");
  }
}

int null_encoder() noexcept {
  // The functions that return a count or a rate pass this code back in place of the number.
  return fail(thread_failure(), ZABREL_ERROR_NULL_POINTER, "encoder is NULL");
}

// Checks the output pointers, runs call with the handle's buffer emptied and points them at
// what it holds afterwards (also after a failure: the frames before it).
template <typename Call>
int with_output(zabrel_encoder* encoder, const std::uint8_t** data, std::size_t* size,
                Call&& call) noexcept {
  // On either pointer failure the caller's data and size are not written.
  if (encoder == nullptr) return null_encoder();
  if (data == nullptr || size == nullptr) {
    return fail(encoder->failure, ZABREL_ERROR_NULL_POINTER, "data or size is NULL");
  }
  // The encoder only appends to out, so without this the bytes of the previous call would be
  // returned again.
  encoder->out.clear();
  // The pointers are read after the call because appending can reallocate the buffer.
  const int code = guarded(encoder->failure, [&] { call(*encoder); });
  *data = encoder->out.data();
  *size = encoder->out.size();
  return code;
}

template <typename Sample>
int take_samples(zabrel_encoder* encoder, const Sample* interleaved, std::size_t count,
                 const std::uint8_t** data, std::size_t* size, bool wait) noexcept {
  // Null samples are accepted when count is 0: an encode call then just collects the frames that
  // earlier feed calls left in progress. A null encoder falls through to with_output, which
  // reports it.
  if (encoder != nullptr && interleaved == nullptr && count != 0) {
    // This path skips with_output, so it clears the caller's outputs itself. The handle's buffer
    // stays as it was.
    if (data != nullptr && size != nullptr) {
      *data = nullptr;
      *size = 0;
    }
    return fail(encoder->failure, ZABREL_ERROR_NULL_POINTER, "samples are NULL");
  }
  return with_output(encoder, data, size, [&](zabrel_encoder& e) {
    // Encode returns once every complete frame is appended. Feed may leave frames with the worker
    // threads, and a later call then delivers them; with one thread the two behave alike.
    if (wait) {
      e.encoder.encode(interleaved, count, e.out);
    } else {
      e.encoder.feed(interleaved, count, e.out);
    }
  });
}

}  // namespace

// The handle is dereferenced unchecked, so it must not be null.
zabrel::encoder& zabrel::encoder_access::of(zabrel_encoder* handle) { return handle->encoder; }

extern "C" {

const char* zabrel_version(void) { return zabrel::version(); }

// Failures go to the thread's record because no handle exists yet. The caller's handle is set to
// null before the options are examined, so it stays null when creation fails.
int zabrel_encoder_create(int option_count, const char* const* options, int sample_rate,
                          int channels, zabrel_encoder** encoder) {
  if (encoder == nullptr) {
    return fail(thread_failure(), ZABREL_ERROR_NULL_POINTER, "encoder is NULL");
  }
  *encoder = nullptr;
  if (option_count < 0) {
    return fail(thread_failure(), ZABREL_ERROR_INVALID_ARGUMENT, "option_count is negative");
  }
  if (option_count > 0 && options == nullptr) {
    return fail(thread_failure(), ZABREL_ERROR_NULL_POINTER, "options is NULL");
  }
  // Building a std::string from a null pointer is undefined behaviour, not an exception guarded
  // could catch, so each entry is checked first.
  for (int i = 0; i < option_count; ++i) {
    if (options[i] == nullptr) {
      return fail(thread_failure(), ZABREL_ERROR_NULL_POINTER, "an option is NULL");
    }
  }
  // Copying the options, parsing them and constructing the encoder can all throw, so all three run
  // inside guarded. The handle is assigned only after construction succeeds.
  return guarded(thread_failure(), [&] {
    const zabrel::settings s =
        zabrel::settings_from_options(std::vector<std::string>(options, options + option_count));
    *encoder = new zabrel_encoder(s, sample_rate, channels);
  });
}

// The count is of values over all channels: 1152 stereo samples are passed as 2304.
int zabrel_encode_int16(zabrel_encoder* encoder, const int16_t* interleaved, size_t count,
                        const uint8_t** data, size_t* size) {
  return take_samples(encoder, interleaved, count, data, size, true);
}

int zabrel_feed_int16(zabrel_encoder* encoder, const int16_t* interleaved, size_t count,
                      const uint8_t** data, size_t* size) {
  return take_samples(encoder, interleaved, count, data, size, false);
}

int zabrel_encode_float(zabrel_encoder* encoder, const float* interleaved, size_t count,
                        const uint8_t** data, size_t* size) {
  return take_samples(encoder, interleaved, count, data, size, true);
}

int zabrel_feed_float(zabrel_encoder* encoder, const float* interleaved, size_t count,
                      const uint8_t** data, size_t* size) {
  return take_samples(encoder, interleaved, count, data, size, false);
}

// Pads and codes the remaining frames. Afterwards encode, feed and finish fail with
// ZABREL_ERROR_INVALID_ARGUMENT and give no bytes.
int zabrel_finish(zabrel_encoder* encoder, const uint8_t** data, size_t* size) {
  return with_output(encoder, data, size, [](zabrel_encoder& e) { e.encoder.finish(e.out); });
}

// Needs the -xing option and a successful zabrel_finish; otherwise it fails with
// ZABREL_ERROR_INVALID_ARGUMENT.
int zabrel_info_frame(zabrel_encoder* encoder, const uint8_t** data, size_t* size) {
  if (encoder == nullptr) return null_encoder();
  if (data == nullptr || size == nullptr) {
    return fail(encoder->failure, ZABREL_ERROR_NULL_POINTER, "data or size is NULL");
  }
  const int code = guarded(encoder->failure, [&] { encoder->tag = encoder->encoder.info_frame(); });
  // When info_frame throws, the assignment never happens and tag would still hold an earlier
  // result; clearing it makes the returned size 0.
  if (code != ZABREL_OK) encoder->tag.clear();
  *data = encoder->tag.data();
  *size = encoder->tag.size();
  return code;
}

// Null is allowed. Data pointers and error text obtained from the handle end with it.
void zabrel_encoder_destroy(zabrel_encoder* encoder) { delete encoder; }

// Counts frames already appended to an output, not those still with the worker threads.
int64_t zabrel_frames(const zabrel_encoder* encoder) {
  if (encoder == nullptr) return null_encoder();
  return encoder->encoder.frames();
}

int zabrel_threads(const zabrel_encoder* encoder) {
  if (encoder == nullptr) return null_encoder();
  return encoder->encoder.threads();
}

int zabrel_coded_rate(const zabrel_encoder* encoder) {
  if (encoder == nullptr) return null_encoder();
  return encoder->encoder.coded_rate();
}

int zabrel_bitrate_kbps(int coded_rate, int bitrate_index) {
  // Index 0 means free format and has no rate to return.
  if (bitrate_index < 1 || bitrate_index > 14) {
    return fail(thread_failure(), ZABREL_ERROR_INVALID_ARGUMENT, "bitrate_index is not 1 to 14");
  }
  return zabrel::bitrate_table(coded_rate)[static_cast<size_t>(bitrate_index)];
}

int64_t zabrel_clipped_samples(const zabrel_encoder* encoder) {
  if (encoder == nullptr) return null_encoder();
  return encoder->encoder.clipped_samples();
}

int zabrel_get_statistics(const zabrel_encoder* encoder, zabrel_statistics* statistics) {
  if (encoder == nullptr) return null_encoder();
  zabrel::failure_record& failure = encoder->failure;
  if (statistics == nullptr) return fail(failure, ZABREL_ERROR_NULL_POINTER, "statistics is NULL");
  // The caller must fill in size before the call; it tells how many bytes may be written.
  const std::size_t size = statistics->size;
  // Anything smaller could not hold the size field itself.
  if (size < sizeof(std::size_t)) {
    return fail(failure, ZABREL_ERROR_INVALID_ARGUMENT, "statistics size is too small");
  }
  const zabrel::statistics& c = encoder->encoder.statistics();
  zabrel_statistics all{};
  // The caller's own size is written back, so the final copy leaves that field unchanged. If it
  // exceeds this struct, the bytes past sizeof all are left untouched.
  all.size = size;
  all.blocks_long = c.blocks_long;
  all.blocks_short = c.blocks_short;
  all.blocks_mixed = c.blocks_mixed;
  all.blocks_type1 = c.blocks_type1;
  all.blocks_type3 = c.blocks_type3;
  all.stereo_ms = c.stereo_ms;
  all.stereo_ns1 = c.stereo_ns1;
  all.stereo_ns2 = c.stereo_ns2;
  all.switch_count_a = c.switch_count_a;
  all.switch_count_b = c.switch_count_b;
  all.long_sf_granules = c.long_sf_granules;
  all.short_sf_granules = c.short_sf_granules;
  std::copy(c.long_sf_sum.begin(), c.long_sf_sum.end(), all.long_sf_sum);
  for (std::size_t w = 0; w < c.short_sf_sum.size(); ++w) {
    std::copy(c.short_sf_sum[w].begin(), c.short_sf_sum[w].end(), all.short_sf_sum[w]);
  }
  all.preflag_count = c.preflag_count;
  all.scalefac_scale_count = c.scalefac_scale_count;
  all.subblock_gain_count = c.subblock_gain_count;
  all.max_distortion = c.max_distortion;
  std::copy(c.table_select_histogram.begin(), c.table_select_histogram.end(),
            all.table_select_histogram);
  std::copy(c.count1_table_histogram.begin(), c.count1_table_histogram.end(),
            all.count1_table_histogram);
  std::copy(c.bitrate_histogram.begin(), c.bitrate_histogram.end(), all.bitrate_histogram);
  // A caller built against an older, shorter struct gets its prefix.
  std::memcpy(statistics, &all, std::min(size, sizeof all));
  return ZABREL_OK;
}

const char* zabrel_strerror(int code) {
  switch (code) {
    case ZABREL_OK: return "success";
    case ZABREL_ERROR_USAGE: return "bad option list";
    case ZABREL_ERROR_CONVERSION: return "option value is not a number";
    case ZABREL_ERROR_INVALID_ARGUMENT: return "invalid argument";
    case ZABREL_ERROR_INTERNAL: return "internal error";
    case ZABREL_ERROR_INPUT_OUTPUT: return "input/output error";
    case ZABREL_ERROR_NULL_POINTER: return "null pointer";
    case ZABREL_ERROR_OUT_OF_MEMORY: return "out of memory";
    // Callers may pass any integer, so unknown codes also get a text.
    default: return "unknown error code";
  }
}

const char* zabrel_last_error(const zabrel_encoder* encoder) {
  // A null encoder selects the calling thread's record, which holds failures of create and of
  // calls given no handle.
  return encoder == nullptr ? thread_failure().text() : encoder->failure.text();
}

}  // extern "C"
