/*
 * Reads the vocabulary file whole and parses it line by line into a list of token texts indexed by
 * id. parse accepts "\n" and "\r\n" line ends, refuses a line that is not valid UTF-8, keeps only
 * lines that split into exactly two blank-separated parts, and stores each text at its parsed id.
 */
#include "speech/asr/tdt/vocab.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include "common/utf8.hpp"

namespace talvex::vocab {
namespace {

// Splits at every single blank, so two blanks in a row give an empty part: "a  1" gives "a", ""
// and "1", which is three parts, and the line is ignored.
std::vector<std::string_view> split_at_blanks(std::string_view line) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (std::size_t at = line.find(' '); at != std::string_view::npos; at = line.find(' ', from)) {
    parts.push_back(line.substr(from, at - from));
    from = at + 1;
  }
  parts.push_back(line.substr(from));
  return parts;
}

// The id, or the description of why it is not an unsigned decimal number.
error::Result<std::size_t> parse_id(std::string_view text) {
  // Only one '+' is removed; "++5" fails on the second '+' as an invalid digit.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return error::Error::config("Invalid token ID in vocab: cannot parse integer from empty string");
  std::size_t id = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return error::Error::config("Invalid token ID in vocab: invalid digit found in string");
    // Once the value is above the limit it stops growing, so it cannot overflow, but the remaining
    // characters are still checked and a bad digit is still reported as such.
    if (id > Vocabulary::kMaxTokenId) continue;  // already too large; keep checking the digits
    id = id * 10 + static_cast<std::size_t>(c - '0');
  }
  if (id > Vocabulary::kMaxTokenId)
    return error::Error::config("Invalid token ID in vocab: " + std::string(text) + " is above the limit of " +
                                std::to_string(Vocabulary::kMaxTokenId));
  return id;
}

}  // namespace

error::Result<Vocabulary> Vocabulary::from_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // errno from the failed open supplies the reason.
  if (!in) return error::Error::config("Failed to open vocab file: " + std::string(std::strerror(errno)));
  std::ostringstream contents;
  contents << in.rdbuf();
  // bad() reports a failure while reading the stream.
  if (in.bad()) return error::Error::config("Failed to read vocab file: " + std::string(std::strerror(errno)));
  return parse(contents.str());
}

error::Result<Vocabulary> Vocabulary::parse(const std::string& contents) {
  Vocabulary vocabulary;
  std::string_view rest = contents;
  std::size_t line_number = 0;
  while (!rest.empty()) {
    ++line_number;
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without '\n' is still parsed; a final '\n' leaves nothing, so no extra empty
    // line is read.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    // Removes the '\r' of a "\r\n" line end.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!common::utf8::is_valid_utf8(line))
      return error::Error::config("Failed to read vocab file: line " + std::to_string(line_number) +
                                  " is not valid UTF-8");
    const auto parts = split_at_blanks(line);
    if (parts.size() != 2) continue;
    auto id = parse_id(parts[1]);
    if (!id.ok()) return id.error();
    // Growing fills new slots with empty strings; for example ids 0 and then 5 give a size of 6,
    // with ids 1 to 4 empty.
    if (*id >= vocabulary.tokens_.size()) vocabulary.tokens_.resize(*id + 1);
    // A repeated id overwrites the earlier text.
    vocabulary.tokens_[*id] = std::string(parts[0]);
  }
  return vocabulary;
}

}  // namespace talvex::vocab
