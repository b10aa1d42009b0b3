#include "tool/run.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <span>
#include <string_view>

#include "analysis/filterbank.h"
#include "analysis/mdct.h"
#include "bitstream/frame_encoder.h"
#include "bitstream/huffman.h"
#include "tool/console.h"
#include "common/constants.h"
#include "common/failure.h"
#include "common/frame_records.h"
#include "common/run_statistics.h"
#include "common/signal.h"
#include "tool/command_line.h"
#include "tool/progress.h"
#include "tool/report.h"
#include "psycho/psycho.h"
#include "quantize/quantize_frame.h"
#include "quantize/sfb.h"
#include "tool/wav_format.h"
#include "tool/wav_reader.h"

namespace zabrel {

namespace {

constexpr int32_t output_unit = 9;

// The banner: the name and version, then credits filling the line to 76 characters.
constexpr std::string_view banner_text =
    "ZABREL (MP3 Encoder/C++) Ver.0.4b MPEG-1 Layer III encoder, ZABREL team 2026";
static_assert(banner_text.size() == 76);

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The MP3 file, created (or replaced) only once every input check has passed.
class mp3_output {
 public:
  void open_output(const std::string& output_name) {
    name_ = output_name;
    errno = 0;
    file_.reset(std::fopen(output_name.c_str(), "wb"));
    if (!file_) fail(errno);
  }
  void append(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) fail(errno);
  }
  void close_output() {
    std::FILE* f = file_.release();
    errno = 0;
    if (f != nullptr && std::fclose(f) != 0) fail(errno);
  }

 private:
  [[noreturn]] void fail(int status) {
    abort_with_message("Check output file! Suggestion: File may be in use.",
                       io_error_record(status, output_unit, name_));
  }
  std::unique_ptr<std::FILE, file_closer> file_;
  std::string name_;
};

// The records and work arrays of one run, with the stages that own their tables and state;
// created once before the frame loop.
struct encoder_state {
  encoder_state(const encoder_options& options, const sfb_table& table, int32_t channels)
      : psycho(options, channels), mdct(channels), quantizer(options, table, channels),
        encoder(table) {}

  pcm_buffer pcm{};
  subband_samples subband{};
  mdct_spectrum spectrum{};
  quantized_spectrum quantized{};
  block_codes mblock_type{};
  side_info side{};
  scalefactor_sets scalefactors{};
  polyphase_filterbank filterbank;
  psycho_model psycho;
  mdct_transform mdct;
  frame_length length;
  frame_quantizer quantizer;
  frame_encoder encoder;
};

int32_t sampling_frequency_code(int32_t rate) {
  switch (rate) {
    case 44100: return 0;
    case 48000: return 1;
    case 32000: return 2;
    default: return -1;
  }
}

// Frames to encode: whole frames of the data, and one more for a remainder above 480 bytes.
int32_t count_frames(int64_t data_size, int32_t channels) {
  const int64_t bytes_per_frame = int64_t{samples_per_frame} * channels * 2;
  int64_t count = data_size / bytes_per_frame;
  if (data_size % bytes_per_frame > pcm_overlap) ++count;
  return static_cast<int32_t>(count);
}

void print_play_time(const wav_format& format, console& out) {
  // A header giving 0 bytes per second shows 0:00:00.
  const int64_t seconds =
      format.avg_bytes_per_sec != 0 ? format.data_size / format.avg_bytes_per_sec : 0;
  out.formatted("(A, I3, A, I2, A, I2)",
                {std::string_view(" Playtime "), int64_t{seconds / 3600}, std::string_view(":"),
                 int64_t{(seconds % 3600) / 60}, std::string_view(":"), int64_t{seconds % 60}});
}

int encode(const std::vector<std::string>& arguments, console& out, const wall_clock& clock) {
  frame_header header;  // the defaults of a run
  huffman_tables();
  const command_line settings = parse_command_line(arguments, header, out);
  if (settings.about) return 0;
  const encoder_options& options = settings.options;
  const std::string input_name = settings.base_name + ".wav";
  const std::string output_name = settings.base_name + ".mp3";

  out.list({banner_text});
  if (header.protection_bit == 0) out.list({std::string_view("CRC16 error protection enabled")});

  wav_reader input;
  input.open_input(input_name);
  wav_format format;
  input.read_wav_header(format, out);
  print_play_time(format, out);
  out.record(" ");

  const int32_t code = sampling_frequency_code(format.samples_per_sec);
  if (code < 0) {
    out.list({std::string_view("sampling rate "), int64_t{format.samples_per_sec},
              std::string_view(" is not supported in MPEG-1.")});
    stop_with_message("abnormal end");
  }
  header.sampling_frequency = code;
  const sfb_table table = init_sfb_table(header.sampling_frequency);
  const int32_t channels = format.channels;
  const int32_t frame_count = count_frames(format.data_size, channels);

  auto state = std::make_unique<encoder_state>(options, table, channels);
  mp3_output output;
  output.open_output(output_name);
  for (auto& column : state->mblock_type) column.fill(options.short_block_mode);
  input.prime_pcm_buffer(state->pcm, channels);

  run_statistics stats;
  progress_display progress(clock);
  int32_t frame_index = 0;
  while (frame_index < frame_count) {
    ++frame_index;
    encoder_state& s = *state;
    input.advance_pcm_buffer(s.pcm, channels);
    s.filterbank.analysis_filterbank(s.pcm, s.subband);
    s.psycho.psycho(header, s.mblock_type, s.subband, stats);
    s.mdct.sub_mdct(s.subband, s.spectrum, s.mblock_type[0][0], s.mblock_type[0][1],
                    options.antialias_enabled);
    const int32_t frame_bits = s.length.calc_frame_length(header);
    int32_t stuffing_bits = 0;
    s.quantizer.quantize_frame(s.mblock_type, s.spectrum, s.psycho.result(), header, frame_bits,
                               s.side, s.scalefactors, s.quantized, stuffing_bits, stats);
    s.encoder.encode_frame(header, s.side, s.scalefactors, s.quantized, channels, stuffing_bits);
    output.append(s.encoder.write_bits_1frame(frame_bits));
    if (frame_index % 50 == 1) progress.show_progress(frame_index, frame_count, out);
  }
  progress.show_progress(frame_index, frame_count, out);
  out.list({std::string_view("total frames"), int64_t{frame_index}});
  input.close_input();
  output.close_output();
  out.formatted("(A)", {std::string_view(" Normal End. ")});
  if (options.info_enabled) print_run_report(stats, out);
  return 0;
}

std::string_view without_trailing_blanks(std::string_view text) {
  const size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

int report_failure(const failure& f, console& out) {
  if (!f.preamble().empty()) out.record(f.preamble());
  switch (f.kind()) {
    case failure_kind::abort:
      out.list({std::string_view("Abort:: "), std::string_view(f.message())});
      return 1;
    case failure_kind::stop:
      out.stop_message(f.message());
      return 1;
    case failure_kind::usage:
      print_usage(out);
      if (!f.message().empty()) {
        out.record(" ");
        out.formatted("(2A)", {std::string_view(" >>>>>> Error near >>>>>>"),
                               without_trailing_blanks(f.message())});
      }
      return 2;
    case failure_kind::conversion:
      out.list({std::string_view(f.message())});
      return 2;
  }
  return 1;
}

}  // namespace

int run(const std::vector<std::string>& arguments, console& out, const wall_clock& clock) {
  int status = 0;
  try {
    status = encode(arguments, out, clock);
  } catch (const failure& f) {
    status = report_failure(f, out);
  } catch (const std::bad_alloc&) {
    out.stop_message(" fatal error : out of memory for the work arrays ");
    status = 1;
  }
  out.finish();
  return status;
}

int run(const std::vector<std::string>& arguments, console& out) {
  const wall_clock clock;
  return run(arguments, out, clock);
}

}  // namespace zabrel
