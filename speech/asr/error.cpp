/*
 * Renders errors as text, either as a readable prefix for the kind followed by the message, or as
 * the kind name with the message quoted and escaped.
 */
#include "speech/asr/error.hpp"

namespace talvex::error {

std::string_view display_prefix(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Io:
      return "IO error: ";
    case ErrorKind::Ort:
      return "ONNX Runtime error: ";
    case ErrorKind::Audio:
      return "Audio processing error: ";
    case ErrorKind::Model:
      return "Model error: ";
    case ErrorKind::Tokenizer:
      return "Tokenizer error: ";
    case ErrorKind::Config:
      return "Config error: ";
  }
  // Reached only for a value outside the six enumerators, which gets no prefix.
  return "";
}

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Io:
      return "Io";
    case ErrorKind::Ort:
      return "Ort";
    case ErrorKind::Audio:
      return "Audio";
    case ErrorKind::Model:
      return "Model";
    case ErrorKind::Tokenizer:
      return "Tokenizer";
    case ErrorKind::Config:
      return "Config";
  }
  return "";
}

std::string Error::display() const {
  std::string text(display_prefix(kind_));
  text += message_;
  return text;
}

std::string Error::debug() const {
  std::string text(kind_name(kind_));
  text += "(\"";
  for (char c : message_) {
    // Quotes and backslashes get a backslash so the quoted message stays unambiguous: a"b becomes
    // Config("a\"b").
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  text += "\")";
  return text;
}

}  // namespace talvex::error
