// Unpacking throughput of velmora_lib::unzip against Debian's `unzip` on the
// same stored and deflated archives (made by Debian's `zip`) and a Deflate64
// one (made by Debian's 7-Zip), and against 7-Zip on a PPMd one (made by 7-Zip
// at -mx=5, as `unzip` has no PPMd), with the peak memory of both sides.
// --quick (CI, to show the figures): 16 MB once instead of 1 GB best of 3 (PPMd: a
// sixteenth of either). Times are wall and CPU (user + system) seconds, the
// best of the rounds each. A last row unpacks 100 KB of empty fixed-code
// blocks, bytes that are Deflate and Deflate64 alike, as either method.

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

double seconds_of(const rusage& usage) {
  const auto of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return of(usage.ru_utime) + of(usage.ru_stime);
}

double own_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return seconds_of(usage);
}

struct Times {
  double wall = 1e30;
  double cpu = 1e30;
};

void put_u16(std::string& out, unsigned value) { out += {static_cast<char>(value), static_cast<char>(value >> 8)}; }
void put_u32(std::string& out, std::uint32_t value) {
  put_u16(out, value & 0xFFFF);
  put_u16(out, value >> 16);
}

// One entry "empty.bin" of `size` bytes of empty non-final fixed-code blocks (10 bits each) and
// a final one; it unpacks to nothing.
void write_empty_blocks_zip(const fs::path& path, unsigned method, std::size_t size) {
  std::string data;
  std::uint32_t bits = 0;
  int filled = 0;
  for (bool last = false; !last;) {
    last = data.size() + 2 >= size;
    bits |= (last ? 3u : 2u) << filled;  // the final bit, type 1; the end of the block is 7 zero bits
    filled += 10;
    while (filled >= 8) {
      data += static_cast<char>(bits);
      bits >>= 8;
      filled -= 8;
    }
  }
  if (filled > 0) data += static_cast<char>(bits);
  const std::string name = "empty.bin";
  const auto header = [&](std::uint32_t signature, bool central) {
    std::string h;
    put_u32(h, signature);
    if (central) put_u16(h, 0x031E);
    put_u16(h, 20);
    put_u16(h, 0);
    put_u16(h, method);
    put_u32(h, 0);  // time and date
    put_u32(h, 0);  // CRC-32 of nothing
    put_u32(h, static_cast<std::uint32_t>(data.size()));
    put_u32(h, 0);
    put_u16(h, static_cast<unsigned>(name.size()));
    put_u16(h, 0);
    if (central) {
      put_u32(h, 0);  // comment length, disk, internal attributes
      put_u16(h, 0);
      put_u32(h, 0100644u << 16);
      put_u32(h, 0);  // the local header's offset
    }
    return h + name;
  };
  const std::string local = header(0x04034b50, false) + data;
  const std::string central = header(0x02014b50, true);
  std::string end;
  put_u32(end, 0x06054b50);
  put_u32(end, 0);
  put_u16(end, 1);
  put_u16(end, 1);
  put_u32(end, static_cast<std::uint32_t>(central.size()));
  put_u32(end, static_cast<std::uint32_t>(local.size()));
  put_u16(end, 0);
  std::ofstream(path, std::ios::binary) << local << central << end;
}

// The command through the shell, as std::system runs it; `peak_kib` becomes the larger of
// itself and the command's peak resident size (the shell's, which counts what it waited for).
bool run_measured(const std::string& command, long& peak_kib, double& cpu_seconds) {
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
  cpu_seconds = seconds_of(usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// `unpack` gives the CPU seconds it cost.
template <class F>
Times best_times(int rounds, const fs::path& out, F unpack) {
  Times best;
  for (int i = 0; i < rounds; ++i) {
    fs::remove_all(out);
    const auto start = std::chrono::steady_clock::now();
    const double cpu = unpack();
    best.wall = std::min(best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    best.cpu = std::min(best.cpu, cpu);
  }
  fs::remove_all(out);
  return best;
}

// Our unpacking, its progress lines sent to /dev/null.
Times ours_quietly(int rounds, const fs::path& archive, const fs::path& out, bool& ok) {
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  std::freopen("/dev/null", "w", stdout);
  const Times times = best_times(rounds, out, [&] {
    const double start = own_cpu_seconds();
    ok = velmora_lib::unzip(archive.string(), out.string()).ok() && ok;
    return own_cpu_seconds() - start;
  });
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  return times;
}

Times theirs(int rounds, const std::string& command, const fs::path& out, long& peak_kib, bool& ok) {
  return best_times(rounds, out, [&] {
    double cpu = 0;
    ok = run_measured(command, peak_kib, cpu) && ok;
    return cpu;
  });
}

std::string unzip_command(const fs::path& archive, const fs::path& out) {
  return "/usr/bin/unzip -q -o '" + archive.string() + "' -d '" + out.string() + "'";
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
    bool ok = true;
    const Times ours = ours_quietly(rounds, archive, out, ok);
    const long rss_growth = peak_rss_kib() - rss_before;
    const bool by_7zip = kind == "ppmd";
    const std::string their_command =
        by_7zip ? "/usr/bin/7zz x -bd -bso0 -y '-o" + out.string() + "' '" + archive.string() + "'"
                : unzip_command(archive, out);
    long their_peak_kib = 0;
    const Times peer = theirs(rounds, their_command, out, their_peak_kib, ok);
    const double mb = static_cast<double>(by_7zip ? ppmd_total : total) / 1e6;
    std::printf(
        "  %-9s archive %6.1f MB: velmora %7.1f MB/s (%.3f s, CPU %.3f s), %s %7.1f MB/s (%.3f s, CPU %.3f s), "
        "time ratio %.2fx, CPU ratio %.2fx%s\n",
        kind.c_str(), static_cast<double>(fs::file_size(archive)) / 1e6, mb / ours.wall, ours.wall, ours.cpu,
        by_7zip ? "7-Zip" : "Debian unzip", mb / peer.wall, peer.wall, peer.cpu, ours.wall / peer.wall,
        ours.cpu / peer.cpu, ok ? "" : "  (a run FAILED)");
    std::printf("            peak RSS: velmora (bench process) %.1f MB, growth while unpacking %ld KiB; %s %.1f MB\n",
                static_cast<double>(peak_rss_kib()) / 1024.0, rss_growth, by_7zip ? "7-Zip" : "Debian unzip",
                static_cast<double>(their_peak_kib) / 1024.0);
  }
  // 100 KB of empty blocks, the same bytes as either method: a hostile member must cost
  // Deflate64 no more than it costs Deflate.
  for (const unsigned method : {8u, 9u}) {
    const auto archive = work / ("empty-blocks-" + std::to_string(method) + ".zip");
    const auto out = work / "out";
    write_empty_blocks_zip(archive, method, 100 * 1000);
    bool ok = true;
    const Times ours = ours_quietly(rounds, archive, out, ok);
    long their_peak_kib = 0;
    const Times peer = theirs(rounds, unzip_command(archive, out), out, their_peak_kib, ok);
    std::printf(
        "  100 KB of empty fixed blocks as %-9s: velmora %.4f s (CPU %.4f s), Debian unzip %.4f s (CPU %.4f s)%s\n",
        method == 8 ? "Deflate" : "Deflate64", ours.wall, ours.cpu, peer.wall, peer.cpu, ok ? "" : "  (a run FAILED)");
  }
  fs::remove_all(work);
  return 0;
}
