// SPDX-License-Identifier: MIT
// Whole-file encode of a generated 60 s stereo 44.1 kHz music-like clip at the default
// 128 kbit/s through the command-line tool's code, in this process: times realtime (audio
// seconds per wall second) and CPU time (of all threads) per file, on one thread and on one per
// hardware thread, with the AVX2 kernels where the processor has them (simd 1) and with the
// baseline kernels forced (simd 0, ZABREL_SIMD=0).
//
// After the timed runs, the zabrel executable (this build's, or --tool=PATH) encodes the clip as
// a child process, at the default rate and at -b 1 on one thread and at the default rate on 16:
// its peak resident memory, and, when valgrind is on the PATH (and --no_valgrind is not given),
// the instructions it executes per second of audio on one thread.
//
//     build/zabrel_bench --benchmark_filter=whole_file [--tool=PATH] [--no_valgrind]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/signals.h"
#include "support/wav_file.h"
#include "tool/console.h"
#include "tool/run.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t clip_rate = 44100;
constexpr int32_t clip_seconds = 60;

// The thread counts timed: one, and one per hardware thread.
std::vector<int64_t> thread_counts() {
  const int64_t hardware = std::thread::hardware_concurrency();
  if (hardware <= 1) return {1};
  return {1, hardware};
}

// The clip, written once per process into a directory removed at exit.
struct clip_file {
  clip_file() : dir(zabrel_test::fresh_directory("bench")), base((dir / "music60").string()) {
    zabrel_test::wav_layout layout;
    layout.channels = 2;
    layout.sample_rate = clip_rate;
    zabrel_test::write_wav(base + ".wav",
                           zabrel_test::music_like(clip_rate, clip_rate * clip_seconds), layout);
  }
  ~clip_file() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path dir;
  std::string base;
};

const clip_file& clip() {
  static const clip_file file;
  return file;
}

// The tool's arguments for one encode of the clip.
std::vector<std::string> tool_arguments(int64_t threads, const std::vector<std::string>& extra) {
  std::vector<std::string> arguments = extra;
  arguments.push_back("-threads");
  arguments.push_back(std::to_string(threads));
  arguments.push_back(clip().base);
  return arguments;
}

bool whole_file_ran = false;  // the child-process figures follow only the whole-file runs

void bm_whole_file(benchmark::State& state) {
  whole_file_ran = true;
  const bool simd = state.range(0) != 0;
  const std::vector<std::string> arguments = tool_arguments(state.range(1), {"-noinfo"});
  if (simd)
    ::unsetenv("ZABREL_SIMD");
  else
    ::setenv("ZABREL_SIMD", "0", 1);
  for (auto _ : state) {
    std::ostringstream text;
    zabrel::console out(text);
    const int status = zabrel::run(arguments, out);
    if (status != 0) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(status);
  }
  ::unsetenv("ZABREL_SIMD");
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(clip_seconds) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void register_benchmarks() {
  for (const int64_t simd : {1, 0})
    for (const int64_t threads : thread_counts())
      benchmark::RegisterBenchmark("whole_file", bm_whole_file)
          ->Args({simd, threads})
          ->ArgNames({"simd", "threads"})
          ->Unit(benchmark::kMillisecond)
          ->MinTime(2.0)
          ->MeasureProcessCPUTime()
          ->UseRealTime();
}

// Runs command with its output discarded; true when it ends with status 0.
bool run_child(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The VmHWM line of /proc/pid/status in KiB, or -1.
long peak_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Runs command with its output discarded and returns its peak resident memory in KiB (nothing
// when it fails). The child is traced so that its memory can be read just before it exits: the
// rusage of a child also counts the memory of this process, from which it was forked.
std::optional<long> peak_memory_of(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  long peak = -1;
  int status = 0;
  bool first_stop = true;
  while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    int deliver = 0;
    if (first_stop) {  // the stop at exec
      first_stop = false;
      ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
    } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      peak = peak_kib(pid);
    } else {
      deliver = WSTOPSIG(status);
    }
    ::ptrace(PTRACE_CONT, pid, nullptr, deliver);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || peak < 0) return std::nullopt;
  return peak;
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::istringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
  return false;
}

// Instructions of one encode under callgrind, read from the summary line of its output file.
std::optional<double> instructions(const std::string& tool, const std::vector<std::string>& extra) {
  const std::string out_file = (clip().dir / "callgrind.out").string();
  std::vector<std::string> command = {"valgrind", "--tool=callgrind",
                                      "--callgrind-out-file=" + out_file, tool};
  for (const std::string& a : tool_arguments(1, extra)) command.push_back(a);
  if (!run_child(command)) return std::nullopt;
  std::ifstream in(out_file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("summary:", 0) == 0) return std::stod(line.substr(8));
  return std::nullopt;
}

void measure_tool(const std::string& tool, bool use_valgrind) {
  std::printf("\n%s on the %d s clip (child process):\n", tool.c_str(), clip_seconds);
  const struct {
    const char* name;
    int64_t threads;
    std::vector<std::string> extra;
  } runs[] = {{"128 kbit/s", 1, {"-noinfo"}},
              {"-b 1", 1, {"-noinfo", "-b", "1"}},
              {"128 kbit/s", 16, {"-noinfo"}}};
  for (const auto& run : runs) {
    std::vector<std::string> command = {tool};
    for (const std::string& a : tool_arguments(run.threads, run.extra)) command.push_back(a);
    const std::optional<long> rss = peak_memory_of(command);
    if (!rss) {
      std::printf("  %-10s %2lld threads  encode failed\n", run.name,
                  static_cast<long long>(run.threads));
      continue;
    }
    std::printf("  %-10s %2lld threads  peak RSS %6.2f MB", run.name,
                static_cast<long long>(run.threads), static_cast<double>(*rss) / 1024.0);
    if (use_valgrind && run.threads == 1) {
      const std::optional<double> count = instructions(tool, run.extra);
      if (count)
        std::printf("   %6.1f M instructions per audio second", *count / clip_seconds / 1e6);
      else
        std::printf("   (callgrind failed)");
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string tool = (fs::canonical("/proc/self/exe").parent_path() / "zabrel").string();
  bool use_valgrind = true;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--tool=", 0) == 0) {
      tool = argument.substr(7);
    } else if (argument == "--no_valgrind") {
      use_valgrind = false;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  register_benchmarks();
  const size_t ran = benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (ran > 0 && whole_file_ran) measure_tool(tool, use_valgrind && on_path("valgrind"));
  return 0;
}
