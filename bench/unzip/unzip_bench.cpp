// Unpacking throughput of velmora_lib::unzip against Debian's `unzip` on the
// same stored and deflated archives (made by Debian's `zip`) and a Deflate64
// one (made by Debian's 7-Zip), and against 7-Zip on a PPMd one (made by 7-Zip
// at -mx=5, as `unzip` has no PPMd), with the peak memory of both sides.
// --quick (CI, to show the figures): 16 MB once instead of 1 GB best of 3 (PPMd: a
// sixteenth of either).

#include "bench/machine_state.hpp"
#include "src/unzip/unzip.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

// Model-like contents: half noise, half repeated structure, so Deflate has
// real work and still shrinks it.
void write_payload(const fs::path& file, std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<char> block(64 * 1024);
  std::ofstream out(file, std::ios::binary);
  for (std::size_t written = 0; written < size; written += block.size()) {
    for (std::size_t i = 0; i < block.size(); i += 4) {
      const auto r = random();
      block[i] = static_cast<char>(r);
      block[i + 1] = static_cast<char>((r >> 8) & 0x0F);
      block[i + 2] = 0x3E;
      block[i + 3] = static_cast<char>(i & 0x7F);
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
  }
}

int run(const std::string& command) { return std::system(command.c_str()); }

// The command through the shell, as std::system runs it; `peak_kib` becomes the larger of
// itself and the command's peak resident size (the shell's, which counts what it waited for).
bool run_measured(const std::string& command, long& peak_kib) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) return false;
  peak_kib = std::max(peak_kib, usage.ru_maxrss);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

template <class F>
double best_seconds(int rounds, const fs::path& out, F unpack) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    fs::remove_all(out);
    const auto start = std::chrono::steady_clock::now();
    unpack();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  fs::remove_all(out);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  bench::print_machine_state("unzip bench");
  const std::size_t total = quick ? (16u << 20) : (1024u << 20);
  const int files = 4;
  const int rounds = quick ? 1 : 3;
  if (!fs::exists("/usr/bin/zip") || !fs::exists("/usr/bin/unzip") || !fs::exists("/usr/bin/7zz")) {
    std::cout << "unzip bench: Debian's zip, unzip and 7zip are needed; skipped\n";
    return 0;
  }
  const fs::path work = fs::path(VELMORA_FIXTURE_DIR) / "bench-unzip";
  fs::remove_all(work);
  fs::create_directories(work / "tree/model");
  for (int i = 0; i < files; ++i)
    write_payload(work / "tree/model" / ("part" + std::to_string(i) + ".bin"), total / files,
                  17u + static_cast<unsigned>(i));
  // PPMd decodes at a few MB/s on both sides, so it gets a sixteenth of the contents.
  const std::size_t ppmd_total = total / 16;
  fs::create_directories(work / "tree/small");
  write_payload(work / "tree/small/part.bin", ppmd_total, 17u);
  const std::string tree = "cd '" + (work / "tree").string() + "' && ";
  if (run(tree + "/usr/bin/zip -q -0 -r ../stored.zip model") != 0 ||
      run(tree + "/usr/bin/zip -q -6 -r ../deflated.zip model") != 0 ||
      run(tree + "/usr/bin/7zz a -bd -bso0 -tzip -mm=Deflate64 -mx=5 ../deflate64.zip model") != 0 ||
      run(tree + "/usr/bin/7zz a -bd -bso0 -tzip -mm=PPMd -mx=5 ../ppmd.zip small") != 0) {
    std::cerr << "unzip bench: zip failed\n";
    return 1;
  }
  fs::remove_all(work / "tree");
  std::printf("unzip bench: %zu MB of contents in %d files (PPMd: %zu MB in one), best of %d\n", total >> 20, files,
              ppmd_total >> 20, rounds);
  for (const std::string kind : {"stored", "deflated", "deflate64", "ppmd"}) {
    const auto archive = work / (kind + ".zip");
    const auto out = work / "out";
    const long rss_before = peak_rss_kib();
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    std::freopen("/dev/null", "w", stdout);
    bool ok = true;
    const double ours =
        best_seconds(rounds, out, [&] { ok = ok && velmora_lib::unzip(archive.string(), out.string()).ok(); });
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    const long rss_growth = peak_rss_kib() - rss_before;
    const bool by_7zip = kind == "ppmd";
    const std::string their_command =
        by_7zip ? "/usr/bin/7zz x -bd -bso0 -y '-o" + out.string() + "' '" + archive.string() + "'"
                : "/usr/bin/unzip -q -o '" + archive.string() + "' -d '" + out.string() + "'";
    long their_peak_kib = 0;
    const double theirs = best_seconds(rounds, out, [&] { ok = run_measured(their_command, their_peak_kib) && ok; });
    const double mb = static_cast<double>(by_7zip ? ppmd_total : total) / 1e6;
    std::printf("  %-9s archive %6.1f MB: velmora %7.1f MB/s (%.3f s), %s %7.1f MB/s (%.3f s), time ratio %.2fx%s\n",
                kind.c_str(), static_cast<double>(fs::file_size(archive)) / 1e6, mb / ours, ours,
                by_7zip ? "7-Zip" : "Debian unzip", mb / theirs, theirs, ours / theirs, ok ? "" : "  (a run FAILED)");
    std::printf("            peak RSS: velmora (bench process) %.1f MB, growth while unpacking %ld KiB; %s %.1f MB\n",
                static_cast<double>(peak_rss_kib()) / 1024.0, rss_growth, by_7zip ? "7-Zip" : "Debian unzip",
                static_cast<double>(their_peak_kib) / 1024.0);
  }
  fs::remove_all(work);
  return 0;
}
