// SPDX-License-Identifier: MIT
// The Python binding (module zabrel._zabrel): zabrel::encoder for NumPy arrays of int16, float32
// or float64, shaped (n,) for mono or (n, channels). Every refusal is zabrel.Error with the
// library's message; frames are coded with the GIL released.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <zabrel/encoder.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace py = pybind11;

namespace {

// A refused call or argument: zabrel.Error, as the library's own refusals.
[[noreturn]] void refuse(const std::string& message) {
  // The noreturn mark lets a value-returning function such as transient_from end in a call to this
  // one without a return statement. Throwing the library's own type means one registered
  // translation covers both the binding's refusals and the library's.
  throw zabrel::error(zabrel::error_kind::invalid_argument, message);
}

using field = std::variant<bool zabrel::settings::*, int zabrel::settings::*,
                           double zabrel::settings::*, zabrel::transient_block zabrel::settings::*>;

// Pairs a keyword name with a pointer to the member it sets. Which alternative of the variant is
// held also records the member's type, so a table entry needs no separate type tag and set_field
// picks its check from it.
struct named_field {
  const char* name;
  field member;
};

// Every zabrel::settings field, under its C++ name.
const named_field settings_fields[] = {
    {"bitrate_index", &zabrel::settings::bitrate_index},
    {"crc", &zabrel::settings::crc},
    {"vbr", &zabrel::settings::vbr},
    {"rio500", &zabrel::settings::rio500},
    {"copyright", &zabrel::settings::copyright},
    {"original", &zabrel::settings::original},
    {"transient", &zabrel::settings::transient},
    {"short_and_mixed", &zabrel::settings::short_and_mixed},
    {"switch_threshold", &zabrel::settings::switch_threshold},
    {"mid_side", &zabrel::settings::mid_side},
    {"xms", &zabrel::settings::xms},
    {"mask", &zabrel::settings::mask},
    {"ath_min", &zabrel::settings::ath_min},
    {"ath_max", &zabrel::settings::ath_max},
    {"a", &zabrel::settings::a},
    {"p", &zabrel::settings::p},
    {"factor", &zabrel::settings::factor},
    {"pm", &zabrel::settings::pm},
    {"antialias", &zabrel::settings::antialias},
    {"cut", &zabrel::settings::cut},
    {"cuth", &zabrel::settings::cuth},
    {"xing", &zabrel::settings::xing},
    {"simd", &zabrel::settings::simd},
    {"threads", &zabrel::settings::threads},
    {"resample", &zabrel::settings::resample},
};

// The match is exact and case-sensitive, so "Short" is refused. A value that is not a string skips
// the comparisons and ends at the same refusal.
zabrel::transient_block transient_from(const py::handle& value) {
  if (py::isinstance<py::str>(value)) {
    const std::string name = value.cast<std::string>();
    if (name == "long") return zabrel::transient_block::long_block;
    if (name == "short") return zabrel::transient_block::short_block;
    if (name == "mixed") return zabrel::transient_block::mixed_block;
  }
  refuse("transient must be \"long\", \"short\" or \"mixed\"");
}

// Sets one field from a keyword argument; a value of the wrong type is refused (a bool is not
// taken for a number, nor a number for a bool).
void set_field(zabrel::settings& s, const std::string& name, const py::handle& value) {
  // A linear search that handles one keyword per call; a name found in no entry falls out of the
  // loop to the refusal at the end.
  for (const named_field& f : settings_fields) {
    if (name != f.name) continue;
    // In Python bool is a subclass of int, so True also passes an int check. It has to be
    // recognised separately for the number branches to turn it away.
    const bool is_bool = py::isinstance<py::bool_>(value);
    std::visit(
        [&](auto member) {
          using type = std::remove_reference_t<decltype(s.*member)>;
          // The choice is made at compile time because the lambda is instantiated once per member
          // type. With a plain if, every assignment would have to compile for every type, and a
          // transient_block member could not take an int or a double.
          if constexpr (std::is_same_v<type, bool>) {
            if (!is_bool) refuse(name + " must be True or False");
            s.*member = value.cast<bool>();
          } else if constexpr (std::is_same_v<type, int>) {
            if (is_bool || !py::isinstance<py::int_>(value)) refuse(name + " must be an integer");
            s.*member = value.cast<int>();
          } else if constexpr (std::is_same_v<type, double>) {
            // A Python int is accepted for a floating-point setting, so 2 is stored as 2.0. The
            // reverse does not hold: an integer setting given 2.0 is refused.
            if (is_bool || !(py::isinstance<py::float_>(value) || py::isinstance<py::int_>(value))) {
              refuse(name + " must be a number");
            }
            s.*member = value.cast<double>();
          } else {
            s.*member = transient_from(value);
          }
        },
        f.member);
    return;
  }
  refuse("unknown setting \"" + name + "\"");
}

// The options' settings, then the keyword settings over them.
zabrel::settings settings_of(const std::vector<std::string>& options, const py::kwargs& keywords) {
  // The order decides who wins: when an option and a keyword set the same field, the keyword's
  // value overwrites the one read from the option list. Fields named by neither keep what
  // settings_from_options gave them.
  zabrel::settings s = zabrel::settings_from_options(options);
  for (const auto& [key, value] : keywords) set_field(s, key.cast<std::string>(), value);
  return s;
}

// The samples of an array: int16, float32 or float64, shaped (n,) for mono or (n, channels),
// copied only when not contiguous in C order.
struct samples {
  // Holds a reference to the Python array, which keeps the memory behind data() alive as long as
  // this struct exists.
  py::array array;
  int channels;

  const void* data() const { return array.data(); }
  // Counts values over all channels, as the encoder expects for interleaved input: shape (1000, 2)
  // gives 2000, not 1000.
  std::size_t count() const { return static_cast<std::size_t>(array.size()); }
};

// Checks run from the object's type through dtype and shape to memory layout, so a refused array
// is never copied. With channels empty the shape alone sets the channel count; otherwise the shape
// has to agree with it.
samples samples_of(const py::handle& object, std::optional<int> channels) {
  if (!py::isinstance<py::array>(object)) refuse("samples must be a NumPy array");
  // Adds a reference without converting anything, which is valid only because the check above has
  // shown that the object is an array.
  py::array array = py::reinterpret_borrow<py::array>(object);
  const py::dtype type = array.dtype();
  // Equality of dtypes includes byte order, so a byte-swapped int16 array is refused here. The
  // data is later read through a raw pointer as native values and would otherwise come out wrong.
  if (!type.equal(py::dtype::of<std::int16_t>()) && !type.equal(py::dtype::of<float>()) &&
      !type.equal(py::dtype::of<double>())) {
    refuse("samples must be int16, float32 or float64, not " +
           py::str(static_cast<const py::handle&>(type)).cast<std::string>());
  }
  int found = 0;
  if (array.ndim() == 1) {
    found = 1;
  } else if (array.ndim() == 2) {
    // The second dimension is taken as channels: (1000, 2) is stereo with 1000 samples per
    // channel, while (2, 1000) counts as 1000 channels.
    found = static_cast<int>(array.shape(1));
  } else {
    refuse("samples must have shape (n,) or (n, channels), not " + std::to_string(array.ndim()) +
           " dimensions");
  }
  // For a mono encoder both (n,) and (n, 1) give found = 1 and pass. For a stereo one a flat array
  // is refused even if its values are already interleaved.
  if (channels && found != *channels) {
    refuse("samples for " + std::to_string(*channels) + " channel" + (*channels == 1 ? "" : "s") +
           " must have shape " + (*channels == 1 ? "(n,) or (n, 1)" : "(n, 2)") + ", not " +
           py::str(array.attr("shape")).cast<std::string>());
  }
  // C order puts the channels of one sample side by side, which is the interleaving the encoder
  // reads. A Fortran-ordered (3, 2) array lies in memory as L0 L1 L2 R0 R1 R2 and is copied to L0
  // R0 L1 R1 L2 R2. A stepped slice such as x[::2] is copied too, since its values have gaps
  // between them.
  if (!(array.flags() & py::array::c_style)) {
    array = py::array::ensure(array, py::array::c_style);
  }
  return {array, found};
}

// Wraps one zabrel::encoder for Python. Each call checks and converts its Python arguments with
// the GIL held, codes into a plain C++ vector with it released, and builds the bytes object once
// it is held again.
class python_encoder {
 public:
  // Settings are resolved first and the encoder is built from them, so a bad option or keyword
  // throws before any encoder exists.
  python_encoder(int sample_rate, int channels, const std::vector<std::string>& options,
                 const py::kwargs& keywords)
      : settings_(settings_of(options, keywords)), encoder_(settings_, sample_rate, channels),
        sample_rate_(sample_rate), channels_(channels) {}

  py::bytes encode(const py::handle& object) { return take(object, true); }
  py::bytes feed(const py::handle& object) { return take(object, false); }

  py::bytes finish() {
    std::vector<std::uint8_t> out;
    {
      // The destructor takes the GIL back at the end of the block, also when finish throws, so the
      // exception is translated and the bytes object is made with the lock held.
      py::gil_scoped_release unlocked;
      encoder_.finish(out);
    }
    return as_bytes(out);
  }

  py::bytes info_frame() const { return as_bytes(encoder_.info_frame()); }

  std::int64_t frames() const { return encoder_.frames(); }
  int threads() const { return encoder_.threads(); }
  std::int64_t clipped_samples() const { return encoder_.clipped_samples(); }
  int sample_rate() const { return sample_rate_; }
  int coded_rate() const { return encoder_.coded_rate(); }
  int channels() const { return channels_; }
  bool xing() const { return settings_.xing; }

  py::dict statistics() const {
    // The reference is to the encoder's own counters, but the values are converted into new Python
    // objects, so a dict already returned does not change as coding goes on.
    const zabrel::statistics& c = encoder_.statistics();
    py::dict d;
    d["blocks_long"] = c.blocks_long;
    d["blocks_short"] = c.blocks_short;
    d["blocks_mixed"] = c.blocks_mixed;
    d["blocks_type1"] = c.blocks_type1;
    d["blocks_type3"] = c.blocks_type3;
    d["stereo_ms"] = c.stereo_ms;
    d["stereo_ns1"] = c.stereo_ns1;
    d["stereo_ns2"] = c.stereo_ns2;
    d["switch_count_a"] = c.switch_count_a;
    d["switch_count_b"] = c.switch_count_b;
    d["long_sf_granules"] = c.long_sf_granules;
    d["short_sf_granules"] = c.short_sf_granules;
    d["long_sf_sum"] = c.long_sf_sum;
    d["short_sf_sum"] = c.short_sf_sum;
    d["preflag_count"] = c.preflag_count;
    d["scalefac_scale_count"] = c.scalefac_scale_count;
    d["subblock_gain_count"] = c.subblock_gain_count;
    d["max_distortion"] = c.max_distortion;
    d["table_select_histogram"] = c.table_select_histogram;
    d["count1_table_histogram"] = c.count1_table_histogram;
    d["bitrate_histogram"] = c.bitrate_histogram;
    return d;
  }

 private:
  // Copies the bytes into a Python object, so the result does not depend on the vector. An empty
  // vector gives b"", the normal answer when the samples complete no frame.
  static py::bytes as_bytes(const std::vector<std::uint8_t>& out) {
    return py::bytes(reinterpret_cast<const char*>(out.data()), out.size());
  }

  py::bytes take(const py::handle& object, bool wait) {
    // Declared outside the unlocked block, as is the dtype below, so that their Python references
    // are dropped only after the GIL is held again. Without a copy, data() points into the
    // caller's array, which must therefore stay unchanged until the call returns.
    const samples in = samples_of(object, channels_);
    const py::dtype type = in.array.dtype();
    std::vector<std::uint8_t> out;
    {
      py::gil_scoped_release unlocked;  // the array is held by `in`
      // samples_of let only three dtypes through, so a signed integer kind can only be int16, and
      // an item size of 4 among the rest can only be float32. What remains is float64.
      if (type.kind() == 'i') {
        call(static_cast<const std::int16_t*>(in.data()), in.count(), out, wait);
      } else if (type.itemsize() == 4) {
        call(static_cast<const float*>(in.data()), in.count(), out, wait);
      } else {
        call(static_cast<const double*>(in.data()), in.count(), out, wait);
      }
    }
    return as_bytes(out);
  }

  // The sample type carries through to the encoder's overloaded encode and feed, so each dtype is
  // passed on without conversion here. It runs without the GIL and must not touch Python objects.
  template <typename Sample>
  void call(const Sample* data, std::size_t count, std::vector<std::uint8_t>& out, bool wait) {
    if (wait) {
      encoder_.encode(data, count, out);
    } else {
      encoder_.feed(data, count, out);
    }
  }

  // Declared before encoder_ because members are initialised in declaration order and the
  // encoder's constructor reads it. It is also kept for xing().
  zabrel::settings settings_;
  zabrel::encoder encoder_;
  int sample_rate_;
  int channels_;
};

// The whole stream of an array, the tag frame in place with xing.
py::bytes encode_all(const py::handle& object, int sample_rate,
                     const std::vector<std::string>& options, const py::kwargs& keywords) {
  // No channel count is given here, so the array's shape decides how many channels the encoder is
  // made for.
  const samples in = samples_of(object, std::nullopt);
  python_encoder enc(sample_rate, in.channels, options, keywords);
  // Passes the array already checked and made contiguous, so the second pass through samples_of in
  // encode makes no further copy and finds the same channel count.
  std::string stream = enc.encode(in.array);
  stream += std::string(enc.finish());
  if (enc.xing()) {
    // Asked for only after finish, when the tag frame can be made. It replaces exactly as many
    // bytes as it has, so the zero bytes reserved at the start are overwritten and the audio
    // frames behind them do not move.
    const std::string tag = enc.info_frame();
    stream.replace(0, tag.size(), tag);
  }
  return py::bytes(stream);
}

}  // namespace

PYBIND11_MODULE(_zabrel, m) {
  m.doc() = "ZABREL's MPEG-1 Layer III encoder: the binding of <zabrel/encoder.h>.";
  // zabrel.Error (a ValueError) carries the message of every zabrel::error.
  py::register_exception<zabrel::error>(m, "Error", PyExc_ValueError);
  m.def("version", &zabrel::version, "The library's version, \"major.minor.patch\".");
  m.attr("DELAY_SAMPLES") = zabrel::encoder::delay_samples;
  m.attr("MAX_THREADS") = zabrel::encoder::max_threads;
  m.def(
      "bitrate_table",
      [](int coded_rate) {
        // Copied into a vector so that Python gets a list of its own. The histogram starts one
        // index later than this table: bitrate_histogram[0] counts the frames coded at the rate in
        // entry 1.
        const auto& table = zabrel::bitrate_table(coded_rate);
        return std::vector<int>(table.begin(), table.end());
      },
      py::arg("coded_rate"),
      "bitrate_table(coded_rate) -> list\n\n"
      "kbit/s by bitrate_index 0..14 (0 unused) of a stream coded at coded_rate Hz "
      "(Encoder.coded_rate), as statistics' bitrate_histogram[index - 1] counts them: 32 to 320 "
      "from 32000 Hz up, 8 to 160 below.");
  // The keywords parameter has no py::arg of its own: it collects whatever matches none of the
  // three named arguments. A misspelt argument name therefore arrives in set_field and is refused
  // as an unknown setting.
  m.def("encode", &encode_all, py::arg("samples"), py::arg("sample_rate"),
        py::arg("options") = std::vector<std::string>{},
        "encode(samples, sample_rate, options=[], **settings) -> bytes\n\n"
        "The whole MP3 stream of a NumPy array (int16, float32 or float64; shape (n,) for mono "
        "or (n, channels)), with the Xing/Info frame in place when xing is set. options are the "
        "zabrel tool's encoding options, one string each; settings are zabrel::settings fields "
        "by name, applied over the options.");
  // The properties call their getters at every access, so frames and statistics show the state
  // after the latest call. Reading statistics builds a new dict each time; keep it in a variable
  // to look at several counters.
  py::class_<python_encoder>(m, "Encoder",
                             "Encoder(sample_rate, channels, options=[], **settings): an MP3 "
                             "stream made from samples given in pieces of any size.")
      .def(py::init<int, int, const std::vector<std::string>&, const py::kwargs&>(),
           py::arg("sample_rate"), py::arg("channels"),
           py::arg("options") = std::vector<std::string>{})
      .def("encode", &python_encoder::encode, py::arg("samples"),
           "The bytes of every frame the samples complete.")
      .def("feed", &python_encoder::feed, py::arg("samples"),
           "Like encode, but returns without waiting for the frames other threads are still "
           "coding: the frames that are done; the rest come with later calls and finish.")
      .def("finish", &python_encoder::finish, "Ends the stream: the bytes of its last frames.")
      .def("info_frame", &python_encoder::info_frame,
           "With xing, after finish: the Xing/Info frame to write over the zero bytes at the "
           "start of the stream.")
      .def_property_readonly("frames", &python_encoder::frames, "Audio frames made so far.")
      .def_property_readonly("threads", &python_encoder::threads,
                             "Threads coding frames, the calling one included.")
      .def_property_readonly("clipped_samples", &python_encoder::clipped_samples,
                             "Float samples beyond full scale (clipped) or NaN (taken as 0).")
      .def_property_readonly("sample_rate", &python_encoder::sample_rate)
      .def_property_readonly("coded_rate", &python_encoder::coded_rate)
      .def_property_readonly("channels", &python_encoder::channels)
      .def_property_readonly("statistics", &python_encoder::statistics,
                             "The run's counters (block types, stereo modes, scalefactors, "
                             "Huffman tables, bit rates) as a dict.");
}
