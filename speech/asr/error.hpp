#pragma once
// speech/asr: namespace talvex, speech recognition: features, errors, timestamps; the recognisers in ctc/ and tdt/.
// talvex::error: the one error type of the speech-recognition package.
// Every fallible talvex operation returns Result<T>: a value, or an Error of one
// of six kinds. An error's display text is its kind's prefix followed by the
// message it carries ("Config error: vocab.txt not found in /models/tdt").

#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace talvex::error {

enum class ErrorKind { Io, Ort, Audio, Model, Tokenizer, Config };

class Error {
 public:
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  // A system input/output failure, an ONNX Runtime failure, and the four kinds
  // that carry the package's own messages.
  static Error io(std::string message) { return {ErrorKind::Io, std::move(message)}; }
  static Error ort(std::string message) { return {ErrorKind::Ort, std::move(message)}; }
  static Error audio(std::string message) { return {ErrorKind::Audio, std::move(message)}; }
  static Error model(std::string message) { return {ErrorKind::Model, std::move(message)}; }
  static Error tokenizer(std::string message) { return {ErrorKind::Tokenizer, std::move(message)}; }
  static Error config(std::string message) { return {ErrorKind::Config, std::move(message)}; }

  ErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  // Prefix + message, e.g. "Audio processing error: Audio sample rate ...".
  std::string display() const;
  // Kind name + carried value in parentheses, e.g. Config("Invalid model path").
  std::string debug() const;

 private:
  ErrorKind kind_;
  std::string message_;
};

// "IO error: ", "ONNX Runtime error: ", "Audio processing error: ",
// "Model error: ", "Tokenizer error: ", "Config error: ".
std::string_view display_prefix(ErrorKind kind);
// "Io", "Ort", "Audio", "Model", "Tokenizer", "Config".
std::string_view kind_name(ErrorKind kind);

// The error as a common::Failure carrying its display text, for callers outside
// the package that work with common::Result.
inline common::Failure to_failure(const Error& error) { return common::fail(error.display()); }

template <class T>
using Result = common::BasicResult<T, Error>;
using Status = Result<void>;

}  // namespace talvex::error
