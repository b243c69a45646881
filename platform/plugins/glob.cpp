/*
 * Matches a glob pattern against text in two steps. tokenize turns the pattern into pieces and
 * folds runs of stars together. glob_match then sweeps the text once per piece, tracking which
 * prefixes the pieces so far can match. Text mode lets every star run cross any character, while
 * path mode keeps "?" and a single "*" inside one slash-separated component.
 */
#include "platform/plugins/glob.hpp"

#include <algorithm>
#include <vector>

namespace plugins {
namespace {

enum class Token { literal, any_one, star, double_star, double_star_slash };

struct Piece {
  Token token;
  char c = 0;
};

std::vector<Piece> tokenize(std::string_view pattern, GlobMode mode) {
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '?') {
      pieces.push_back({Token::any_one});
    } else if (c != '*') {
      pieces.push_back({Token::literal, c});
    } else if (mode == GlobMode::text) {
      while (i + 1 < pattern.size() && pattern[i + 1] == '*') ++i;
      // In text mode any run of stars becomes one double_star, so "a***b" tokenizes like "a*b".
      pieces.push_back({Token::double_star});
    } else if (i + 1 < pattern.size() && pattern[i + 1] == '*') {
      ++i;
      while (i + 1 < pattern.size() && pattern[i + 1] == '*') ++i;
      if (i + 1 < pattern.size() && pattern[i + 1] == '/') {
        ++i;
        pieces.push_back({Token::double_star_slash});
      } else {
        pieces.push_back({Token::double_star});
      }
    } else {
      pieces.push_back({Token::star});
    }
  }
  return pieces;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text, GlobMode mode) {
  // One row of reachable text positions per pattern piece: linear memory and
  // no backtracking blow-up on hostile text.
  const std::size_t n = text.size();
  // row[t] is set when the pieces so far match exactly text[0..t), so an empty pattern matches
  // only empty text.
  std::vector<char> row(n + 1, 0), next(n + 1, 0);
  row[0] = 1;
  const bool path = mode == GlobMode::path;
  for (const Piece& piece : tokenize(pattern, mode)) {
    std::fill(next.begin(), next.end(), 0);
    switch (piece.token) {
      case Token::literal:
      case Token::any_one:
        for (std::size_t t = 0; t < n; ++t) {
          const bool fits = piece.token == Token::literal ? text[t] == piece.c : !(path && text[t] == '/');
          if (row[t] && fits) next[t + 1] = 1;
        }
        break;
      case Token::star:
        for (std::size_t t = 0; t <= n; ++t) {
          if (row[t]) next[t] = 1;
          // The run grows left to right and stops at '/': starting from position 0 over "ab/c", it
          // reaches positions 0, 1 and 2.
          if (t > 0 && next[t - 1] && text[t - 1] != '/') next[t] = 1;
        }
        break;
      case Token::double_star:
        for (std::size_t t = 0; t <= n; ++t) next[t] = row[t] || (t > 0 && next[t - 1]);
        break;
      case Token::double_star_slash: {
        // Nothing at all, or any run that ends with "/".
        bool seen = false;
        for (std::size_t t = 0; t <= n; ++t) {
          next[t] = row[t] || (t > 0 && seen && text[t - 1] == '/');
          // seen is updated after next[t], so a slash-ended run must start strictly before t.
          if (row[t]) seen = true;
        }
        break;
      }
    }
    row.swap(next);
  }
  return row[n] != 0;
}

}  // namespace plugins
