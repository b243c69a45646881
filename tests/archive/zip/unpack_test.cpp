/*
 * Drives unpack end to end. Each test builds an archive with write_zip, or takes a 7-Zip fixture,
 * or runs the zip tool, then unpacks it into out_ and checks the written files, their modes, the
 * returned entry count, the printed lines or the exact error text. The Unpack fixture owns a
 * temporary root holding archive.zip and the out folder, and sets umask 022 so the expected modes
 * are fixed. Deflate64 and PPMd entries are given as raw bytes, because compress throws for those
 * methods. Loops reuse one out_, so some tests clear it before each case.
 */
#include "archive/zip/zip.hpp"

#include "deflate64_writer.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_folder.hpp"
#include "zip_writer.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace archive::zip {
namespace {

namespace fs = std::filesystem;
using testing::Deflate64Writer;
using testing::TestEntry;
using testing::unix_attributes;
using testing::write_zip;

// A file that cannot be opened reads as an empty string, so a missing output shows up as a content
// mismatch rather than an exception.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// lstat reports on the link itself, not its target. The mask keeps the permission and special bits
// and drops the file type, so 0100755 reads as 0755. If lstat fails, info stays zeroed and the
// result is 0.
std::uint32_t mode_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

class Unpack : public ::testing::Test {
 protected:
  // With umask 022, an entry created with default permissions comes out 0644. The mode tests
  // depend on this.
  void SetUp() override {
    old_mask_ = ::umask(022);
    archive_ = root_ / "archive.zip";
    out_ = root_ / "out";
  }
  // Every entry writable again, so the folder can go.
  void TearDown() override {
    ::umask(old_mask_);
    // Entries such as the 0555 folder from the mode test would otherwise block removal of the
    // temporary root. Links are skipped so a link's target outside the root is never changed.
    for (auto& entry : fs::recursive_directory_iterator(root_.path()))
      if (!entry.is_symlink()) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
  }
  // Each call rewrites archive_ from scratch but leaves out_ as it is. Repeated runs therefore
  // land on top of earlier output.
  common::Result<std::uint64_t> run(const std::vector<TestEntry>& entries, bool zip64 = false) {
    write_zip(archive_, entries, zip64);
    return unpack(archive_.string(), out_.string());
  }

  test_support::TempFolder root_{"unzip"};
  fs::path archive_, out_;
  mode_t old_mask_ = 0;
};

TEST_F(Unpack, FolderFileAndClimbingName) {
  test_support::LogCapture log;
  // Three entries: a folder, a file inside it, and a name that climbs out of out_.
  auto result = run({{"models/", ""}, {"models/vocab.txt", "a b c"}, {"../evil.txt", "evil"}});
  const auto printed = log.out();
  const auto warned = log.err();
  ASSERT_TRUE(result) << result.error();
  // The count includes the skipped climbing entry. Only entries 0 and 1 are printed, and only the
  // file line carries a byte count.
  EXPECT_EQ(*result, 3u);
  EXPECT_EQ(printed, "File 0 extracted to \"" + (out_ / "models/").string() + "\"\nFile 1 extracted to \"" +
                         (out_ / "models/vocab.txt").string() + "\" (5 bytes)\n");
  EXPECT_NE(warned.find("../evil.txt"), std::string::npos);
  EXPECT_EQ(read_file(out_ / "models/vocab.txt"), "a b c");
  // The climbing name would have resolved to root_/evil.txt. Nothing may appear there.
  EXPECT_FALSE(fs::exists(root_ / "evil.txt"));
}

TEST_F(Unpack, UnsafeNamesAreSkipped) {
  struct Case {
    std::string name;
    bool written;
    const char* lands_at;
  };
  // Names that leave out_ or are absolute are dropped, but still count as 1. Names whose ".."
  // stays inside out_ are written at their resolved place, for example "deep/er/../../back.txt"
  // lands at out_/back.txt.
  const std::vector<Case> cases = {
      {"/abs.txt", false, nullptr},
      {"a/../../up.txt", false, nullptr},
      {"../../up2.txt", false, nullptr},
      {"C:/drive.txt", false, nullptr},
      {"\\\\server\\share", false, nullptr},
      {std::string("nul\0byte", 8), false, nullptr},
      {"a/../inside.txt", true, "inside.txt"},
      {"./dot/x.txt", true, "dot/x.txt"},
      {"deep/er/../../back.txt", true, "back.txt"},
  };
  for (const auto& c : cases) {
    // Each case starts without out_, so a skipped name can be checked by out_ not existing at all.
    fs::remove_all(out_);
    ::testing::internal::CaptureStderr();
    auto result = run({{c.name, "data"}});
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(*result, 1u);
    if (c.written) {
      EXPECT_EQ(read_file(out_ / c.lands_at), "data") << c.name;
    } else {
      // A skipped entry must not even create the output folder.
      EXPECT_FALSE(fs::exists(out_)) << c.name << " created something";
    }
  }
  EXPECT_FALSE(fs::exists(root_ / "up.txt"));
  EXPECT_FALSE(fs::exists("/abs.txt"));
}

TEST_F(Unpack, EveryMethodRoundTrips) {
  std::string text;
  // Multiplying by 7919 and taking the result mod 1000 scatters the numbers. The 20000 lines then
  // have some repetition to compress, but are not a single run.
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  const std::vector<std::uint16_t> methods = {testing::kStored, testing::kDeflate,   testing::kBzip2,
                                              testing::kLzma,   testing::kLzmaSized, testing::kZstd};
  for (std::uint16_t method : methods) {
    // Each method gets its own file name plus a zero-length entry. The empty entry checks that
    // every method handles empty input. empty.bin is simply overwritten on each pass.
    auto result = run({{"m/" + std::to_string(method) + ".txt", text, method}, {"empty.bin", "", method}});
    ASSERT_TRUE(result) << "method " << method << ": " << result.error();
    EXPECT_EQ(read_file(out_ / ("m/" + std::to_string(method) + ".txt")), text) << "method " << method;
    EXPECT_EQ(read_file(out_ / "empty.bin"), "");
  }
}

TEST_F(Unpack, EntryFailuresNameTheStep) {
  const std::string text(100000, 'x');
  TestEntry bad_crc{"bad.txt", "hello", testing::kDeflate};
  // The data and sizes are right; only the recorded CRC-32 is wrong, so the mismatch is found
  // after decompressing.
  bad_crc.crc = 1234;
  TestEntry encrypted{"secret.txt", "hello"};
  // Bit 0 of the general flags marks the entry as encrypted. It is refused while reading, so the
  // message says "read" rather than "write".
  encrypted.flags = 1;
  TestEntry bomb{"bomb.bin", text, testing::kDeflate};
  // 100000 bytes deflated, but only 1000 recorded. Extraction has to stop at 1000 bytes instead of
  // filling the disk.
  bomb.recorded_size = 1000;
  TestEntry damaged{"damaged.bin", "", testing::kDeflate};
  damaged.raw = std::string("\xff\xff\xff\xff", 4);
  TestEntry truncated{"short.bin", text, testing::kDeflate};
  // The flags pointer lets compress set method-specific bits. The first 20 bytes of the deflated
  // stream hold no end of block.
  truncated.raw = testing::compress(testing::kDeflate, text, &truncated.flags).substr(0, 20);
  TestEntry stored_short{"few.txt", "hello"};
  // A stored entry holds 5 bytes, but 10 are recorded. The compressed size written is the real 5,
  // so the data runs out before the recorded size.
  stored_short.recorded_size = 10;
  TestEntry deflated_short{"few.bin", text, testing::kDeflate};
  // 100000 + 1 = 100001, which is the size named in the expected message.
  deflated_short.recorded_size = text.size() + 1;
  // 317 bytes whose header asks for a 4 GiB dictionary.
  TestEntry greedy_lzma{"greedy.bin", "", testing::kLzma};
  // 9 header bytes plus 308 zeros make the 317 bytes. The recorded 1 MiB size is never reached,
  // because the memory check comes first.
  greedy_lzma.raw = std::string("\x14\x09\x05\x00\x5d\xff\xff\xff\xff", 9) + std::string(308, '\0');
  greedy_lzma.recorded_size = 1 << 20;
  const std::vector<std::pair<TestEntry, std::string>> cases = {
      {bad_crc, "Failed to write file: Invalid checksum"},
      {encrypted, "Failed to read file at index 0: encrypted entry: no password is given, so it cannot be read"},
      {bomb, "Failed to write file: entry inflates beyond its recorded size of 1000 bytes"},
      {damaged, "Failed to write file: corrupt Deflate stream: invalid block type"},
      {truncated, "Failed to write file: Deflate stream ended early"},
      {stored_short, "Failed to write file: entry ends before its recorded size of 10 bytes"},
      {deflated_short, "Failed to write file: entry ends before its recorded size of 100001 bytes"},
      {greedy_lzma, "Failed to write file: LZMA stream needs 4096 MiB of memory, more than the limit of 264 MiB"},
  };
  // out_ is not cleared between cases. The bomb's partial file is therefore still there for the
  // size check after the loop.
  for (const auto& [entry, message] : cases) {
    ::testing::internal::CaptureStdout();
    auto result = run({entry});
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(result) << entry.name;
    EXPECT_EQ(result.error(), message);
  }
  // The bomb stops at its recorded size.
  EXPECT_LE(fs::file_size(out_ / "bomb.bin"), 1000u);
}

TEST_F(Unpack, OverlappingEntriesAreRefused) {
  const std::string member(64 * 1024, 'm');
  std::vector<TestEntry> shared = {{"member.bin", member}};
  // 39 copies plus member.bin make 40 directory entries. All of them point at member.bin's single
  // local header and data.
  for (int i = 1; i < 40; ++i) {
    TestEntry copy{"copy" + std::to_string(i) + ".bin", member};
    copy.header_at = 0;
    shared.push_back(copy);
  }
  // A stored entry whose contents are a whole entry of their own, listed again.
  write_zip(root_ / "inner.zip", {{"inner.txt", "inner data"}});
  // 30 bytes of local header, 9 of "inner.txt" and 10 of "inner data" give the 49 bytes of one
  // complete local entry.
  const std::string inner = read_file(root_ / "inner.zip").substr(0, 30 + 9 + 10);
  TestEntry nested{"inner.txt", "inner data"};
  // outer.bin's data starts after its 30-byte header and its 9-byte name, at 39. That is exactly
  // where the copied inner entry's header sits, so the second directory entry points inside the
  // first one's data.
  nested.header_at = 30 + std::string("outer.bin").size();
  const std::vector<TestEntry> nesting = {{"outer.bin", inner}, nested};
  const std::string refused =
      "Failed to read file at index 0: invalid Zip archive: entry data overlaps another entry or runs past the "
      "central directory";
  for (const auto& entries : {shared, nesting}) {
    fs::remove_all(out_);
    ::testing::internal::CaptureStdout();
    auto result = run(entries);
    ::testing::internal::GetCapturedStdout();
    // Both layouts are refused as a whole before anything is extracted, which is why out_ must not
    // exist.
    ASSERT_FALSE(result) << entries[0].name;
    EXPECT_EQ(result.error(), refused);
    EXPECT_FALSE(fs::exists(out_)) << entries[0].name;
  }
  // Entries side by side, the last one right before the directory, are fine.
  ::testing::internal::CaptureStdout();
  // a.bin is stored and b.bin deflated. b.bin's data ends exactly where the central directory
  // starts.
  auto adjacent = run({{"a.bin", member}, {"b.bin", member, testing::kDeflate}});
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(adjacent) << adjacent.error();
  EXPECT_EQ(read_file(out_ / "b.bin"), member);
}

TEST_F(Unpack, Deflate64LongMatchesAndFarDistances) {
  // Length code 285 with all 16 extra bits set: a match of 65,538 bytes.
  const auto longest =
      Deflate64Writer().fixed_block(true).literal('a').code(0xC5, 8).bits(0xFFFF, 16).code(0, 5).end_of_block().text();
  // Distance code 31 with all 14 extra bits set reaches back the whole 64 KiB window.
  std::string history(65535, '\0');
  // Multiplying by 31 and reducing mod 251 gives a non-repeating-looking byte pattern. A copy from
  // the wrong distance would therefore not match by chance.
  for (std::size_t i = 0; i < history.size(); ++i) history[i] = static_cast<char>(i * 31 % 251);
  // The stored block fills 65535 bytes and the literal 'x' makes 65536. A distance of the whole
  // window then lands on history[0], and the 3-byte match that fixed code 257 gives copies
  // history.substr(0, 3).
  const auto farthest = Deflate64Writer()
                            .stored_block(history)
                            .fixed_block(true)
                            .literal('x')
                            .code(1, 7)
                            .code(31, 5)
                            .bits(0x3FFF, 14)
                            .end_of_block()
                            .text();
  // After one literal, fixed length code 257 (3 bytes) and distance code 1 (distance 2) reach
  // before the start of the output.
  const auto too_far = Deflate64Writer().fixed_block(true).literal('a').code(1, 7).code(1, 5).end_of_block().text();
  // A 15-bit code, read through the second level of the table.
  const auto long_codes = Deflate64Writer().long_code_header(true).code(0x4000, 15).code(0x4000, 15).code(0, 1).text();
  struct Case {
    std::string raw, contents, error;
  };
  const std::vector<Case> cases = {
      {longest, std::string(65539, 'a'), ""},
      {long_codes, std::string(2, '\0'), ""},
      {farthest, history + "x" + history.substr(0, 3), ""},
      {too_far, "aaaa", "Failed to write file: corrupt Deflate64 stream: invalid distance too far back"},
      {longest.substr(0, 3), std::string(65539, 'a'), "Failed to write file: Deflate64 stream ended early"},
  };
  for (const auto& c : cases) {
    TestEntry entry{"d64.bin", c.contents, testing::kDeflate64};
    entry.raw = c.raw;
    ::testing::internal::CaptureStdout();
    auto result = run({entry});
    ::testing::internal::GetCapturedStdout();
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(read_file(out_ / "d64.bin"), c.contents);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST_F(Unpack, ReadsArchivesMadeBy7Zip) {
  // VELMORA_FIXTURE_DIR holds archives made by 7-Zip and the tree folder they were made from.
  const fs::path fixtures = fs::path(VELMORA_FIXTURE_DIR) / "zip";
  // The large folder outgrows the 1 MiB PPMd models, which restart or cut off.
  const std::vector<std::pair<std::string, std::string>> archives = {
      {"deflate64.zip", "model"}, {"ppmd.zip", "model"},         {"ppmd-mx5.zip", "model"},    {"ppmd-o2.zip", "model"},
      {"ppmd-o16.zip", "model"},  {"ppmd-restart.zip", "large"}, {"ppmd-cutoff.zip", "large"},
  };
  for (const auto& [archive, folder] : archives) {
    fs::remove_all(out_);
    ::testing::internal::CaptureStdout();
    auto result = unpack((fixtures / archive).string(), out_.string());
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result) << archive << ": " << result.error();
    // The "model" archives hold 6 entries and the "large" ones hold 2, folders included.
    EXPECT_EQ(*result, folder == "model" ? 6u : 2u) << archive;  // the folders and the files
    // Only regular files are compared. Each file's path below tree maps to the same path below
    // out_.
    for (const auto& file : fs::recursive_directory_iterator(fixtures / "tree" / folder)) {
      if (!file.is_regular_file()) continue;
      const auto relative = fs::relative(file.path(), fixtures / "tree");
      EXPECT_EQ(read_file(out_ / relative), read_file(file.path())) << archive << ": " << relative;
    }
  }
}

TEST_F(Unpack, DamagedPpmdMembersFail) {
  const fs::path fixtures = fs::path(VELMORA_FIXTURE_DIR) / "zip";
  const std::string vocab = read_file(fixtures / "tree/model/sub/vocab.txt");
  const std::string raw = read_file(fixtures / "vocab.ppmd");
  ASSERT_GT(raw.size(), 1000u);
  // Inverting 16 bytes from a third of the way in damages the stream body but leaves its header
  // intact.
  std::string flipped = raw;
  for (std::size_t i = raw.size() / 3; i < raw.size() / 3 + 16; ++i) flipped[i] = static_cast<char>(~flipped[i]);
  // The parameter word: order 8, 1 MiB, then restore methods 1 and 2.
  const std::string cut_off_word("\x07\x10", 2), frozen_word("\x07\x20", 2);
  struct Case {
    std::string raw, error;
  };
  // raw.substr(2) keeps the stream and swaps in a different 2-byte parameter word. That way each
  // case changes only what its message names.
  const std::vector<Case> cases = {
      {raw, ""},
      {raw.substr(0, raw.size() / 2), "Failed to write file: PPMd stream ended early"},
      {raw.substr(0, 1), "Failed to write file: PPMd header too short"},
      {frozen_word + raw.substr(2), "Failed to write file: invalid PPMd parameters: restore method 2"},
      {std::string("\x00\x00", 2) + raw.substr(2), "Failed to write file: invalid PPMd parameters: model order 1"},
      {cut_off_word + std::string(4, '\xff'), "Failed to write file: corrupt PPMd stream"},
  };
  // out_ is shared by the cases. Only the first, intact case is expected to write vocab.txt.
  for (const auto& c : cases) {
    TestEntry entry{"vocab.txt", vocab, testing::kPpmd};
    entry.raw = c.raw;
    ::testing::internal::CaptureStdout();
    auto result = run({entry});
    ::testing::internal::GetCapturedStdout();
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(read_file(out_ / "vocab.txt"), vocab);
    } else {
      ASSERT_FALSE(result) << c.error;
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // Damage inside the stream is caught by the model or, at the latest, by the CRC.
  TestEntry damaged{"vocab.txt", vocab, testing::kPpmd};
  damaged.raw = flipped;
  ::testing::internal::CaptureStdout();
  auto result = run({damaged});
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result);
  // Which check trips first depends on where the damage lands. So only the prefix of the error is
  // fixed.
  EXPECT_EQ(result.error().rfind("Failed to write file: ", 0), 0u) << result.error();
}

TEST_F(Unpack, ArchiveLevelFailures) {
  auto missing = unpack((root_ / "missing.zip").string(), out_.string());
  ASSERT_FALSE(missing);
  // The text after the prefix comes from the operating system's error for the missing file.
  EXPECT_EQ(missing.error(), "Failed to open zip file: No such file or directory (os error 2)");
  std::ofstream(archive_) << "this is not a zip archive, only text that is long enough";
  auto not_zip = unpack(archive_.string(), out_.string());
  ASSERT_FALSE(not_zip);
  EXPECT_EQ(not_zip.error().rfind("Failed to read zip archive: ", 0), 0u) << not_zip.error();
  // An archive with no entries at all is still valid and unpacks 0 entries.
  auto empty = run({});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, 0u);
}

TEST_F(Unpack, ModesFollowTheEntryWithoutSpecialBits) {
  TestEntry exec{"bin/run", "#!/bin/sh\n"};
  // unix_attributes moves the mode into the high 16 bits of the external attributes.
  exec.external_attributes = unix_attributes(0100755);
  TestEntry plain{"plain.txt", "p"};
  TestEntry setuid{"bin/suid", "s"};
  setuid.external_attributes = unix_attributes(0106755);
  // DOS host with attribute bit 0x01 set, which is expected to give a read-only 0444 file.
  TestEntry dos_readonly{"dos.txt", "d", testing::kStored, testing::kHostDos, 0x01};
  // For an NTFS host the Unix bits in the attributes are not used, so the file gets the default
  // 0644.
  TestEntry ntfs{"ntfs.txt", "n", testing::kStored, testing::kHostNtfs, unix_attributes(0100700)};
  TestEntry locked_dir{"locked/", "", testing::kStored, testing::kHostUnix, unix_attributes(041555)};
  TestEntry inside_locked{"locked/inner.txt", "inside"};
  ::testing::internal::CaptureStdout();
  auto result = run({exec, plain, setuid, dos_readonly, ntfs, locked_dir, inside_locked});
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(mode_of(out_ / "bin/run"), 0755u);
  EXPECT_EQ(mode_of(out_ / "plain.txt"), 0644u);
  // The setuid and setgid bits of 0106755 are dropped and 0755 remains.
  EXPECT_EQ(mode_of(out_ / "bin/suid"), 0755u);
  EXPECT_EQ(mode_of(out_ / "dos.txt"), 0444u);
  EXPECT_EQ(mode_of(out_ / "ntfs.txt"), 0644u);
  // The folder ends up 0555, yet the file listed after it was still written inside it.
  EXPECT_EQ(mode_of(out_ / "locked"), 0555u);
  EXPECT_EQ(read_file(out_ / "locked/inner.txt"), "inside");
}

TEST_F(Unpack, ExistingLinksInsideTheTargetAreNotFollowed) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "victim.txt") << "original";
  fs::create_directories(out_);
  // Both links sit inside out_ and point to outside. Writing through either one would change
  // victim.txt.
  fs::create_directory_symlink(outside, out_ / "linked_dir");
  fs::create_symlink(outside / "victim.txt", out_ / "linked_file");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"linked_dir/victim.txt",
       "Failed to create parent directory: linked_dir is a link or not a folder; links are not followed"},
      {"linked_file", "Failed to create file: linked_file is a link or not a folder; links are not followed"},
      {"linked_dir/", "Failed to create directory: linked_dir is a link or not a folder; links are not followed"},
  };
  // out_ and its links stay in place across the cases, so each name meets the same pre-existing
  // link.
  for (const auto& [name, message] : cases) {
    ::testing::internal::CaptureStdout();
    auto result = run({{name, "overwritten"}});
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), message);
  }
  EXPECT_EQ(read_file(outside / "victim.txt"), "original");
}

TEST_F(Unpack, Zip64AndRepeatedRunsAndMissingParents) {
  ::testing::internal::CaptureStdout();
  // The same path is unpacked twice in ZIP64 form. The first run creates the three missing parent
  // folders; the second overwrites the file with Zstandard data.
  auto first = run({{"a/b/c/deep.txt", "first"}}, true);
  auto second = run({{"a/b/c/deep.txt", "second", testing::kZstd}}, true);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(read_file(out_ / "a/b/c/deep.txt"), "second");
}

TEST_F(Unpack, ReadsArchivesMadeByZip) {
  if (!fs::exists("/usr/bin/zip")) GTEST_SKIP() << "Debian's zip is not installed";
  const fs::path tree = root_ / "tree";
  fs::create_directories(tree / "model/sub");
  std::string big;
  for (int i = 0; i < 50000; ++i) big += std::to_string(i);
  std::ofstream(tree / "model/weights.bin") << big;
  std::ofstream(tree / "model/sub/run.sh") << "#!/bin/sh\n";
  fs::permissions(tree / "model/sub/run.sh", fs::perms(0755));
  // Default deflate, bzip2, and stored (-0), each over the same tree.
  for (const char* options : {"-qr", "-qr -Z bzip2", "-qr -0"}) {
    fs::remove(archive_);
    fs::remove_all(out_);
    const auto command = "cd '" + tree.string() + "' && /usr/bin/zip " + options + " '" + archive_.string() + "' model";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ::testing::internal::CaptureStdout();
    auto result = unpack(archive_.string(), out_.string());
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result) << options << ": " << result.error();
    // model, model/sub, weights.bin and run.sh.
    EXPECT_EQ(*result, 4u);  // two folders, two files
    EXPECT_EQ(read_file(out_ / "model/weights.bin"), big) << options;
    EXPECT_EQ(mode_of(out_ / "model/sub/run.sh"), 0755u) << options;
  }
  fs::remove(archive_);
  const auto encrypt =
      "cd '" + tree.string() + "' && /usr/bin/zip -q -P secret '" + archive_.string() + "' model/weights.bin";
  ASSERT_EQ(std::system(encrypt.c_str()), 0);
  auto encrypted = unpack(archive_.string(), out_.string());
  ASSERT_FALSE(encrypted);
  EXPECT_EQ(encrypted.error(),
            "Failed to read file at index 0: encrypted entry: no password is given, so it cannot be read");
}

}  // namespace
}  // namespace archive::zip
